/*
 * Finds and edits "[tag]value[/tag]" fields using 1-based positions, where 0 means not found.
 * FindField locates both marks through PosOfMark for the value getters and SetTagValue.
 * TTagLineReader runs the same search over text arriving in pieces, passing from before the field,
 * through it, to after it, and holds only the field's unread tail.
 */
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
    // The close mark is searched from the open mark's position. When the open mark is missing,
    // that search starts at 1, which is why Valid also requires open > 0.
    bool Valid() const { return open > 0 && open < close; }
};

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// PosFrom of a mark beginning with "[" (given in upper case) without regard to ASCII case, with no
// copy of the text (a reply may be many megabytes).
size_t PosOfMark(std::string_view upperMark, std::string_view text, size_t offset) {
    if (upperMark.empty() || text.empty()) return 0;
    if (offset < 1) offset = 1;
    if (offset > text.size()) return 0;
    for (size_t p = text.find('[', offset - 1); p != std::string_view::npos; p = text.find('[', p + 1)) {
        // Any later '[' leaves even less room, so no match can follow.
        if (text.size() - p < upperMark.size()) return 0;
        size_t i = 1;
        while (i < upperMark.size() && UpperAscii(text[p + i]) == upperMark[i]) ++i;
        if (i == upperMark.size()) return p + 1;
    }
    return 0;
}

FieldPos FindField(std::string_view text, std::string_view tag) {
    const std::string utag = AsciiUpper(tag);
    FieldPos f;
    f.open = PosOfMark("[" + utag + "]", text, 1);
    f.close = PosOfMark("[/" + utag + "]", text, f.open);
    return f;
}

}  // namespace

std::string_view TagValueView(std::string_view text, std::string_view tag) {
    const FieldPos f = FindField(text, tag);
    if (!f.Valid()) return {};
    // Example: "[a]xy[/a]" has open 1 and close 6, so start is 4 and the value is the 2 characters
    // "xy".
    const size_t start = f.open + tag.size() + 2;  // 1-based first value character
    if (start > f.close) return {};
    return text.substr(start - 1, f.close - start);
}

std::string GetTagValue(std::string_view text, std::string_view tag, bool trim) {
    const std::string_view value = TagValueView(text, tag);
    return trim ? TrimControl(value) : std::string(value);
}

void SetTagValue(std::string_view tag, std::string_view value, std::string& text) {
    const FieldPos f = FindField(text, tag);
    const std::string field = TagField(tag, value);
    if (f.Valid()) {
        // afterClose is the 0-based index just past "[/tag]": in "[a]xy[/a]z" close is 6, so
        // afterClose is 9, the 'z'.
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

TTagLineReader::TTagLineReader(std::string_view tag, std::function<void(std::string_view)> onLine)
    : FOpen("[" + AsciiUpper(tag) + "]"), FClose("[/" + AsciiUpper(tag) + "]"), FOnLine(std::move(onLine)) {}

void TTagLineReader::Add(std::string_view piece) {
    if (FPhase == TPhase::Before) {
        // A mark may be cut between two pieces: the search starts before the new piece's bytes.
        const size_t from = FRest.size() >= FOpen.size() ? FRest.size() - FOpen.size() + 1 : 0;
        FRest.append(piece);
        const size_t at = PosOfMark(FOpen, FRest, from + 1);
        if (at == 0) return;
        const size_t value = at - 1 + FOpen.size();
        std::string after = FRest.substr(value);
        // The text before the mark stays in FRest, and whatever followed the mark becomes the
        // field's first piece.
        FRest.resize(at - 1);
        FPhase = TPhase::Inside;
        Inside(after);
    } else if (FPhase == TPhase::Inside) {
        Inside(piece);
    } else {
        FRest.append(piece);
    }
}

void TTagLineReader::Inside(std::string_view piece) {
    const size_t from = FLine.size() >= FClose.size() ? FLine.size() - FClose.size() + 1 : 0;
    FLine.append(piece);
    const size_t close = PosOfMark(FClose, FLine, from + 1);
    const std::string_view text = close ? std::string_view(FLine).substr(0, close - 1) : std::string_view(FLine);
    size_t p = 0;
    for (size_t e = text.find('\n'); e != std::string_view::npos; e = text.find('\n', p)) {
        std::string_view line = text.substr(p, e - p);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        FOnLine(line);
        p = e + 1;
    }
    if (close == 0) {
        // Without a close mark, only the complete lines are dropped; the partial last line waits
        // for the next piece.
        FLine.erase(0, p);
        return;
    }
    std::string_view last = text.substr(p);
    if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
    // The text before the close mark is handed out as a last line even when it is empty, so the
    // value "a\n" gives "a" and then "".
    FOnLine(last);
    FRest.append(FLine, close - 1 + FClose.size(), std::string::npos);
    std::string().swap(FLine);
    FPhase = TPhase::After;
}

bool TTagLineReader::Finish() { return FPhase != TPhase::Inside; }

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
