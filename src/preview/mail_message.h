// Mail messages (.eml) and saved web pages (.mht) read with GMime: the header lines, the body as
// HTML, the parts the body refers to (cid: and Content-Location) and the attachments.
#pragma once

#include <string>
#include <vector>

namespace zt {

struct TMailPart {
    std::string FileName;
    std::string ContentType;  // "image/png"
    std::string ContentId;    // without the angle brackets
    std::string ContentLocation;
    std::string Data;  // decoded bytes
};

struct TMailMessage {
    std::string Date;  // "YYYY-MM-DD HH:MM:SS", local time; "" without a date
    std::string From, To, Cc, Subject;
    std::string Charset;   // the mail's character set found in its first 4096 bytes, upper-case
    std::string BodyHtml;  // UTF-8 HTML (a plain-text body is escaped into <pre>)
    std::vector<TMailPart> Attachments;
    std::vector<TMailPart> Resources;  // inline parts the body may refer to

    // The inline part for a "cid:" address or a Content-Location (also matched by its last
    // component); null when none.
    const TMailPart* FindResource(const std::string& url) const;
    // Attachments whose file name equals name without regard to ASCII case.
    std::vector<const TMailPart*> AttachmentsNamed(const std::string& name) const;
};

// The value after "charset" (else "Charset") and its "=" in the first 4096 bytes, up to the next line
// break or double quote, without double quotes, upper-cased; "" when absent.
std::string DetectMailCharset(const std::string& head);

// Reads a mail or MHT file (at most 256 MiB). False with a reason when it is not a message.
bool ParseMailFile(const std::string& path, TMailMessage& out, std::string& error);
bool ParseMailBytes(const std::string& bytes, TMailMessage& out, std::string& error);

}  // namespace zt
