/*
 * Builds raw ztserver exchanges for tests: framed commands, the file channel with its upload,
 * download and new-version sub-commands, plain HTTP requests and the QR sign-in pages. Most
 * functions open their own TTcpConnection through Open, write a request and read the reply on it.
 * WireFileRequest and WireDownloadOn work on a connection the caller already holds. The order and
 * width of each ReadInt32BE, ReadInt64BE and write must match what the server sends and expects,
 * or every later read on that connection misaligns. The QR helpers chain a page fetch, an approval
 * POST and a poll over three separate HTTP connections.
 */
#include "ztserver_wire.h"

#include <cctype>

#include "common/hashes.h"
#include "common/tagtext.h"
#include "common/vocabulary.h"

namespace zt::test {

static void Open(TTcpConnection& c, const WireTarget& t) {
    // The read timeout is set before connecting, so every read on the connection is bounded by
    // t.timeoutMs.
    c.SetReadTimeout(t.timeoutMs);
    c.Connect(t.host, t.port, t.tls);
}

// Each call uses its own connection for one request and one reply frame. cmd is stored in the
// header as a byte, so values above 255 wrap.
TFrame WireCommand(const WireTarget& t, int cmd, const std::string& bodyUtf8, int32_t freeInt, int32_t freeInt2) {
    TTcpConnection c;
    Open(c, t);
    THeadInfo h;
    h.Version = 2;
    h.TranType = static_cast<uint8_t>(cmd);
    h.FreeInt = freeInt;
    h.FreeInt2 = freeInt2;
    c.WriteAll(EncodeRequest(h, TextToBody(bodyUtf8)));
    TFrame f = ReadFrame(c);
    c.Close();
    return f;
}

WireReply WireText(const WireTarget& t, int cmd, const std::string& bodyUtf8, int32_t freeInt, int32_t freeInt2) {
    TFrame f = WireCommand(t, cmd, bodyUtf8, freeInt, freeInt2);
    // The reply's TranType becomes a character; sign-in code checks it for 'V'.
    return WireReply{static_cast<char>(f.Head.TranType), BodyToText(f.Body), f.Head.FreeInt};
}

std::string WireLogin(const WireTarget& t, const std::string& name, const std::string& password) {
    // Unlike ZtClientSandbox::SignIn, this request also sends empty Mac and fixed binding address
    // and port tags.
    auto r = WireText(t, CMD_Login,
                      "[Name]" + name + "[/Name][PassWord]" + password +
                          "[/PassWord][Mac][/Mac][BindingIp]127.0.0.1[/BindingIp][BindingPort]0[/BindingPort]");
    if (r.type != 'V') return {};
    return GetTagValue(r.text, "UserId");
}

std::string SessionPrefix(const std::string& session) { return "[EncryptCode]" + session + "[/EncryptCode]"; }

// The channel opens with the identifier line, then the sub-command as a big-endian 32-bit value,
// then the request encoded by EncodeHexName.
void WireFileRequest(TTcpConnection& c, int sub, const std::string& requestUtf8) {
    c.WriteLine(kFileIdLine);
    c.WriteInt32BE(sub);
    c.WriteLine(EncodeHexName(requestUtf8));
}

void WireOpenFile(TTcpConnection& c, const WireTarget& t, int sub, const std::string& requestUtf8) {
    Open(c, t);
    WireFileRequest(c, sub, requestUtf8);
}

WireUpload WireUploadFile(const WireTarget& t, const std::string& session, int64_t owner, int64_t folder,
                          const std::string& subFolder, const std::string& name, const std::string& data,
                          int64_t mtimeTicks) {
    TTcpConnection c;
    std::string req = SessionPrefix(session) + "[DestOwnerId]" + std::to_string(owner) +
                      "[/DestOwnerId][DestFolderId]" + std::to_string(folder) + "[/DestFolderId][SubFolderName]" +
                      subFolder + "[/SubFolderName][NameHash]0[/NameHash][Size]" + std::to_string(data.size()) +
                      "[/Size][Kind]0[/Kind][PathAndName]" + name + "[/PathAndName][Summary][/Summary][ModifyDate]" +
                      std::to_string(mtimeTicks) + "[/ModifyDate][FielPrt][/FielPrt][SC]0[/SC][language]1[/language]";
    WireOpenFile(c, t, 1, req);
    WireUpload out;
    // Only the low byte of the reply code counts. Code 3 starts the data exchange, and code 100 is
    // followed by one text line that is read and discarded. Every other code goes straight to
    // reading the key.
    out.code = c.ReadInt32BE() & 0xFF;
    if (out.code == 3) {
        // held is how much the server already has, and check is the 8 bytes before held read as
        // big-endian. Example: data "ABCDEFGHIJ" with held 10 compares against "CDEFGHIJ". On a
        // match, the upload resumes at 10 and sends 0 bytes. A held below 8 or past the data's end
        // starts again from 0.
        int64_t held = c.ReadInt64BE();
        int64_t check = c.ReadInt64BE();
        int64_t start = 0;
        if (held >= 8 && held <= static_cast<int64_t>(data.size())) {
            int64_t mine = 0;
            for (int i = 7; i >= 0; --i)
                mine = (mine << 8) | static_cast<unsigned char>(data[static_cast<size_t>(held - 8 + i)]);
            if (mine == check) start = held;
        }
        out.resumedFrom = start;
        // The reply is the start offset, then the number of bytes that follow, then those bytes,
        // then the 65520 end mark.
        c.WriteInt64BE(start);
        c.WriteInt64BE(static_cast<int64_t>(data.size()) - start);
        c.WriteAll(data.data() + start, data.size() - static_cast<size_t>(start));
        c.WriteInt32BE(65520);
    } else if (out.code == 100) {
        c.ReadLine();
    }
    // The key is read on every path, including refusals.
    out.key = c.ReadInt64BE();
    c.Close();
    return out;
}

WireDownload WireDownloadFile(const WireTarget& t, const std::string& session, int64_t key, const std::string& cond,
                              const std::string& have) {
    TTcpConnection c;
    Open(c, t);
    WireDownload out = WireDownloadOn(c, session, key, cond, have);
    c.Close();
    return out;
}

WireDownload WireDownloadOn(TTcpConnection& c, const std::string& session, int64_t key, const std::string& cond,
                            const std::string& have) {
    WireFileRequest(
        c, 2, SessionPrefix(session) + "[FileKey]" + std::to_string(key) + "[/FileKey][language]1[/language]" + cond);
    WireDownload out;
    out.code = c.ReadInt32BE() & 0xFF;
    // Any code but 10 ends the exchange before the ticks line; std::stoll throws if that line is
    // not a number.
    if (out.code != 10) return out;
    out.ticks = std::stoll(c.ReadLine());
    // The held prefix is cut down to a multiple of 16, and its last 8 bytes are sent as the check.
    // For example, 37 bytes give a = 32, with k built from bytes 24 to 31. Empty have sends 0 and
    // 0. The result keeps have up to the server's offset and appends the r new bytes.
    int64_t a = static_cast<int64_t>(have.size()) / 16 * 16;
    int64_t k = 0;
    if (a >= 8)
        for (int i = 7; i >= 0; --i) k = (k << 8) | static_cast<unsigned char>(have[static_cast<size_t>(a - 8 + i)]);
    c.WriteInt64BE(a);
    c.WriteInt64BE(k);
    out.offset = c.ReadInt64BE();
    int64_t r = c.ReadInt64BE();
    out.data = have.substr(0, static_cast<size_t>(out.offset)) + c.ReadExact(static_cast<size_t>(r));
    out.trailer = c.ReadInt32BE();
    return out;
}

WireVersion WireUploadVersion(const WireTarget& t, const std::string& session, int64_t key, const std::string& data,
                              int64_t mtimeTicks, const std::string& cond) {
    TTcpConnection c;
    WireOpenFile(c, t, 3,
                 SessionPrefix(session) + "[Key]" + std::to_string(key) + "[/Key][Size]" + std::to_string(data.size()) +
                     "[/Size][ModifyDate]" + std::to_string(mtimeTicks) + "[/ModifyDate][language]1[/language]" + cond);
    WireVersion out;
    out.first = c.ReadInt32BE() & 0xFF;
    // Only codes 3 and 29 go on. The server's two 64-bit values are read and ignored, and the new
    // version is always sent whole from offset 0.
    if (out.first != 3 && out.first != 29) return out;
    c.ReadInt64BE();
    c.ReadInt64BE();
    c.WriteInt64BE(0);
    c.WriteInt64BE(static_cast<int64_t>(data.size()));
    c.WriteAll(data);
    c.WriteInt32BE(65520);
    out.final = c.ReadInt32BE() & 0xFF;
    c.Close();
    return out;
}

WireHttp WireGet(const WireTarget& t, const std::string& pathAndQuery) {
    return WireRequest(t, "GET", pathAndQuery, "");
}

WireHttp WireRequest(const WireTarget& t, const std::string& method, const std::string& pathAndQuery,
                     const std::string& headers, const std::string& body) {
    TTcpConnection c;
    Open(c, t);
    std::string head = method + " " + pathAndQuery + " HTTP/1.1\r\nHost: " + t.host + ":" + std::to_string(t.port) +
                       "\r\n" + headers + "Connection: close\r\n";
    // Only POST gets a body, sent as a form with its length.
    if (method == "POST")
        head += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
    c.WriteAll(head + "\r\n" + (method == "POST" ? body : ""));
    WireHttp out;
    std::string status = c.ReadLine();
    // In "HTTP/1.1 200 OK", characters 9 to 11 hold the code; a shorter status line leaves status
    // at 0.
    if (status.size() >= 12) out.status = std::stoi(status.substr(9, 3));
    size_t length = 0;
    // Headers are read up to the empty line, and only Content-Length is used. A reply without it
    // yields an empty body.
    for (;;) {
        std::string h = c.ReadLine(8192);
        if (h.empty()) break;
        if (h.rfind("Content-Length:", 0) == 0) length = std::stoul(h.substr(15));
    }
    out.body = c.ReadExact(length);
    c.Close();
    return out;
}

namespace {
// The text between two marks, or empty.
std::string Between(const std::string& s, const std::string& from, const std::string& to) {
    // This uses the first occurrence of from and then the first to after it.
    auto a = s.find(from);
    if (a == std::string::npos) return {};
    a += from.size();
    auto b = s.find(to, a);
    return b == std::string::npos ? std::string() : s.substr(a, b - a);
}

std::string FormEncode(const std::string& v) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : v) {
        // Letters, digits, '-', '_' and '.' pass; every other byte, including each byte of a
        // multibyte UTF-8 character, becomes %XX. For example, "a b" becomes "a%20b".
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.') out += static_cast<char>(ch);
        else out += std::string("%") + hex[ch >> 4] + hex[ch & 15];
    }
    return out;
}
}  // namespace

WireQrPage WireOpenQrPage(const WireTarget& t, const std::string& acceptLanguage) {
    WireQrPage p;
    p.html = WireRequest(t, "GET", "/QRLogin?opr=page", "Accept-Language: " + acceptLanguage + "\r\n").body;
    p.link = Between(p.html, "<code id=\"link\">", "</code>");
    // The link appears in HTML with &amp;, which is turned back into & so that it works as a
    // request path.
    for (auto at = p.link.find("&amp;"); at != std::string::npos; at = p.link.find("&amp;")) p.link.replace(at, 5, "&");
    p.pollKey = Between(p.html, "var poll='", "'");
    p.svg = Between(p.html, "<div id=\"qr\" style=\"text-align:center\">", "</div>");
    return p;
}

WireHttp WireApproveQr(const WireTarget& t, const std::string& link, const std::string& name,
                       const std::string& password) {
    const auto path = link.find('/', link.find("://") + 3);
    return WireRequest(t, "POST", link.substr(path), "", "name=" + FormEncode(name) + "&ps=" + FormEncode(password));
}

std::string WirePollQr(const WireTarget& t, const std::string& pollKey) {
    return WireGet(t, "/QRLogin?opr=poll&p=" + pollKey).body;
}

std::string WireQrSignIn(const WireTarget& t, const std::string& name, const std::string& password) {
    WireQrPage p = WireOpenQrPage(t);
    if (p.link.empty()) return {};
    // The approval page is ignored; the poll result decides success.
    WireApproveQr(t, p.link, name, password);
    std::string r = WirePollQr(t, p.pollKey);
    // Only a reply that is not "wait", not "gone" and does not start with "E:" counts as the
    // token.
    return r == "wait" || r == "gone" || r.rfind("E:", 0) == 0 ? std::string() : r;
}

}  // namespace zt::test
