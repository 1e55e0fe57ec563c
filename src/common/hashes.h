// Name hashes, the file-name hex escape, IPv4 text to integer and the e-mail syntax test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zt {

// ELF-style hash of the text's bytes (A-Z taken as a-z) plus the byte sum, wrapping.
uint32_t NameHash32(std::string_view text);
uint64_t NameHash64(std::string_view text);

// "%_" + two upper-case hex digits per UTF-8 byte + "_%".
std::string EncodeHexName(std::string_view text);
// Reverses EncodeHexName for a text longer than 4 characters that starts with "%_" and ends with
// "%"; any other text is returned unchanged. Throws std::invalid_argument on a pair that is not
// hexadecimal.
std::string DecodeHexName(std::string_view text);

// "a.b.c.d" to ((a*256+b)*256+c)*256+d (as a wrapped 32-bit integer); 0 unless there are exactly
// three dots and every part is 0..255 (a part that is not a number counts as 0).
int32_t IpToInt(std::string_view text);

bool IsValidEmail(std::string_view text);

}  // namespace zt
