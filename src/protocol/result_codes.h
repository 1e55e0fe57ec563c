// Result codes of file operations and transfers (0 to 127) and their messages in Chinese and English.
#pragma once

#include <cstdint>
#include <string>

#include "common/vocabulary.h"

namespace zt {

// The codes with a fixed meaning for callers (RC_...) are named in common/vocabulary.h.

// Writes the message of code (its low 7 bits are used) in language (2 Chinese, 1 English) into
// text. For a code without a message or another language, text is left as it is.
void ResultCodeText(uint8_t code, int language, std::string& text);
// The message, or empty text.
std::string ResultCodeText(uint8_t code, int language);

}  // namespace zt
