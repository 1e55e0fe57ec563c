// Splitting, replacing and decimal conversions of text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

// Drops one final separator, cuts at every sep, trims each piece (codes 0 to 32) and drops empty
// pieces.
std::vector<std::string> SplitText(std::string_view text, char sep);
// Cuts at every occurrence of sep, left to right; pieces unchanged, empty ones kept, but a separator
// at the very end adds no empty last piece. An empty separator gives the whole text as one piece.
std::vector<std::string> SplitByString(std::string_view text, std::string_view sep);
// Drops one final separator, cuts at every sep and converts each piece as decimal with default 0
// (empty pieces become 0 and are kept); no trimming.
std::vector<int32_t> SplitInt(std::string_view text, char sep);
std::vector<int64_t> SplitInt64(std::string_view text, char sep);

// Every occurrence of old replaced by new, ASCII letters compared without regard to case.
std::string ReplaceText(std::string_view text, std::string_view oldText, std::string_view newText);

// Every "%s" replaced in order by the arguments; one without an argument by nothing.
std::string FormatS(const std::string& pattern, const std::vector<std::string>& args);

// Decimal text (optional leading blanks and sign, then digits only) to an integer; def when the
// text is not such a number or does not fit.
int32_t StrToIntDef(std::string_view text, int32_t def);
int64_t StrToInt64Def(std::string_view text, int64_t def);
bool TryStrToInt64(std::string_view text, int64_t& out);

}  // namespace zt
