// A mail in GB2312 with a copy list, an inline picture referred to by cid: and two attachments, as
// a mail program writes it (8-bit GB2312 headers and body, base64 attachments).
#pragma once

#include <glib.h>

#include <string>

namespace zt::test {

// Converts UTF-8 to GB2312 with g_convert and uses the returned length rather than a terminator. A
// failed conversion yields null and becomes an empty string.
inline std::string Gb2312(const std::string& utf8) {
    gsize written = 0;
    char* out = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), "GB2312", "UTF-8", nullptr, &written, nullptr);
    std::string s(out ? out : "", out ? written : 0);
    g_free(out);
    return s;
}

// Encodes with GLib as a single base64 line, which the mail then ends with CR LF itself.
inline std::string Base64(const std::string& bytes) {
    char* enc = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string s(enc);
    g_free(enc);
    return s;
}

// A 1x1 PNG.
inline std::string TinyPng() {
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
        0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
        0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(png), sizeof png);
}

// Builds the whole mail as raw CRLF text: multipart/mixed holding a multipart/related part (HTML
// plus the inline PNG) and two base64 attachments. Passing false drops only the Cc header.
inline std::string Gb2312Mail(bool withCc = true) {
    std::string m;
    m += "Date: Tue, 03 Mar 2026 10:20:30 +0000\r\n";
    // Header values are raw 8-bit GB2312 bytes, not MIME encoded words, so a reader has to guess
    // their charset.
    m += "From: " + Gb2312("张三") + " <zhang@example.com>\r\n";
    m += "To: " + Gb2312("李四") + " <li@example.com>\r\n";
    if (withCc) m += "Cc: wang@example.com, zhao@example.com\r\n";
    m += "Subject: " + Gb2312("季度报告") + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"OUTER\"\r\n\r\n";
    m += "--OUTER\r\nContent-Type: multipart/related; boundary=\"REL\"\r\n\r\n";
    m += "--REL\r\nContent-Type: text/html; charset=\"gb2312\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    // The HTML refers to the inline picture by cid: and also to an external image URL.
    m += "<html><body><p>" + Gb2312("你好，请查收附件。") +
         "</p><img src=\"cid:logo@zt\"><img src=\"http://example.com/track.png\"></body></html>\r\n";
    // The Content-ID carries angle brackets, and the cid: reference above uses the same id without
    // them.
    m += "--REL\r\nContent-Type: image/png\r\nContent-ID: <logo@zt>\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    m += Base64(TinyPng()) + "\r\n--REL--\r\n";
    m += "--OUTER\r\nContent-Type: text/plain; name=\"a.txt\"\r\nContent-Disposition: attachment; "
         "filename=\"a.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    m += Base64("first attachment\n") + "\r\n";
    m += "--OUTER\r\nContent-Type: application/octet-stream; name=\"b.bin\"\r\nContent-Disposition: attachment; "
         "filename=\"b.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // The explicit length of 9 keeps the leading control bytes and the text together as the binary
    // attachment's content.
    m += Base64(std::string("\x01\x02\x03second", 9)) + "\r\n--OUTER--\r\n";
    return m;
}

}  // namespace zt::test
