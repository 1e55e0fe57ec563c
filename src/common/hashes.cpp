/*
 * Provides case-insensitive hashes over a name's ANSI bytes, a "%_..._%" hex wrapping of names, an
 * IPv4 parser and an e-mail check. Both hashes shift in each lower-cased byte, fold the top bits
 * back in and add the byte sum at the end.
 */
#include "common/hashes.h"

#include <stdexcept>

#include "common/strutil.h"
#include "common/unicode.h"

namespace zt {

namespace {

unsigned char LowerByte(char c) {
    auto b = static_cast<unsigned char>(c);
    // Only ASCII letters are folded; bytes 0x80 and up are kept as they are.
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    return b;
}

int HexDigit(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

// ASCII text is its own ANSI form: it is hashed in place, without a converted copy.
uint32_t NameHash32(std::string_view text) {
    std::string converted;
    std::string_view bytes = text;
    // bytes views converted, which lives until the function returns.
    if (!IsAscii(text)) bytes = converted = Utf8ToAnsi(text);
    uint32_t h = 0;
    uint32_t s = 0;
    for (char c : bytes) {
        const unsigned char b = LowerByte(c);
        h = (h << 4) + b;
        const uint32_t g = h & 0xF0000000u;
        // The top nibble is XORed into bits 4..7 and cleared, so h stays below 2^28. For "ab", h
        // is 0x61 then 0x672, the byte sum is 0xC3, and the result is 0x735.
        h = (h ^ (g >> 24)) & ~g;
        s += b;
    }
    return h + s;
}

uint64_t NameHash64(std::string_view text) {
    std::string converted;
    std::string_view bytes = text;
    if (!IsAscii(text)) bytes = converted = Utf8ToAnsi(text);
    uint64_t v = 0;
    uint32_t s = 0;
    for (char c : bytes) {
        const unsigned char b = LowerByte(c);
        v = (v << 4) + b;
        const uint64_t g = v & 0xFF00000000000000ull;
        // Same folding with the top byte, which keeps v below 2^56; the 32-bit byte sum is added
        // at the end.
        v = (v ^ (g >> 56)) & ~g;
        s += b;
    }
    return v + s;
}

std::string EncodeHexName(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    // "A" gives "%_41_%", and empty text gives "%__%".
    std::string out = "%_";
    out.reserve(text.size() * 2 + 4);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    out += "_%";
    return out;
}

std::string DecodeHexName(std::string_view text) {
    const std::u16string u = Utf8ToUtf16(text);
    // More than four units are needed, so "%__%" comes back as it is.
    if (u.size() <= 4 || u[0] != u'%' || u[1] != u'_' || u.back() != u'%') return std::string(text);
    const size_t pairs = (u.size() - 4) / 2;
    std::string bytes;
    bytes.reserve(pairs);
    for (size_t k = 0; k < pairs; ++k) {
        const int hi = HexDigit(u[2 + 2 * k]);
        const int lo = HexDigit(u[3 + 2 * k]);
        if (hi < 0 || lo < 0) {
            throw std::invalid_argument("'" + Utf16ToUtf8(u.substr(2 + 2 * k, 2)) +
                                        "' is not a valid hexadecimal value");
        }
        bytes += static_cast<char>(hi * 16 + lo);
    }
    // The decoded bytes are read as ANSI, not as UTF-8.
    return AnsiToUtf8(bytes);
}

int32_t IpToInt(std::string_view text) {
    const std::string t = TrimControl(text);
    size_t dots = 0;
    for (char c : t) dots += c == '.';
    // A part that is empty or not a number reads as 0, so "1..2.3" gives 0x01000203.
    if (dots != 3) return 0;
    uint32_t result = 0;
    size_t start = 0;
    for (int k = 0; k < 4; ++k) {
        size_t p = t.find('.', start);
        if (p == std::string::npos) p = t.size();
        const int64_t part = StrToInt64Def(std::string_view(t).substr(start, p - start), 0);
        if (part < 0 || part > 255) return 0;
        result = result * 256 + static_cast<uint32_t>(part);
        start = p + 1;
    }
    return static_cast<int32_t>(result);
}

bool IsValidEmail(std::string_view text) {
    if (text.empty()) return false;
    const size_t at = text.find('@');
    if (at == std::string_view::npos) return false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // '@' passes here; a second one is rejected by the domain check below.
        const bool ok = c == '$' || c == '%' || c == '\'' || c == '+' || c == '-' || c == '.' || c == '/' ||
                        (c >= '0' && c <= '9') || c == '@' || (c >= 'A' && c <= 'Z') || c == '_' ||
                        (c >= 'a' && c <= 'z');
        if (!ok) return false;
    }
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    if (local.empty() || domain.empty() || local.size() > 64 || domain.size() > 256) return false;
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
    if (domain.front() == '.' || domain.back() == '.') return false;
    if (domain.find('.') == std::string_view::npos || domain.find('@') != std::string_view::npos ||
        domain.find("..") != std::string_view::npos) {
        return false;
    }
    const size_t lastDot = domain.rfind('.');
    size_t start = 0;
    // Labels before the last dot must not start or end with '-'; the label after it is not
    // checked.
    while (start < lastDot) {
        size_t p = domain.find('.', start);
        const std::string_view label = domain.substr(start, p - start);
        if (!label.empty() && (label.front() == '-' || label.back() == '-')) return false;
        start = p + 1;
    }
    return true;
}

}  // namespace zt
