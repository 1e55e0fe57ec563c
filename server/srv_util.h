// Small helpers of the document server: wire integers, hex-wrapped lines, the shared AES text cipher,
// date-time numbers, number parsing, random identities and password hashes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::srv {

// The pass phrase that client and server share for enciphered tokens and keys.
inline constexpr std::string_view kPassPhrase = "hq4781_pwez";

// Big-endian integers, as every integer outside the frame header travels.
void PutU32(std::string& out, uint32_t v);
void PutI64(std::string& out, int64_t v);
uint32_t GetU32(const unsigned char* p);
int64_t GetI64(const unsigned char* p);
uint32_t GetLeU32(const unsigned char* p);
void PutLeU32(unsigned char* p, uint32_t v);

// "%_" + upper-case hex of the UTF-8 bytes + "_%", and back. A line that is not wrapped (too short or
// without the marks) is returned as it is; a bad hex pair ends the decoded text.
std::string HexWrap(std::string_view text);
std::string HexUnwrap(std::string_view line);

// AES-ECB text cipher with zero padding, upper-case hex; kind 1, 2, 3 = AES-128/192/256 with the
// pass phrase copied into a zero-filled key. Empty text gives empty output; failures give empty text.
std::string CipherEncrypt(std::string_view plain, int kind, std::string_view key = kPassPhrase);
std::string CipherDecrypt(std::string_view hex, int kind, std::string_view key = kPassPhrase);

// Date-time as days since 1899-12-30 in local time, its text "YYYY-MM-DD HH:MM:SS" and wire ticks.
double NowDT();
double UnixToDT(int64_t unixSeconds);
int64_t DTToUnix(double dt);
std::string DTText(double dt);
std::optional<double> TextToDT(std::string_view text);
int64_t DTToTicks(double dt);
double TicksToDT(int64_t ticks);

// Strict decimal parsing (optional sign, digits only after trimming).
std::optional<int64_t> ParseI64(std::string_view text);
int64_t I64Def(std::string_view text, int64_t def);
// "True"/"False" in any case, or a number (non-zero true); anything else gives def.
bool BoolDef(std::string_view text, bool def);

// Random bytes as lower-case hex (OpenSSL's generator).
std::string RandomHex(size_t bytes);
// Salted PBKDF2-HMAC-SHA256 password hashes as "pbkdf2$iterations$salthex$hashhex".
std::string HashPassword(std::string_view password);
bool VerifyPassword(std::string_view password, std::string_view stored);

// Check value of a resume point: the 8 bytes before it read as a little-endian 64-bit integer.
int64_t CheckValueOf(const unsigned char* eightBytes);

// Splits at any of the separators, dropping empty items.
std::vector<std::string> SplitAny(std::string_view text, std::string_view seps);
std::string Trim(std::string_view text);

// URL helpers for the web side.
std::string UrlDecode(std::string_view text);
std::string HtmlEscape(std::string_view text);

}  // namespace zt::srv
