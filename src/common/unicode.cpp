/*
 * Converts between UTF-8, UTF-16 code units and UTF-16LE bytes, and provides ASCII case mapping
 * and trimming. Every UTF-8 reader goes through DecodeUtf8, which consumes one sequence and yields
 * U+FFFD for anything malformed. Every UTF-8 writer goes through AppendUtf8, so each result is
 * well-formed UTF-8. Supplementary characters become surrogate pairs on the way to UTF-16 and are
 * joined again on the way back; an unpaired surrogate becomes U+FFFD.
 */
#include "common/unicode.h"

namespace zt {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i]; advances i. Returns U+FFFD for an invalid sequence.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    size_t need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // Starting at C2 refuses C0 and C1, whose two-byte forms could only encode values below 0x80.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        // An invalid lead byte (80-BF, C0, C1 or F5-FF) consumes only itself.
        ++i;
        return kReplacement;
    }
    size_t j = i + 1;
    for (size_t k = 0; k < need; ++k, ++j) {
        // A missing or non-continuation byte ends the sequence there, and i is left at that byte
        // so it is read again as the next character: C3 41 gives U+FFFD, then 'A'.
        if (j >= text.size()) {
            i = j;
            return kReplacement;
        }
        const auto b = static_cast<unsigned char>(text[j]);
        if ((b & 0xC0) != 0x80) {
            i = j;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    // Rejects overlong forms (E0 80 80 decodes to 0, which is below 0x800), values above U+10FFFF
    // and UTF-16 surrogates; all bytes of the sequence are still consumed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

// The callers here pass only values up to U+10FFFF, which DecodeUtf8 and the surrogate join
// produce.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // A UTF-8 text never has fewer bytes than it has UTF-16 code units, so this reservation is
    // enough.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = DecodeUtf8(text, i);
        if (cp >= 0x10000) {
            // For U+1F600, v = 0xF600, the high unit is D800 + 0x3D = D83D and the low unit is
            // DC00 + 0x200 = DE00.
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate is joined only with a low surrogate that follows it; otherwise it
            // becomes U+FFFD and the next unit is handled on its own.
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                    (static_cast<char32_t>(text[i + 1]) - 0xDC00);
                AppendUtf8(out, cp);
                ++i;
            } else {
                AppendUtf8(out, kReplacement);
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::string Utf8ToUtf16LeBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    size_t i = 0;
    // The default limit converts the whole text in one call.
    AppendUtf16Le(out, text, i);
    return out;
}

void AppendUtf16Le(std::string& out, std::string_view text, size_t& i, size_t limit) {
    auto put = [&out](char32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    // The limit is checked before each character, so out can pass limit by up to 4 bytes, the size
    // of a surrogate pair.
    while (i < text.size() && out.size() < limit) {
        // Runs of ASCII go straight through; other bytes through the decoder.
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            out.push_back('\0');
            ++i;
            continue;
        }
        const char32_t cp = DecodeUtf8(text, i);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            put(0xD800 + (v >> 10));
            put(0xDC00 + (v & 0x3FF));
        } else {
            put(cp);
        }
    }
}

std::string Utf16LeBytesToUtf8(const void* data, size_t byteCount) {
    const auto* p = static_cast<const unsigned char*>(data);
    // byteCount / 2 drops a trailing odd byte, so 5 bytes give 2 units.
    std::u16string units(byteCount / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    }
    return Utf16ToUtf8(units);
}

size_t Utf16Length(std::string_view text) {
    size_t n = 0;
    size_t i = 0;
    while (i < text.size()) {
        // Each malformed sequence counts as one unit, the U+FFFD it decodes to.
        n += DecodeUtf8(text, i) >= 0x10000 ? 2 : 1;
    }
    return n;
}

std::string AnsiToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII are copied as they are; only other bytes go through the decoder.
        const size_t start = i;
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        out.append(bytes.data() + start, i - start);
        // The decoder consumes at least one byte, so the loop always advances.
        if (i < bytes.size()) AppendUtf8(out, DecodeUtf8(bytes, i));
    }
    return out;
}

// With UTF-8 as the code page, converting to ANSI is the same repair pass as converting from it.
std::string Utf8ToAnsi(std::string_view text) { return AnsiToUtf8(text); }

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string TrimControl(std::string_view text) {
    // Bytes 0x80 and above are never trimmed, so multi-byte characters at either end stay whole; a
    // text made only of control bytes and spaces gives an empty string.
    size_t b = 0;
    size_t e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
    return std::string(text.substr(b, e - b));
}

}  // namespace zt
