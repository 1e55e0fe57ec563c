/*
 * Splits, replaces and converts decimal text. CutAtChar does the cutting for SplitText, SplitInt
 * and SplitInt64, and StrToIntDef and StrToInt64Def both rest on TryStrToInt64. As a result, the
 * rules for separators and for numbers are the same across these calls.
 */
#include "common/strutil.h"

#include <limits>

#include "common/unicode.h"

namespace zt {

namespace {

// The pieces are views into text and live only as long as it does. Example: "a,,b," loses its
// final comma and gives "a", "" and "b"; a lone "," gives one empty piece; empty text gives none.
std::vector<std::string_view> CutAtChar(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    if (text.empty()) return out;
    if (text.back() == sep) text.remove_suffix(1);
    size_t start = 0;
    while (true) {
        const size_t p = text.find(sep, start);
        if (p == std::string_view::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, p - start));
        start = p + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> SplitText(std::string_view text, char sep) {
    std::vector<std::string> out;
    for (std::string_view piece : CutAtChar(text, sep)) {
        std::string t = TrimControl(piece);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

std::vector<std::string> SplitByString(std::string_view text, std::string_view sep) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    if (sep.empty()) {
        out.emplace_back(text);
        return out;
    }
    size_t start = 0;
    // The loop stops once start reaches the end, so "a--b--" with "--" gives "a" and "b", while a
    // leading separator still gives an empty first piece.
    while (start < text.size()) {
        const size_t p = text.find(sep, start);
        if (p == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            break;
        }
        out.emplace_back(text.substr(start, p - start));
        start = p + sep.size();
    }
    return out;
}

std::vector<int32_t> SplitInt(std::string_view text, char sep) {
    std::vector<int32_t> out;
    for (std::string_view piece : CutAtChar(text, sep)) out.push_back(StrToIntDef(piece, 0));
    return out;
}

std::vector<int64_t> SplitInt64(std::string_view text, char sep) {
    std::vector<int64_t> out;
    for (std::string_view piece : CutAtChar(text, sep)) out.push_back(StrToInt64Def(piece, 0));
    return out;
}

std::string ReplaceText(std::string_view text, std::string_view oldText, std::string_view newText) {
    if (oldText.empty() || text.empty()) return std::string(text);
    // Matches are found in upper-cased copies and their positions are used in the original, which
    // needs AsciiUpper to keep every byte in its place. Matches never overlap, because the search
    // resumes after each one.
    const std::string upper = AsciiUpper(text);
    const std::string uold = AsciiUpper(oldText);
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (true) {
        const size_t p = upper.find(uold, start);
        if (p == std::string::npos) break;
        out.append(text.substr(start, p - start));
        out.append(newText);
        start = p + uold.size();
    }
    out.append(text.substr(start));
    return out;
}

bool TryStrToInt64(std::string_view text, int64_t& out) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        ++i;
    }
    if (i >= text.size()) return false;
    // Accumulate negatively so that the minimum value fits.
    int64_t v = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const int d = c - '0';
        // The check keeps v * 10 - d at or above the minimum. "-9223372036854775808" passes, while
        // the same digits without the sign reach the minimum and are refused when negated.
        if (v < (kMin + d) / 10) return false;
        v = v * 10 - d;
    }
    if (!neg) {
        if (v == kMin) return false;
        v = -v;
    }
    out = v;
    return true;
}

int64_t StrToInt64Def(std::string_view text, int64_t def) {
    int64_t v = 0;
    return TryStrToInt64(text, v) ? v : def;
}

int32_t StrToIntDef(std::string_view text, int32_t def) {
    int64_t v = 0;
    if (!TryStrToInt64(text, v)) return def;
    // A number that fits in 64 bits but not in 32 gives def, as "3000000000" does.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return def;
    return static_cast<int32_t>(v);
}

std::string FormatS(const std::string& pattern, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            if (next < args.size()) out += args[next];
            ++next;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace zt
