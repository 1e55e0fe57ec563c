/*
 * Holds 24-bit pictures as rows of R, G, B bytes, top row first, and works on them. It makes
 * quarter turns and blended watermark stamps, reads and writes BMP and JPEG files, and turns raw
 * scanner frames into pictures. Decoding keeps each side within kMaxSide and checks header and row
 * offsets against the data size. Errors inside libjpeg jump by longjmp back to a setjmp in the
 * calling function, which frees the codec and closes the file.
 */
#include "capture/image24.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zt {

// Negative sizes become 0, giving an empty picture, and every pixel starts as fill.
TImage24::TImage24(int w, int h, TRgb fill) : Width(std::max(w, 0)), Height(std::max(h, 0)) {
    Pixels.resize(static_cast<size_t>(Width) * Height * 3);
    for (size_t i = 0; i < Pixels.size(); i += 3) {
        Pixels[i] = fill.R;
        Pixels[i + 1] = fill.G;
        Pixels[i + 2] = fill.B;
    }
}

TRgb TImage24::At(int x, int y) const {
    // There is no range check: x must lie in 0..Width-1 and y in 0..Height-1. Example: with Width
    // 4, pixel (1, 2) starts at byte (2*4+1)*3 = 27.
    const size_t i = (static_cast<size_t>(y) * Width + x) * 3;
    return {Pixels[i], Pixels[i + 1], Pixels[i + 2]};
}

void TImage24::Set(int x, int y, TRgb c) {
    const size_t i = (static_cast<size_t>(y) * Width + x) * 3;
    Pixels[i] = c.R;
    Pixels[i + 1] = c.G;
    Pixels[i + 2] = c.B;
}

TImage24 RotateLeft(const TImage24& src) {
    // Turns the picture counter-clockwise into a Height×Width picture: pixel (x, y) goes to (y,
    // Width-1-x). In a 3×2 source, the top-left pixel lands at (0, 2), the bottom-left of the 2×3
    // result.
    TImage24 out(src.Height, src.Width);
    for (int y = 0; y < src.Height; ++y)
        for (int x = 0; x < src.Width; ++x) out.Set(y, src.Width - 1 - x, src.At(x, y));
    return out;
}

TImage24 RotateRight(const TImage24& src) {
    // Turns the picture clockwise: pixel (x, y) goes to (Height-1-y, x), so the top-left pixel
    // becomes the top-right one.
    TImage24 out(src.Height, src.Width);
    for (int y = 0; y < src.Height; ++y)
        for (int x = 0; x < src.Width; ++x) out.Set(src.Height - 1 - y, x, src.At(x, y));
    return out;
}

void StampWatermark(TImage24& target, const TImage24& mark, int x0, int y0, TRgb transparent, int strength) {
    // Mark pixels that fall outside the target are skipped, so any offset is allowed, even a
    // negative one.
    for (int j = 0; j < mark.Height; ++j) {
        const int y = y0 + j;
        if (y < 0 || y >= target.Height) continue;
        for (int i = 0; i < mark.Width; ++i) {
            const int x = x0 + i;
            if (x < 0 || x >= target.Width) continue;
            const TRgb m = mark.At(i, j);
            if (m == transparent) continue;
            const TRgb t = target.At(x, y);
            auto mix = [strength](uint8_t tb, uint8_t mb) {
                // A weighted average in percent: strength 10 on target 200 and mark 0 gives
                // (90*200 + 10*0)/100 = 180. The clamp covers strengths outside 0..100.
                const int v = ((100 - strength) * tb + strength * mb) / 100;
                return static_cast<uint8_t>(std::clamp(v, 0, 255));
            };
            target.Set(x, y, {mix(t.R, m.R), mix(t.G, m.G), mix(t.B, m.B)});
        }
    }
}

void StampPageWatermark(TImage24& page, const TImage24& mark) {
    if (mark.Empty() || page.Empty()) return;
    // The mark's top-left pixel decides which colour counts as transparent.
    const TRgb clear = mark.At(0, 0);
    const int W = page.Width, H = page.Height, w = mark.Width, h = mark.Height;
    // Three stamps are made at strength 10: 50 pixels in from the top-left, centred, and 50 in
    // from the bottom-right. A 1000×800 page with a 200×100 mark gets them at (50, 50), (400, 350)
    // and (750, 650).
    StampWatermark(page, mark, 50, 50, clear, 10);
    // Trunc of a possibly negative half: C++ division already drops the fraction towards zero.
    StampWatermark(page, mark, (W - w) / 2, (H - h) / 2, clear, 10);
    StampWatermark(page, mark, W - w - 50, H - h - 50, clear, 10);
}

// ---- bitmap files ----

namespace {

uint32_t Le32(const std::string& d, size_t at) {
    return static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24;
}
uint16_t Le16(const std::string& d, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
}
void Put32(std::string& d, uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put16(std::string& d, uint16_t v) {
    d.push_back(static_cast<char>(v & 0xFF));
    d.push_back(static_cast<char>(v >> 8));
}

bool ReadFile(const std::string& path, std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// Largest picture side accepted from a file; keeps a damaged header from asking for gigabytes.
constexpr int kMaxSide = 30000;

}  // namespace

bool DecodeBmp(const std::string& d, TImage24& out) {
    // 54 bytes is the 14-byte file header plus the 40-byte info header, the smallest layout read
    // here. Offset 10 holds the start of the pixel data, and offset 14 holds the info-header size.
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return false;
    const uint32_t offset = Le32(d, 10);
    const uint32_t hdr = Le32(d, 14);
    if (hdr < 40 || 14 + static_cast<size_t>(hdr) > d.size()) return false;
    const int32_t w = static_cast<int32_t>(Le32(d, 18));
    int32_t h = static_cast<int32_t>(Le32(d, 22));
    const uint16_t bpp = Le16(d, 28);
    const uint32_t compression = Le32(d, 30);
    uint32_t colours = Le32(d, 46);
    // A negative height marks rows stored top row first; otherwise the bottom row comes first.
    const bool topDown = h < 0;
    if (topDown) h = -h;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
    // Only uncompressed data is taken, plus 32-bit bitfields. The 32-bit bytes are read as blue,
    // green, red whatever masks the file gives.
    if (compression != 0 && !(compression == 3 && bpp == 32)) return false;
    if (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32) return false;
    std::vector<TRgb> palette;
    if (bpp <= 8) {
        // A colour count of 0, or one above 2^bpp, means the full table. Each entry is 4 bytes,
        // blue first, right after the info header.
        if (colours == 0 || colours > (1u << bpp)) colours = 1u << bpp;
        const size_t at = 14 + hdr;
        if (at + colours * 4 > d.size()) return false;
        for (uint32_t i = 0; i < colours; ++i) {
            const size_t p = at + i * 4;
            palette.push_back(
                {static_cast<uint8_t>(d[p + 2]), static_cast<uint8_t>(d[p + 1]), static_cast<uint8_t>(d[p])});
        }
    }
    // Rows are padded to whole 4-byte words. At 24 bits, 10 pixels take 30 bytes and round to 32;
    // at 1 bit they take 2 bytes and round to 4.
    const size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    // Every row must lie inside the data, so a short file is refused before any pixel is read.
    if (offset > d.size() || d.size() - offset < stride * h) return false;
    TImage24 img(w, h);
    for (int row = 0; row < h; ++row) {
        const size_t line = offset + stride * (topDown ? row : h - 1 - row);
        for (int x = 0; x < w; ++x) {
            TRgb c;
            if (bpp == 24 || bpp == 32) {
                const size_t p = line + static_cast<size_t>(x) * (bpp / 8);
                c = {static_cast<uint8_t>(d[p + 2]), static_cast<uint8_t>(d[p + 1]), static_cast<uint8_t>(d[p])};
            } else {
                // At 1 bit, the leftmost pixel is the highest bit of its byte. An index past the
                // table gives a default TRgb.
                unsigned idx = bpp == 8 ? static_cast<uint8_t>(d[line + x])
                                        : (static_cast<uint8_t>(d[line + x / 8]) >> (7 - x % 8)) & 1;
                c = idx < palette.size() ? palette[idx] : TRgb{};
            }
            img.Set(x, row, c);
        }
    }
    out = std::move(img);
    return true;
}

std::string EncodeBmp(const TImage24& img) {
    // Always writes 24-bit rows, bottom row first, after a 54-byte header; a width of 10 gives 30
    // pixel bytes padded to 32.
    const size_t stride = ((static_cast<size_t>(img.Width) * 3 + 3) / 4) * 4;
    const size_t size = 54 + stride * img.Height;
    std::string d;
    d.reserve(size);
    d += "BM";
    Put32(d, static_cast<uint32_t>(size));
    Put32(d, 0);
    Put32(d, 54);
    Put32(d, 40);
    Put32(d, static_cast<uint32_t>(img.Width));
    Put32(d, static_cast<uint32_t>(img.Height));
    Put16(d, 1);
    Put16(d, 24);
    Put32(d, 0);
    Put32(d, static_cast<uint32_t>(stride * img.Height));
    Put32(d, 2835);
    Put32(d, 2835);
    Put32(d, 0);
    Put32(d, 0);
    for (int row = img.Height - 1; row >= 0; --row) {
        for (int x = 0; x < img.Width; ++x) {
            const TRgb c = img.At(x, row);
            d.push_back(static_cast<char>(c.B));
            d.push_back(static_cast<char>(c.G));
            d.push_back(static_cast<char>(c.R));
        }
        d.append(stride - static_cast<size_t>(img.Width) * 3, '\0');
    }
    return d;
}

bool LoadBmpFile(const std::string& path, TImage24& out) {
    std::string data;
    return ReadFile(path, data) && DecodeBmp(data, out);
}

bool SaveBmpFile(const std::string& path, const TImage24& img) {
    // If the file cannot be opened, the write fails on the stream and false is returned.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const std::string data = EncodeBmp(img);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

// ---- JPEG ----

namespace {

// Mgr must stay the first member: JpegFail casts libjpeg's error pointer, which points at Mgr,
// back to the whole struct to reach Jump.
struct TJpegError {
    jpeg_error_mgr Mgr;
    jmp_buf Jump;
};

void JpegFail(j_common_ptr info) {
    auto* err = reinterpret_cast<TJpegError*>(info->err);
    // Replaces libjpeg's default error exit, which ends the program, with a jump back to the
    // setjmp of the running save or load.
    longjmp(err->Jump, 1);
}

}  // namespace

bool SaveJpegFile(const std::string& path, const TImage24& img, int quality) {
    if (img.Empty()) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct info{};
    TJpegError err{};
    info.err = jpeg_std_error(&err.Mgr);
    err.Mgr.error_exit = JpegFail;
    // setjmp returns nonzero when JpegFail jumps here; the codec is then freed, the file closed
    // and the partial output deleted.
    if (setjmp(err.Jump)) {
        jpeg_destroy_compress(&info);
        std::fclose(f);
        std::remove(path.c_str());
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = static_cast<JDIMENSION>(img.Width);
    info.image_height = static_cast<JDIMENSION>(img.Height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // Pixels already hold top-down RGB rows, the layout that JCS_RGB with 3 components
        // expects, so each row is handed over in place.
        JSAMPROW row = const_cast<JSAMPROW>(&img.Pixels[static_cast<size_t>(info.next_scanline) * img.Width * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The result rests on fclose, so a failed final flush also reports false.
    return std::fclose(f) == 0;
}

bool LoadJpegFile(const std::string& path, TImage24& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct info{};
    TJpegError err{};
    info.err = jpeg_std_error(&err.Mgr);
    err.Mgr.error_exit = JpegFail;
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&info);
        std::fclose(f);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    // RGB output is requested. A picture that still gives other than 3 components, or has a side
    // over kMaxSide, is refused after start_decompress, once the output size is known.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_width > kMaxSide || info.output_height > kMaxSide || info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        std::fclose(f);
        return false;
    }
    TImage24 img(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &img.Pixels[static_cast<size_t>(info.output_scanline) * img.Width * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    out = std::move(img);
    return true;
}

// ---- scanner frames ----

bool ConvertFrame(const TFrameFormat& fmt, const std::string& data, TImage24& into) {
    const bool colour = fmt.Kind == TFrameKind::Rgb;
    // single means any kind other than Gray and Rgb. Such a frame fills one channel: R for Red, G
    // for Green and B for any other kind.
    const bool single = fmt.Kind != TFrameKind::Gray && !colour;
    if (fmt.Depth != 1 && fmt.Depth != 8 && fmt.Depth != 16) return false;
    const int w = fmt.PixelsPerLine;
    const size_t bpl = static_cast<size_t>(fmt.BytesPerLine);
    const size_t samples = colour ? 3 : 1;
    // The bytes a line needs: Rgb at 16 bits and 100 pixels needs 600, and Gray at 1 bit and 10
    // pixels needs 2. BytesPerLine may be larger than this but not smaller.
    const size_t need = fmt.Depth == 1 ? (static_cast<size_t>(w) * samples + 7) / 8
                                       : static_cast<size_t>(w) * samples * (fmt.Depth / 8);
    if (w <= 0 || w > kMaxSide || bpl < need || bpl == 0) return false;
    // When Lines is negative, the line count is taken from the data size: 6000 bytes at 600 a line
    // give 10 lines.
    int lines = fmt.Lines >= 0 ? fmt.Lines : static_cast<int>(data.size() / bpl);
    if (lines <= 0 || lines > kMaxSide || data.size() < bpl * lines) return false;
    if (single) {
        // A one-channel frame reuses the picture when the size matches, so separate red, green and
        // blue frames build one picture across calls. A change of size restarts from black.
        if (into.Width != w || into.Height != lines) into = TImage24(w, lines, {0, 0, 0});
    } else {
        into = TImage24(w, lines);
    }
    auto sample = [&](size_t at) -> uint8_t {
        if (fmt.Depth == 8) return static_cast<uint8_t>(data[at]);
        uint16_t v;
        // 16-bit samples are read in host byte order and only the high byte is kept, so 0x12AB
        // becomes 0x12.
        std::memcpy(&v, data.data() + at, 2);  // host byte order
        return static_cast<uint8_t>(v >> 8);
    };
    const size_t step = fmt.Depth == 16 ? 2 : 1;
    for (int y = 0; y < lines; ++y) {
        const size_t line = bpl * y;
        for (int x = 0; x < w; ++x) {
            if (fmt.Depth == 1) {
                // One bit a sample, the leftmost sample in the highest bit. Gray: a set bit is black;
                // colour: a set bit is the colour at full strength.
                auto bit = [&](size_t n) { return (static_cast<uint8_t>(data[line + n / 8]) >> (7 - n % 8)) & 1; };
                const size_t n = static_cast<size_t>(x) * samples;
                if (fmt.Kind == TFrameKind::Gray) {
                    const uint8_t v = bit(n) ? 0 : 255;
                    into.Set(x, y, {v, v, v});
                } else if (colour) {
                    into.Set(x, y,
                             {static_cast<uint8_t>(bit(n) * 255), static_cast<uint8_t>(bit(n + 1) * 255),
                              static_cast<uint8_t>(bit(n + 2) * 255)});
                } else {
                    // Only this frame's channel changes, and the other two keep what earlier
                    // frames wrote.
                    TRgb c = into.At(x, y);
                    (fmt.Kind == TFrameKind::Red     ? c.R
                     : fmt.Kind == TFrameKind::Green ? c.G
                                                     : c.B) = static_cast<uint8_t>(bit(n) * 255);
                    into.Set(x, y, c);
                }
            } else if (colour) {
                const size_t p = line + static_cast<size_t>(x) * 3 * step;
                into.Set(x, y, {sample(p), sample(p + step), sample(p + 2 * step)});
            } else {
                const uint8_t v = sample(line + static_cast<size_t>(x) * step);
                if (!single) {
                    into.Set(x, y, {v, v, v});
                } else {
                    TRgb c = into.At(x, y);
                    (fmt.Kind == TFrameKind::Red ? c.R : fmt.Kind == TFrameKind::Green ? c.G : c.B) = v;
                    into.Set(x, y, c);
                }
            }
        }
    }
    return true;
}

}  // namespace zt
