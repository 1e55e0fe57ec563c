#include "common/tagtext.h"

#include "common/unicode.h"

namespace zt {

size_t PosFrom(std::string_view sub, std::string_view text, size_t offset) {
    if (sub.empty() || text.empty()) return 0;
    if (offset < 1) offset = 1;
    if (offset > text.size()) return 0;
    const size_t p = text.find(sub, offset - 1);
    return p == std::string_view::npos ? 0 : p + 1;
}

namespace {

struct FieldPos {
    size_t open = 0;   // 1-based position of "[TAG]", 0 when absent
    size_t close = 0;  // 1-based position of "[/TAG]" at or after open, 0 when absent
    bool Valid() const { return open > 0 && open < close; }
};

FieldPos FindField(std::string_view text, std::string_view tag) {
    const std::string upper = AsciiUpper(text);
    const std::string utag = AsciiUpper(tag);
    FieldPos f;
    f.open = PosFrom("[" + utag + "]", upper, 1);
    f.close = PosFrom("[/" + utag + "]", upper, f.open);
    return f;
}

}  // namespace

std::string GetTagValue(std::string_view text, std::string_view tag, bool trim) {
    const FieldPos f = FindField(text, tag);
    if (!f.Valid()) return {};
    const size_t start = f.open + tag.size() + 2;  // 1-based first value character
    if (start > f.close) return {};
    std::string_view value = text.substr(start - 1, f.close - start);
    return trim ? TrimControl(value) : std::string(value);
}

void SetTagValue(std::string_view tag, std::string_view value, std::string& text) {
    const FieldPos f = FindField(text, tag);
    const std::string field = TagField(tag, value);
    if (f.Valid()) {
        const size_t afterClose = f.close - 1 + tag.size() + 3;
        std::string out = text.substr(0, f.open - 1);
        out += field;
        if (afterClose < text.size()) out.append(text, afterClose, std::string::npos);
        text = std::move(out);
    } else {
        text += field;
        text += "\r\n";
    }
}

std::string TagField(std::string_view tag, std::string_view value) {
    std::string out;
    out.reserve(tag.size() * 2 + value.size() + 5);
    out += '[';
    out += tag;
    out += ']';
    out += value;
    out += "[/";
    out += tag;
    out += ']';
    return out;
}

}  // namespace zt
