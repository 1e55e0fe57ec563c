/*
 * Turns file extensions into packed 32-bit codes and back, and tests codes against fixed extension
 * lists. The picture, model and icon lookups pack each listed extension with PackExtCode and
 * compare it, so a listed name longer than four characters matches any extension that shares its
 * first four.
 */
#include "common/filetype.h"

#include <algorithm>
#include <array>

#include "common/unicode.h"

namespace zt {

uint32_t PackExtCode(std::string_view ext) {
    // Lower-casing comes before the UTF-16 conversion, so only ASCII letters change case.
    const std::u16string units = Utf8ToUtf16(AsciiLower(ext));
    uint32_t code = 0;
    const size_t n = std::min<size_t>(units.size(), 4);
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = units[i];
        // Each kept unit shifts the earlier ones up a byte, so "doc" goes 0x64, 0x646F, 0x646F63.
        // A unit outside 33..8363 still uses one of the four slots but adds no byte.
        if (c > 32 && c < 8364) code = (code << 8) + (c & 0xFF);
    }
    return code;
}

uint32_t ExtToCode(std::string_view ext) {
    size_t b = 0, e = ext.size();
    while (b < e && static_cast<unsigned char>(ext[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(ext[e - 1]) <= 32) --e;
    if (b == e) return 0;
    // An ASCII extension packs its first four (lower-cased) characters directly.
    uint32_t code = 0;
    size_t n = 0;
    for (size_t i = b; i < e; ++i) {
        auto c = static_cast<unsigned char>(ext[i]);
        // A non-ASCII byte sends the whole trimmed text through PackExtCode, because its UTF-16
        // units differ from its bytes.
        if (c >= 0x80) return PackExtCode(ext.substr(b, e - b));
        // n counts every character, so an inner blank uses a slot as it does in PackExtCode;
        // "JPEG" packs to 0x6A706567.
        if (n++ < 4 && c > 32) code = (code << 8) + static_cast<uint32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return code;
}

std::string ExtCodeToText(uint32_t code) {
    switch (code) {
        // These extensions pack only their first four characters ("sldprt" gets the code of
        // "sldp"), so the full names are restored here.
        case 0x736C6470: return "sldprt";
        case 0x736C6461: return "sldasm";
        case 0x736C6464: return "slddrw";
        case 0x7368746D: return "shtml";
        default: break;
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned b = (code >> shift) & 0xFF;
        // Leading zero bytes of a short code drop out, so 0x646F63 gives "doc".
        if (b >= 0x21 && b <= 0x7F) out += static_cast<char>(b);
    }
    return out;
}

bool IsAllFileTypes(const TFileTypeArray& types) { return types.empty() || types.front() == kAllFileTypesCode; }

namespace {

template <size_t N>
bool InSet(uint32_t code, const std::array<const char*, N>& exts) {
    // Each listed extension is packed on every call, in a linear scan.
    return std::any_of(exts.begin(), exts.end(), [code](const char* e) { return PackExtCode(e) == code; });
}

}  // namespace

bool IsPictureExtCode(uint32_t code) {
    static const std::array<const char*, 36> kPictures = {
        "bmp", "bw",   "cel", "cut", "dib", "fax", "gif", "icb", "jpeg", "jpg", "nef", "pal",
        "pbm", "pcc",  "pcd", "pcx", "pdd", "pgm", "pic", "png", "ppm",  "psd", "psp", "ral",
        "rgb", "rgba", "rle", "rpf", "sgi", "src", "tga", "tif", "tiff", "vda", "vst", "win"};
    return code != 0 && InSet(code, kPictures);
}

bool IsModelExtCode(uint32_t code) {
    static const std::array<const char*, 12> kModels = {"asm", "dwg",  "dxf",  "pcl",  "plt",  "prn",
                                                        "prt", "easm", "slda", "sldd", "sldp", "step"};
    // Entries such as "sldp" match the codes of the longer extensions that begin with them.
    return code != 0 && InSet(code, kModels);
}

std::string FileTypeIconName(uint32_t code) {
    struct Entry {
        const char* ext;
        const char* name;
    };
    static const Entry kIcons[] = {
        {"c", "IDR_IC_C"},      {"h", "IDR_IC_H"},     {"cs", "IDR_IC_CS"},     {"js", "IDR_IC_JS"},
        {"vb", "IDR_IC_BAS"},   {"bas", "IDR_IC_BAS"}, {"asp", "IDR_IC_ASP"},   {"aspx", "IDR_IC_ASPX"},
        {"bak", "IDR_IC_TXT"},  {"txt", "IDR_IC_TXT"}, {"bmp", "IDR_IC_BMP"},   {"cpp", "IDR_IC_CPP"},
        {"css", "IDR_IC_CSS"},  {"doc", "IDR_IC_DOC"}, {"docx", "IDR_IC_DOC"},  {"dwg", "IDR_IC_DWG"},
        {"gif", "IDR_IC_GIF"},  {"htm", "IDR_IC_HTM"}, {"html", "IDR_IC_HTM"},  {"shtml", "IDR_IC_HTM"},
        {"xml", "IDR_IC_HTM"},  {"jpg", "IDR_IC_JPG"}, {"java", "IDR_IC_JAVA"}, {"pas", "IDR_IC_PAS"},
        {"pdf", "IDR_IC_PDF"},  {"php", "IDR_IC_PHP"}, {"ppt", "IDR_IC_PPT"},   {"pptx", "IDR_IC_PPT"},
        {"rar", "IDR_IC_RAR"},  {"vsd", "IDR_IC_VSD"}, {"vsdx", "IDR_IC_VSD"},  {"xls", "IDR_IC_XLS"},
        {"xlsx", "IDR_IC_XLS"}, {"zip", "IDR_IC_ZIP"},
    };
    if (code != 0) {
        for (const Entry& e : kIcons) {
            // The first match wins; "shtml" compares by the code of "shtm".
            if (PackExtCode(e.ext) == code) return e.name;
        }
    }
    return "IDR_IC_NONE";
}

}  // namespace zt
