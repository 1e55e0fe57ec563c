// Text conversions. Core text is UTF-8 in std::string; UTF-16LE is used only on the wire and in the
// files that are stored as UTF-16. The "system code page" of the client is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zt {

// UTF-8 to UTF-16 code units. Invalid UTF-8 bytes become U+FFFD; never throws.
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16 code units to UTF-8. Unpaired surrogates become U+FFFD; never throws.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-16LE bytes (no byte-order mark) of a UTF-8 text, and back. A trailing odd byte is ignored.
std::string Utf8ToUtf16LeBytes(std::string_view text);
std::string Utf16LeBytesToUtf8(const void* data, size_t byteCount);
// Appends the UTF-16LE bytes of text from byte i on, whole characters at a time, until out holds at
// least limit bytes or the text ends; i is left at the first character not yet converted. Converting
// a long text piece by piece this way gives the same bytes as Utf8ToUtf16LeBytes of the whole.
void AppendUtf16Le(std::string& out, std::string_view text, size_t& i, size_t limit = SIZE_MAX);

// Number of UTF-16 code units of a UTF-8 text: the "character count" wherever a rule counts characters.
size_t Utf16Length(std::string_view text);

// Conversions between the system code page and UTF-8. The system code page is UTF-8 here; invalid
// sequences are replaced so that the result is always valid UTF-8.
std::string AnsiToUtf8(std::string_view bytes);
std::string Utf8ToAnsi(std::string_view text);

// ASCII-only case mapping (other bytes unchanged), as the tag-field rules require.
std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);

// Removes leading and trailing characters with codes 0 to 32.
std::string TrimControl(std::string_view text);

}  // namespace zt
