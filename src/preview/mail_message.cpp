/*
 * Parses a stored mail message with GMime into a TMailMessage for the mail view. ParseMailBytes
 * guesses a charset from the raw header text, gives GMime fallback charsets for undeclared header
 * words, and copies the sender, recipients, subject and date. It then walks every part with
 * VisitPart, which keeps the first inline HTML part (else the first plain part) as the body and
 * files every other part as an attachment or a resource. FindResource and AttachmentsNamed then
 * serve the view's lookups of those parts by URL or by file name.
 */
#include "preview/mail_message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>

#include "common/textfile.h"
#include "common/unicode.h"

namespace zt {

namespace {

void InitMime() {
    // g_mime_init runs once per process, however many messages are parsed and from whichever
    // threads.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Copies and frees a string that GLib hands over; null gives "".
std::string Take(char* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

std::string Addresses(InternetAddressList* list) {
    if (!list || internet_address_list_length(list) == 0) return {};
    return Take(internet_address_list_to_string(list, nullptr, FALSE));
}

// Returns the part's content as bytes with its transfer encoding undone; a part with no content
// gives "".
std::string Bytes(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, mem);
    GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    std::string out(reinterpret_cast<const char*>(arr->data), arr->len);
    g_object_unref(mem);
    return out;
}

std::string ConvertToUtf8(const std::string& bytes, std::string charset) {
    charset = AsciiUpper(charset);
    // An absent or UTF-8 charset goes to AnsiToUtf8, and so does any charset GLib cannot convert
    // from. GB2312 and GBK are read as GB18030, which holds both, and characters outside the
    // charset become '?'.
    if (charset.empty() || charset == "UTF-8" || charset == "UTF8") return AnsiToUtf8(bytes);
    if (charset == "GB2312" || charset == "GBK" || charset == "X-GBK") charset = "GB18030";
    gsize written = 0;
    char* out = g_convert_with_fallback(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", charset.c_str(), "?",
                                        nullptr, &written, nullptr);
    if (!out) return AnsiToUtf8(bytes);
    std::string s(out, written);
    g_free(out);
    return s;
}

std::string EscapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            default: out += c;
        }
    }
    return out;
}

// The state VisitPart carries across the parts of one message: the body texts found so far, and
// the message whose part lists it fills.
struct TWalk {
    TMailMessage* Msg = nullptr;
    std::string Html, Plain;
    bool HaveHtml = false, HavePlain = false;
};

void VisitPart(GMimeObject*, GMimeObject* object, gpointer data) {
    auto* walk = static_cast<TWalk*>(data);
    if (!GMIME_IS_PART(object)) return;
    GMimePart* part = GMIME_PART(object);
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    const char* fn = g_mime_part_get_filename(part);
    const char* cid = g_mime_object_get_content_id(object);
    const char* loc = g_mime_part_get_content_location(part);
    // A part counts as an attachment by its disposition, or when it has a file name but neither a
    // Content-ID nor a Content-Location. An image the HTML refers to by cid: therefore stays a
    // resource.
    bool attachment = g_mime_part_is_attachment(part) || (fn && *fn && !cid && !loc);
    bool isHtml = g_mime_content_type_is_type(ct, "text", "html");
    bool isPlain = g_mime_content_type_is_type(ct, "text", "plain");
    if (!attachment && isHtml && !walk->HaveHtml) {
        // The part's own charset comes first, else the one guessed from the whole message.
        const char* cs = g_mime_object_get_content_type_parameter(object, "charset");
        walk->Html = ConvertToUtf8(Bytes(part), cs ? cs : walk->Msg->Charset);
        walk->HaveHtml = true;
        return;
    }
    // A plain part is taken only while no HTML part has been found. With plain before HTML, both
    // are read and the HTML wins; with HTML first, a later plain part is filed as a resource.
    if (!attachment && isPlain && !walk->HavePlain && !walk->HaveHtml) {
        const char* cs = g_mime_object_get_content_type_parameter(object, "charset");
        walk->Plain = ConvertToUtf8(Bytes(part), cs ? cs : walk->Msg->Charset);
        walk->HavePlain = true;
        return;
    }
    TMailPart p;
    p.FileName = fn ? fn : "";
    p.ContentType = Take(g_mime_content_type_get_mime_type(ct));
    p.ContentId = cid ? cid : "";
    p.ContentLocation = loc ? loc : "";
    p.Data = Bytes(part);
    (attachment ? walk->Msg->Attachments : walk->Msg->Resources).push_back(std::move(p));
}

}  // namespace

std::string DetectMailCharset(const std::string& head) {
    // Looks only at the first 4096 bytes, and only at the first "charset" or, failing that,
    // "Charset". For example, charset="gbk" gives GBK, and charset=utf-8; format=flowed gives
    // UTF-8.
    std::string h = head.substr(0, 4096);
    size_t p = h.find("charset");
    if (p == std::string::npos) p = h.find("Charset");
    if (p == std::string::npos) return {};
    size_t eq = h.find('=', p);
    if (eq == std::string::npos) return {};
    size_t end = h.find_first_of("\r\n", eq + 1);
    std::string v = h.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
    // Up to the next double quote after an opening one.
    if (!v.empty() && v[0] == '"') {
        size_t q = v.find('"', 1);
        v = v.substr(1, q == std::string::npos ? std::string::npos : q - 1);
    } else {
        size_t q = v.find('"');
        if (q != std::string::npos) v.resize(q);
    }
    v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
    size_t semi = v.find(';');
    if (semi != std::string::npos) v.resize(semi);
    return AsciiUpper(TrimControl(v));
}

bool ParseMailBytes(const std::string& bytes, TMailMessage& out, std::string& error) {
    InitMime();
    out = TMailMessage();
    out.Charset = DetectMailCharset(bytes);
    GMimeParserOptions* options = g_mime_parser_options_new();
    // Header words that declare no charset are tried as UTF-8, then in the message's charset
    // (GB2312 and GBK as GB18030), then in GB18030 and ISO-8859-1.
    std::string fallback = out.Charset == "GB2312" || out.Charset == "GBK" ? "GB18030" : out.Charset;
    const char* charsets[] = {"UTF-8", fallback.empty() ? "GB18030" : fallback.c_str(), "GB18030", "ISO-8859-1",
                              nullptr};
    g_mime_parser_options_set_fallback_charsets(options, charsets);
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, options);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!msg) {
        g_mime_parser_options_free(options);
        error = "not a mail message";
        return false;
    }
    if (GDateTime* date = g_mime_message_get_date(msg)) {
        GDateTime* local = g_date_time_to_local(date);
        if (local) {
            out.Date = Take(g_date_time_format(local, "%Y-%m-%d %H:%M:%S"));
            g_date_time_unref(local);
        }
    }
    out.From = Addresses(g_mime_message_get_from(msg));
    out.To = Addresses(g_mime_message_get_addresses(msg, GMIME_ADDRESS_TYPE_TO));
    out.Cc = Addresses(g_mime_message_get_addresses(msg, GMIME_ADDRESS_TYPE_CC));
    const char* subject = g_mime_message_get_subject(msg);
    out.Subject = subject ? subject : "";
    TWalk walk;
    walk.Msg = &out;
    g_mime_message_foreach(msg, VisitPart, &walk);
    if (walk.HaveHtml) {
        out.BodyHtml = walk.Html;
    } else if (walk.HavePlain) {
        // A plain body is escaped and wrapped in <pre> so the view can show every body as HTML. A
        // message with neither kind of body keeps BodyHtml empty.
        out.BodyHtml = "<pre>" + EscapeHtml(walk.Plain) + "</pre>";
    }
    g_object_unref(msg);
    g_mime_parser_options_free(options);
    return true;
}

bool ParseMailFile(const std::string& path, TMailMessage& out, std::string& error) {
    std::string bytes;
    if (!ReadFileBytes(path, bytes, 256ull * 1024 * 1024)) {
        error = "cannot read " + path;
        return false;
    }
    return ParseMailBytes(bytes, out, error);
}

const TMailPart* TMailMessage::FindResource(const std::string& url) const {
    // A cid: URL names a Content-ID. Resources are searched first, then the attachments that have
    // an ID.
    if (url.rfind("cid:", 0) == 0) {
        std::string id = url.substr(4);
        for (const TMailPart& p : Resources) {
            if (p.ContentId == id) return &p;
        }
        for (const TMailPart& p : Attachments) {
            if (!p.ContentId.empty() && p.ContentId == id) return &p;
        }
        return nullptr;
    }
    for (const TMailPart& p : Resources) {
        if (!p.ContentLocation.empty() && p.ContentLocation == url) return &p;
    }
    size_t slash = url.find_last_of('/');
    std::string last = slash == std::string::npos ? url : url.substr(slash + 1);
    if (last.empty()) return nullptr;
    for (const TMailPart& p : Resources) {
        const std::string& loc = p.ContentLocation;
        size_t s = loc.find_last_of('/');
        if (!loc.empty() && (s == std::string::npos ? loc : loc.substr(s + 1)) == last) return &p;
    }
    return nullptr;
}

std::vector<const TMailPart*> TMailMessage::AttachmentsNamed(const std::string& name) const {
    std::vector<const TMailPart*> out;
    for (const TMailPart& p : Attachments) {
        // Compares names without regard to ASCII case and returns every match in message order,
        // since one mail may hold several attachments with the same name.
        if (AsciiLower(p.FileName) == AsciiLower(name)) out.push_back(&p);
    }
    return out;
}

}  // namespace zt
