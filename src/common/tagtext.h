// Tag-field text: a flat run of fields "[tag]value[/tag]". Tag names match without regard to ASCII
// case, the first field of a name wins, values are raw text.
#pragma once

#include <cstddef>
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

// "[tag]value[/tag]" with nothing after it, the form command bodies are built from.
std::string TagField(std::string_view tag, std::string_view value);

}  // namespace zt
