// Tag-field text: a flat run of fields "[tag]value[/tag]". Tag names match without regard to ASCII
// case, the first field of a name wins, values are raw text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zt {

// 1-based position of sub in text at or after the 1-based offset; 0 when either text is empty or
// sub is not found. An offset below 1 is taken as 1.
size_t PosFrom(std::string_view sub, std::string_view text, size_t offset);

// Value of the first field named tag; empty when absent, unclosed or closed only before it opens.
// With trim, leading and trailing characters with codes 0 to 32 are removed.
std::string GetTagValue(std::string_view text, std::string_view tag, bool trim = true);
// The same value untrimmed, as a view into text.
std::string_view TagValueView(std::string_view text, std::string_view tag);

// Replaces the value of the first field named tag (the tag spelled as given), or appends a new field
// followed by CR LF.
void SetTagValue(std::string_view tag, std::string_view value, std::string& text);

// A tag-field text read piece by piece as it arrives (a large list reply): the value of one field is
// handed to onLine line by line (split at LF, a CR before it dropped) and never held whole; the text
// outside that field is kept for GetTagValue. The field is found as GetTagValue finds it: the first
// "[tag]" without regard to ASCII case, up to the first "[/tag]" after it.
class TTagLineReader {
public:
    TTagLineReader(std::string_view tag, std::function<void(std::string_view)> onLine);
    void Add(std::string_view piece);
    // After the last piece. False when the field opened and never closed: its complete lines have
    // been handed out, its last piece has not.
    bool Finish();
    // The text without the field (from "[tag]" to "[/tag]" inclusive).
    const std::string& Rest() const { return FRest; }

private:
    void Inside(std::string_view piece);

    std::string FOpen, FClose;  // the marks, in upper case
    std::function<void(std::string_view)> FOnLine;
    enum class TPhase { Before, Inside, After } FPhase = TPhase::Before;
    std::string FRest;
    std::string FLine;  // inside the field: the text after the last line handed out
};

// "[tag]value[/tag]" with nothing after it, the form command bodies are built from.
std::string TagField(std::string_view tag, std::string_view value);

}  // namespace zt
