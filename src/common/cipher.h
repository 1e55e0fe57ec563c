// AES in ECB mode over text: zero-filled key block, zero-filled last block, upper-case hex.
#pragma once

#include <string>
#include <string_view>

namespace zt {

// The stored pass phrase of EncryptText/DecryptText.
constexpr std::string_view kCipherPassPhrase = "hq4781_pwez";

// Key kind 1, 2, 3 selects AES-128, AES-192, AES-256; any other kind gives empty text.
// Enciphers the text's bytes; empty plain text gives empty output.
std::string EncryptTextWithKey(std::string_view plain, std::string_view key, int keyKind);
// Hex (either case) to bytes up to the first pair that is not hex, deciphers the whole 16-byte blocks
// (an incomplete last block is ignored), removes trailing zero bytes; invalid UTF-8 in the result is
// replaced. Never throws: an error gives empty text.
std::string DecryptTextWithKey(std::string_view hex, std::string_view key, int keyKind);

std::string EncryptText(std::string_view plain, int keyKind);
std::string DecryptText(std::string_view hex, int keyKind);

}  // namespace zt
