// Plain 24-bit pictures for captured pages: turning, the watermark stamp, and the conversions from
// scanner and camera frames. Pixels are stored row by row, top row first, three bytes each in the
// order red, green, blue, without row padding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

struct TRgb {
    uint8_t R = 0, G = 0, B = 0;
    bool operator==(const TRgb&) const = default;
};

struct TImage24 {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;  // Width * Height * 3

    TImage24() = default;
    TImage24(int w, int h, TRgb fill = {255, 255, 255});
    bool Empty() const { return Width <= 0 || Height <= 0; }
    TRgb At(int x, int y) const;
    void Set(int x, int y, TRgb c);
    bool operator==(const TImage24&) const = default;
};

// A quarter turn counter-clockwise: result pixel (y, W - 1 - x) takes source pixel (x, y).
TImage24 RotateLeft(const TImage24& src);
// A quarter turn clockwise: result pixel (H - 1 - y, x) takes source pixel (x, y).
TImage24 RotateRight(const TImage24& src);

// Blends the mark into the target at (x0, y0) with strength s percent: every mark pixel that lands
// inside the target and differs from the transparent colour gives ((100 - s) * t + s * m) / 100 per
// byte. Pixels outside the target are skipped.
void StampWatermark(TImage24& target, const TImage24& mark, int x0, int y0, TRgb transparent, int strength);
// The three places of the page stamp: (50, 50), the centre, and 50 from the bottom right corner,
// strength 10, the mark's top left pixel as the transparent colour.
void StampPageWatermark(TImage24& page, const TImage24& mark);

// Windows bitmap files: reads uncompressed 1, 8, 24 and 32-bit pictures (bottom-up or top-down),
// writes 24-bit. Read gives false for anything else or a damaged file.
bool DecodeBmp(const std::string& data, TImage24& out);
std::string EncodeBmp(const TImage24& img);
bool LoadBmpFile(const std::string& path, TImage24& out);
bool SaveBmpFile(const std::string& path, const TImage24& img);
// JPEG with the encoder's default quality (75).
bool SaveJpegFile(const std::string& path, const TImage24& img, int quality = 75);
bool LoadJpegFile(const std::string& path, TImage24& out);

// Scanner frames, one line after another, as the scanner sends them.
enum class TFrameKind { Gray, Rgb, Red, Green, Blue };
struct TFrameFormat {
    TFrameKind Kind = TFrameKind::Rgb;
    int Depth = 8;  // bits per sample: 1, 8 or 16
    int BytesPerLine = 0;
    int PixelsPerLine = 0;
    int Lines = 0;  // -1 when the scanner does not know it in advance
};
// Converts one frame into 24 bits (16-bit samples keep their high byte, host byte order; 1-bit
// line-art has 1 for black). Red/Green/Blue frames fill that channel of `into`, which is sized on
// the first one. False when the format is not supported or the data is too short.
bool ConvertFrame(const TFrameFormat& fmt, const std::string& data, TImage24& into);

}  // namespace zt
