/*
 * Converts the text editor's files between their bytes and UTF-8 text. DecodeEditText picks the
 * encoding with DetectTextEncoding, decodes the bytes (ANSI through iconv in DecodeAnsi) and folds
 * the file's first line end to "\n". EncodeEditText reverses this from the TEditText that
 * DecodeEditText returned, so the encoding and line break chosen on reading decide the bytes
 * written. A byte the code page lacks travels as a raw-byte character: AppendUtf8 writes it,
 * RawByteAt reads it back, and EncodeAnsi restores it unchanged.
 */
#include "preview/edit_text_codec.h"

#include <errno.h>
#include <iconv.h>

#include <memory>

#include "common/strutil.h"
#include "common/textfile.h"
#include "common/unicode.h"

namespace zt {

namespace {

// Bytes the code page does not define travel as U+10FF00 + byte (UTF-8 F4 8F BC..BF xx).
constexpr uint32_t kRawByteBase = 0x10FF00;

// Writes one code point as 1 to 4 UTF-8 bytes. Raw byte 0x41 becomes 0x10FF41, which is written as
// F4 8F BD 81.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The raw byte a 4-byte sequence at p stands for, or -1.
int RawByteAt(std::string_view s, size_t i) {
    if (i + 4 > s.size()) return -1;
    auto u = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (u(0) != 0xF4 || u(1) != 0x8F || u(2) < 0xBC || u(2) > 0xBF || (u(3) & 0xC0) != 0x80) return -1;
    // Reverses the 4-byte form of AppendUtf8: F4 8F BD 81 gives 0x10FF41, which is byte 0x41. The
    // tests on the first three bytes limit the range to 0x10FF00..0x10FFFF.
    uint32_t cp = ((u(0) & 0x07u) << 18) | ((u(1) & 0x3Fu) << 12) | ((u(2) & 0x3Fu) << 6) | (u(3) & 0x3Fu);
    return cp >= kRawByteBase ? static_cast<int>(cp - kRawByteBase) : -1;
}

// Length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
size_t SeqLen(unsigned char c) {
    // Continuation bytes 80..BF count as one byte, so a scan always moves forward.
    if (c >= 0xF0 && c <= 0xF7) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

// Owns one iconv descriptor. Ok() is false when iconv_open did not know a code page, and the
// destructor closes only a descriptor that was opened.
struct TIconv {
    iconv_t cd;
    TIconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~TIconv() {
        if (Ok()) iconv_close(cd);
    }
    bool Ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
    void Reset() { iconv(cd, nullptr, nullptr, nullptr, nullptr); }
    // Converts as much of in as it can; returns errno of the stop (0 when everything went).
    int Run(const char*& in, size_t& inLeft, std::string& out) {
        char buf[4096];
        while (inLeft > 0) {
            char* o = buf;
            size_t oLeft = sizeof buf;
            char* i = const_cast<char*>(in);
            // iconv moves i and inLeft past what it converted, so in is updated even when it
            // stops. E2BIG only means buf is full, and the loop goes on with a fresh buffer.
            size_t r = iconv(cd, &i, &inLeft, &o, &oLeft);
            int err = r == static_cast<size_t>(-1) ? errno : 0;
            in = i;
            out.append(buf, sizeof buf - oLeft);
            if (err == E2BIG) continue;
            // For EILSEQ or EINVAL, in now points at the first byte that could not be converted.
            if (err) return err;
        }
        char* o = buf;
        size_t oLeft = sizeof buf;
        iconv(cd, nullptr, nullptr, &o, &oLeft);  // any final shift sequence
        out.append(buf, sizeof buf - oLeft);
        return 0;
    }
};

std::string DecodeAnsi(std::string_view bytes, THS_Language lang) {
    TIconv cv("UTF-8", AnsiCodePage(lang));
    std::string out;
    // Without a converter, every byte from 0x80 up is kept as a raw-byte character, so the file
    // still comes back unchanged.
    if (!cv.Ok()) {
        for (unsigned char c : bytes) AppendUtf8(out, c < 0x80 ? c : kRawByteBase + c);
        return out;
    }
    const char* in = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        if (cv.Run(in, left, out) == 0) break;
        // A byte the code page does not define (or a sequence cut short): keep it as it is.
        AppendUtf8(out, kRawByteBase + static_cast<unsigned char>(*in));
        ++in;
        --left;
        // Clears the converter's shift state before it goes on after the skipped byte.
        cv.Reset();
    }
    return out;
}

bool EncodeAnsi(std::string_view text, THS_Language lang, std::string& bytes, std::string& bad) {
    TIconv cv(AnsiCodePage(lang), "UTF-8");
    if (!cv.Ok()) {
        bad = "?";
        return false;
    }
    size_t i = 0;
    while (i < text.size()) {
        int raw = RawByteAt(text, i);
        if (raw >= 0) {
            bytes += static_cast<char>(raw);
            i += 4;
            continue;
        }
        // Converts, in one call, the longest run that reaches up to the next raw-byte character.
        // SeqLen can step past the end on a sequence cut short, which is why end is clamped.
        size_t end = i;
        while (end < text.size() && RawByteAt(text, end) < 0) end += SeqLen(static_cast<unsigned char>(text[end]));
        if (end > text.size()) end = text.size();
        const char* in = text.data() + i;
        size_t left = end - i;
        if (cv.Run(in, left, bytes) != 0) {
            // The conversion stopped at the first character the code page cannot hold. bad takes
            // that one sequence, clipped to the end of the text.
            size_t at = static_cast<size_t>(in - text.data());
            bad =
                std::string(text.substr(at, std::min(SeqLen(static_cast<unsigned char>(text[at])), text.size() - at)));
            return false;
        }
        i = end;
    }
    return true;
}

}  // namespace

const char* AnsiCodePage(THS_Language lang) { return lang == HSL_CN ? "GB18030" : "CP1252"; }

// The names here are the ones shown to the user: Windows-1252 appears where AnsiCodePage gives
// iconv CP1252.
std::string EncodingName(TTextEncoding enc, THS_Language lang) {
    switch (enc) {
        case TTextEncoding::Utf8: return "UTF-8";
        case TTextEncoding::Utf16Le: return "UTF-16LE";
        case TTextEncoding::Ansi: break;
    }
    return lang == HSL_CN ? "GB18030" : "Windows-1252";
}

TTextEncoding DetectTextEncoding(std::string_view b) {
    // A 4-byte file that starts with EF BB BF is still read as ANSI.
    if (b.size() < 5) return TTextEncoding::Ansi;
    if (b.substr(0, 3) == "\xEF\xBB\xBF") return TTextEncoding::Utf8;
    if (b.substr(0, 2) == "\xFF\xFE") return TTextEncoding::Utf16Le;
    return IsUtf8Bytes(b) ? TTextEncoding::Utf8 : TTextEncoding::Ansi;
}

TEditText DecodeEditText(std::string_view bytes, THS_Language lang) {
    TEditText t;
    t.Encoding = DetectTextEncoding(bytes);
    switch (t.Encoding) {
        case TTextEncoding::Utf8: {
            // IsUtf8Bytes also detects UTF-8 that has no mark. The mark is dropped from the text
            // here, and EncodeEditText always writes one back.
            std::string_view body = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? bytes.substr(3) : bytes;
            // A sequence cut short at the end still counts as UTF-8; it reads as U+FFFD.
            t.Text = Utf16ToUtf8(Utf8ToUtf16(body));
            break;
        }
        case TTextEncoding::Utf16Le: t.Text = Utf16LeBytesToUtf8(bytes.data() + 2, bytes.size() - 2); break;
        case TTextEncoding::Ansi: t.Text = DecodeAnsi(bytes, lang); break;
    }
    // Only the first line end decides. "a\r\nb\nc" gives LineBreak CR LF and Text "a\nb\nc", which
    // is written back as "a\r\nb\r\nc". A text with no "\n" keeps the default CR LF.
    size_t lf = t.Text.find('\n');
    if (lf != std::string::npos) t.LineBreak = lf > 0 && t.Text[lf - 1] == '\r' ? "\r\n" : "\n";
    if (t.LineBreak == "\r\n") t.Text = ReplaceText(t.Text, "\r\n", "\n");
    return t;
}

bool EncodeEditText(const TEditText& text, THS_Language lang, std::string& bytes, std::string& bad) {
    bytes.clear();
    bad.clear();
    std::string body = text.LineBreak == "\n" ? text.Text : ReplaceText(text.Text, "\n", text.LineBreak);
    switch (text.Encoding) {
        case TTextEncoding::Utf8: bytes = "\xEF\xBB\xBF" + body; return true;
        case TTextEncoding::Utf16Le: bytes = "\xFF\xFE" + Utf8ToUtf16LeBytes(body); return true;
        case TTextEncoding::Ansi: return EncodeAnsi(body, lang, bytes, bad);
    }
    // Reached only for a value outside the three encodings.
    return false;
}

}  // namespace zt
