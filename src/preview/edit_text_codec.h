// The text editor's file encodings: what a downloaded text file is written in, its text, and the
// bytes of an edited text in that same encoding.
//
// "ANSI" is the legacy code page of the interface language: GB18030 for Chinese (which reads GBK and
// GB2312 byte for byte) and Windows-1252 otherwise. A byte that the code page does not define is kept
// as a private-use character (U+10FF00 + byte) and written back as that byte, so a file saved without
// change comes back byte for byte whatever it holds.
#pragma once

#include <string>
#include <string_view>

#include "common/language.h"

namespace zt {

enum class TTextEncoding { Ansi, Utf8, Utf16Le };

struct TEditText {
    std::string Text;  // UTF-8, lines ended by "\n"
    TTextEncoding Encoding = TTextEncoding::Ansi;
    std::string LineBreak = "\r\n";  // how the file ends its lines (its first line end; CR LF when none)
};

// "GB18030" for Chinese, "CP1252" for any other language.
const char* AnsiCodePage(THS_Language lang);
// The name shown to a user: "GB18030", "Windows-1252", "UTF-8", "UTF-16LE".
std::string EncodingName(TTextEncoding enc, THS_Language lang);

// Shorter than 5 bytes: ANSI. EF BB BF: UTF-8. FF FE: UTF-16LE. Otherwise UTF-8 when every byte fits
// the UTF-8 pattern (IsUtf8Bytes), else ANSI. (FE FF, big-endian UTF-16, is not recognised.)
TTextEncoding DetectTextEncoding(std::string_view bytes);

// The text of a file's bytes, decoded as DetectTextEncoding says.
TEditText DecodeEditText(std::string_view bytes, THS_Language lang);

// The bytes of text in its encoding: UTF-8 and UTF-16LE with their byte-order marks, ANSI without;
// "\n" becomes the text's line break. False when the code page cannot hold a character; bad then
// holds that character (UTF-8).
bool EncodeEditText(const TEditText& text, THS_Language lang, std::string& bytes, std::string& bad);

}  // namespace zt
