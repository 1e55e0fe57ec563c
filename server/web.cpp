// The web side on the same port: the small GET endpoints the client asks for and the pages the
// browser opens (home, preview, messages, QR sign-in, document properties).
#include "common/tagtext.h"
#include "qr_approval.h"
#include "server.h"
#include "srv_util.h"

#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <map>

namespace zt::srv {

namespace {

// Each reply starts as a 200 plain-text answer; only the handlers that need it change the status,
// the type or the extra headers.
struct THttpReply {
    int status = 200;
    std::string type = "text/plain; charset=utf-8";
    std::string body;
    std::string headers;  // more header lines, each ending in CRLF
};

// These helpers always send status 200 with no extra headers. Errors meant for the client still go
// out as 200 with the error text in the body.
THttpReply Text(std::string body) { return THttpReply{200, "text/plain; charset=utf-8", std::move(body), ""}; }
THttpReply Html(std::string body) { return THttpReply{200, "text/html; charset=utf-8", std::move(body), ""}; }
THttpReply NotFound() { return THttpReply{404, "text/plain; charset=utf-8", "not found", ""}; }

// Pages and replies of a sign-in are never stored by a browser or a proxy, nor framed by another site.
THttpReply Private(THttpReply r) {
    // The lines are appended to whatever headers the reply already has. They end in CRLF, so the
    // head built at the end of ServeHttp can put them straight before "Connection: close".
    r.headers += "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\n";
    return r;
}

// Parts are split on "&". Each key is URL-decoded and then lower-cased, so lookups with lower-case
// names match any spelling. Values keep their case. When a key repeats, the first value wins. A
// part without "=" gets an empty value. For example, "A=1&a=2&b" gives {a: "1", b: ""}. The same
// parser reads form bodies.
std::map<std::string, std::string> ParseQuery(const std::string& q) {
    std::map<std::string, std::string> m;
    for (auto& kv : SplitAny(q, "&")) {
        auto eq = kv.find('=');
        std::string k = UrlDecode(kv.substr(0, eq));
        for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (!m.count(k)) m[k] = eq == std::string::npos ? "" : UrlDecode(kv.substr(eq + 1));
    }
    return m;
}

// PNG stores chunk lengths, CRCs and the IHDR sizes most significant byte first. This passes each
// value on to PutU32.
void PutBe32(std::string& s, uint32_t v) { PutU32(s, v); }

// A PNG chunk is its data length, its 4-byte type, the data, then a CRC over type and data only.
// For example, IEND with no data comes out as 12 bytes: a zero length, "IEND", and the CRC of
// "IEND".
std::string PngChunk(const char* type, const std::string& data) {
    std::string c;
    PutBe32(c, static_cast<uint32_t>(data.size()));
    std::string td = std::string(type, 4) + data;
    c += td;
    PutBe32(c,
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()))));
    return c;
}

// A small logo: a blue band with a lighter square, as an RGB PNG.
std::string LogoPng() {
    // The logo is 120 x 40 pixels. Each scanline holds 1 filter byte plus 3 bytes per pixel, so
    // the raw data is 40 * 361 = 14440 bytes before compression.
    const uint32_t w = 120, h = 40;
    std::string raw;
    for (uint32_t y = 0; y < h; ++y) {
        // Each scanline must start with its filter type. Zero means the row's bytes are stored
        // unfiltered.
        raw.push_back(0);
        for (uint32_t x = 0; x < w; ++x) {
            // The lighter square covers x and y from 8 to 31, which is 24 x 24 pixels near the
            // left end of the band.
            bool mark = x >= 8 && x < 32 && y >= 8 && y < 32;
            raw.push_back(static_cast<char>(mark ? 0xF0 : 0x1F));
            raw.push_back(static_cast<char>(mark ? 0xC0 : 0x5F));
            raw.push_back(static_cast<char>(mark ? 0x30 : 0xB0));
        }
    }
    // compressBound gives zlib's worst-case output size. compress then writes the real length back
    // into zlen, and the buffer is cut down to it.
    uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
    std::string z(zlen, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    z.resize(zlen);
    std::string ihdr;
    PutBe32(ihdr, w);
    PutBe32(ihdr, h);
    // The IHDR fields are width and height, then bit depth 8, colour type 2 (RGB with no alpha),
    // and zero for the compression, filter and interlace methods. These match the 3-byte pixels
    // written above.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    // The file is the fixed PNG signature, then the header chunk, the single compressed data chunk
    // and the end chunk, in the order PNG requires.
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", z) + PngChunk("IEND", "");
}

// A light grey 64 x 64 watermark bitmap with a diagonal stripe (24-bit BMP).
std::string WatermarkBmp() {
    // Each row is 64 * 3 = 192 bytes. That is already a multiple of 4, so the BMP rows need no
    // padding and the pixel data is exactly 12288 bytes.
    const int w = 64, h = 64, row = w * 3;
    std::string px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixels with |x - y| < 3 are darker. That makes a stripe 5 pixels wide along the main
            // diagonal. Grey needs the same value in all three colour bytes.
            char v = static_cast<char>(std::abs(x - y) < 3 ? 0xA0 : 0xF0);
            px += std::string(3, v);
        }
    auto le32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [](std::string& s, uint16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    };
    // The header is 14 bytes of file header plus 40 bytes of info header. That is the 54 used both
    // in the file size and as the offset of the pixel data.
    std::string b = "BM";
    le32(b, static_cast<uint32_t>(54 + px.size()));
    le32(b, 0);
    le32(b, 54);
    le32(b, 40);
    le32(b, w);
    // A positive height means rows run bottom-up. The stripe is symmetric about the diagonal, so
    // the picture does not depend on row order.
    le32(b, h);
    le16(b, 1);
    le16(b, 24);
    // Compression 0 stores the pixels uncompressed. The next field repeats the size of the pixel
    // data.
    le32(b, 0);
    le32(b, static_cast<uint32_t>(row * h));
    // These are the horizontal and vertical resolution fields. The two zeros after them say the
    // file has no palette and no important colours, as 24-bit pixels need none.
    le32(b, 2835);
    le32(b, 2835);
    le32(b, 0);
    le32(b, 0);
    return b + px;
}

// The pages look like the client's windows: the desktop's sans-serif fonts, the navy title strip,
// the light grey work area with white panels. Nothing is loaded from elsewhere.
constexpr const char* kPageStyle =
    "body{font-family:system-ui,'Noto Sans','Noto Sans CJK SC','WenQuanYi Zen Hei','DejaVu Sans',sans-serif;"
    "font-size:14px;margin:0;background:#f4f5f7;color:#1f2329}"
    "h1{margin:0;padding:9px 14px;background:#00266e;color:#fff;font-size:15px;font-weight:600}"
    "main{margin:12px;padding:12px 14px;background:#fff;border:1px solid #d8dbe2;border-radius:3px}"
    "p{margin:0 0 10px}table{border-collapse:collapse}td,th{border:1px solid #d8dbe2;padding:4px 8px}"
    "label{margin-right:10px}input[type=text],input[type=password]{font:inherit;padding:4px 6px;"
    "border:1px solid #b9bfca;border-radius:3px;min-width:12em}"
    "button,input[type=submit]{font:inherit;padding:4px 16px;color:#fff;background:#00266e;"
    "border:1px solid #00266e;border-radius:3px;cursor:pointer}button:hover{background:#1b3f86}"
    ".msg{color:#c00}.note{color:#5c6370}.row{margin:0 0 10px}.row span{display:inline-block;min-width:6em}"
    "code{word-break:break-all;user-select:all;font-size:12px}";

// The title is HTML-escaped both in the title element and in the heading. The body and script are
// inserted as they are, so callers escape any user text they put in them. Any lang other than 2
// marks the page as English.
std::string Page(const std::string& title, const std::string& body, const std::string& script = "", int lang = 1) {
    return std::string("<!DOCTYPE html><html lang=\"") + (lang == 2 ? "zh-CN" : "en") +
           "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<title>" +
           HtmlEscape(title) + "</title><style>" + kPageStyle + "</style>" +
           (script.empty() ? "" : "<script>" + script + "</script>") + "</head><body><h1>" + HtmlEscape(title) +
           "</h1><main>" + body + "</main></body></html>";
}

// A page's texts in English (lang 1) or Chinese (lang 2).
const char* L(int lang, const char* en, const char* zh) { return lang == 2 ? zh : en; }

// Text for a script literal inside a page: quotes, backslashes and "<" cannot end the literal or the script.
std::string JsText(std::string_view s) {
    // Example: the text a'b< becomes 'a\'b\x3c'. The quote gets a backslash, and "<" is written as
    // a hex escape, so the sequence "</script>" cannot appear in the output.
    std::string out = "'";
    for (char ch : s) {
        if (ch == '\'' || ch == '\\') out += '\\';
        if (ch == '<') out += "\\x3c";
        else out += ch;
    }
    return out + "'";
}

// The page the client shows: the QR code of the approval link, the link as text, and the script
// that asks with the poll key until the sign-in is approved, then adds the "usercode" input.
std::string QrSignInPage(int lang, const std::string& link, const std::string& pollKey) {
    // The lifetime is shown in whole minutes; the integer division drops any leftover seconds.
    const int minutes = static_cast<int>(kQrLifetimeSeconds / 60);
    // The approval link is shown both as a QR code and as escaped text, so a phone that cannot
    // scan can still open it. The result form starts empty and gets its hidden input only after
    // approval.
    std::string body =
        std::string("<p>") +
        L(lang, "Scan the code with your phone and approve this sign-in with your user name and password.",
          "请用手机扫描二维码，输入用户名和密码以批准本次登录。") +
        "</p><div id=\"qr\" style=\"text-align:center\">" + QrSvg(link, 5) + "</div><p class=\"note\">" +
        L(lang, "Or open this link in a browser:", "也可以在浏览器中打开此链接：") + "<br><code id=\"link\">" +
        HtmlEscape(link) + "</code></p><p class=\"note\">" +
        (lang == 2 ? "二维码 " + std::to_string(minutes) + " 分钟内有效，只能使用一次。"
                   : "The code is valid for " + std::to_string(minutes) + " minutes and works once.") +
        "</p><p id=\"state\">" + L(lang, "Waiting for approval…", "等待批准……") +
        "</p><p id=\"renew\" style=\"display:none\"><button id=\"newCode\" onclick=\"location.reload()\">" +
        L(lang, "New code", "刷新二维码") + "</button></p><form id=\"result\"></form>";
    // The script asks every 1.5 s while the reply is empty or "wait"; any status other than 200
    // counts as empty. It retries after 3 s on a network error. On "gone" it dims the code and
    // shows the button, which reloads the page and so opens a fresh link. Any other reply is taken
    // as the identity and placed in the hidden "usercode" input.
    std::string script = "var poll=" + JsText(pollKey) +
                         ";function say(t){document.getElementById('state').textContent=t;}" +
                         "function tick(){var x=new XMLHttpRequest();x.open('GET','/QRLogin?opr=poll&p='+poll,true);"
                         "x.onload=function(){var r=x.status==200?x.responseText:'';"
                         "if(r===''||r==='wait'){setTimeout(tick,1500);return;}"
                         "if(r==='gone'){say(" +
                         JsText(L(lang, "The code has expired.", "二维码已失效。")) +
                         ");document.getElementById('qr').style.opacity='0.15';"
                         "document.getElementById('renew').style.display='block';return;}"
                         "say(" +
                         JsText(L(lang, "Approved. Signing in…", "已批准，正在登录……")) +
                         ");var i=document.createElement('input');i.type='hidden';i.name='usercode';i.value=r;"
                         "document.getElementById('result').appendChild(i);};"
                         "x.onerror=function(){setTimeout(tick,3000);};x.send();}"
                         "window.addEventListener('load',tick);";
    return Page(L(lang, "Scan to sign in", "扫码登录"), body, script, lang);
}

// The page the approval link opens: a name and password form, or the outcome.
std::string QrApprovePage(int lang, const std::string& approveKey, const std::string& message, bool form) {
    // The message is inserted as markup, not escaped. Every caller passes an empty string or one
    // of the fixed L texts. It gets the red "msg" class only when the form is shown again, that is
    // when the user must retry.
    std::string body;
    if (!message.empty())
        body += "<p id=\"message\" class=\"" + std::string(form ? "msg" : "") + "\">" + message + "</p>";
    // The form posts back to the same approve link, with its key escaped and the "&" written as
    // "&amp;" inside the attribute. Autocomplete is off, so the browser does not offer saved
    // credentials on a shared phone.
    if (form)
        body += std::string("<p>") +
                L(lang, "Enter your user name and password to approve this sign-in on the client.",
                  "输入用户名和密码，批准客户端上的本次登录。") +
                "</p><form method=\"post\" action=\"/QRLogin?opr=approve&amp;k=" + HtmlEscape(approveKey) +
                "\" autocomplete=\"off\"><p class=\"row\"><label for=\"name\"><span>" + L(lang, "User name", "用户名") +
                "</span></label><input type=\"text\" id=\"name\" name=\"name\" autocapitalize=\"none\"></p>"
                "<p class=\"row\"><label for=\"ps\"><span>" +
                L(lang, "Password", "密码") +
                "</span></label><input type=\"password\" id=\"ps\" name=\"ps\"></p>"
                "<p><input type=\"submit\" id=\"approve\" value=\"" +
                L(lang, "Approve", "批准") + "\"></p></form>";
    return Page(L(lang, "Approve sign-in", "批准登录"), body, "", lang);
}

}  // namespace

// Each connection carries exactly one request: the reply always says "Connection: close". Every
// path and operation not handled below gets the 404 set up before the try block.
void TZtServer::ServeHttp(TConnection& c, const std::string& requestLine) {
    // The headers the pages use are kept; a request with too many or too long headers is closed.
    std::string h, hostHeader, acceptLanguage;
    int64_t contentLength = -1;
    // At most 101 header lines are read, each limited to 8192 bytes. The blank line ends the
    // headers, and lines without a colon are skipped. When a header repeats, the last value is
    // kept. A Content-Length that is not a number becomes -2, so a POST carrying one is refused
    // below like one without a length.
    for (int i = 0;; ++i) {
        if (i > 100 || !c.ReadLine(h, 8192)) return;
        if (h.empty()) break;
        auto colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::string name = h.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = Trim(h.substr(colon + 1));
        if (name == "host") hostHeader = value;
        else if (name == "accept-language") acceptLanguage = value;
        else if (name == "content-length") contentLength = I64Def(value, -2);
    }
    auto sp1 = requestLine.find(' ');
    auto sp2 = requestLine.find(' ', sp1 + 1);
    // The method is everything before the first space. The target is the text between the first
    // and second spaces, or up to the end of the line when there is no second space.
    std::string method = requestLine.substr(0, sp1);
    // A form post: its body is small (a name and a password) and read whole before the deadline ends.
    std::string form;
    if (method == "POST") {
        constexpr int64_t kMaxFormBody = 16384;
        // A POST without a usable length gets 411, and one longer than 16 KiB gets 413. Either way
        // nothing of the body is read and the connection ends.
        if (contentLength < 0 || contentLength > kMaxFormBody) {
            c.WriteAll(std::string("HTTP/1.1 ") + (contentLength < 0 ? "411" : "413") +
                       " Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            c.Flush();
            return;
        }
        form.resize(static_cast<size_t>(contentLength));
        // The body is read before the deadline is cleared, so a client that sends it too slowly is
        // cut off rather than holding the connection open.
        if (contentLength > 0 && !c.ReadExact(form.data(), form.size())) return;
    }
    c.ClearDeadline();
    std::string target = requestLine.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    auto qm = target.find('?');
    // The path is URL-decoded first and lower-cased below, so "/QRLogin", "/qrlogin" and their
    // encoded spellings all reach the same handler. For a GET the form is empty and every formArg
    // answers "".
    std::string path = UrlDecode(target.substr(0, qm));
    auto q = ParseQuery(qm == std::string::npos ? "" : target.substr(qm + 1));
    auto formFields = ParseQuery(form);
    auto formArg = [&](const char* k) {
        auto it = formFields.find(k);
        return it == formFields.end() ? std::string() : it->second;
    };
    const int lang = PageLanguage(acceptLanguage);
    auto arg = [&](const char* k) {
        auto it = q.find(k);
        return it == q.end() ? std::string() : it->second;
    };
    std::string lowerPath = path;
    for (auto& ch : lowerPath) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

    // The session behind a web token: "[R]..[/R][U]identity[/U][Dt]..[/Dt]" enciphered with kind 1; the
    // token must be from the last day (client and server clocks may differ by hours, not days).
    auto tokenUser = [&](const std::string& token) -> std::optional<TUser> {
        std::string plain = CipherDecrypt(token, 1);
        std::string sess = GetTagValue(plain, "U");
        auto dt = TextToDT(GetTagValue(plain, "Dt"));
        if (sess.empty() || !dt || std::abs(NowDT() - *dt) > 1.0) return std::nullopt;
        return store_.SessionUser(sess);
    };

    THttpReply rep = NotFound();
    try {
        if (lowerPath == "/qrlogin") {
            std::string opr = arg("opr");
            // The identity handed to the client's page once a sign-in is approved.
            auto issueToken = [&](const TUser& u) {
                // Each identity handed out opens a new session and updates the user's last login.
                // With a token key, the identity is a signed token that carries an expiry
                // kSignedTokenLifetimeSeconds ahead and a random nonce. Without one, it is the
                // tagged id, session and name. Both forms are enciphered with kind 1.
                std::string tok = store_.NewSession(u.id);
                store_.TouchLogin(u.id);
                if (!tokenKey_.empty())
                    return CipherEncrypt(
                        SignedTokenPlain(tokenKey_, u.id, tok, u.name,
                                         static_cast<int64_t>(std::time(nullptr)) + kSignedTokenLifetimeSeconds,
                                         RandomHex(16)),
                        1);
                return CipherEncrypt("[UserId2]" + std::to_string(u.id) + "[/UserId2][UserId]" + tok +
                                         "[/UserId][UserName]" + u.name + "[/UserName]",
                                     1);
            };
            if (opr == "config") {
                rep = Text("1");
            } else if (opr == "url") {
                rep = Text("/QRLogin?opr=page");
            } else if (opr == "page") {
                TQrLink link = qr_.Open();
                // The link the phone opens is absolute. Its scheme follows whether this connection
                // uses TLS, and its host comes from the Host header, or from the configured host
                // and port when the header is missing.
                std::string base = RequestBase(c.IsTls(), hostHeader, opt_.host + ":" + std::to_string(opt_.port));
                rep =
                    Private(Html(QrSignInPage(lang, base + "/QRLogin?opr=approve&k=" + link.ApproveKey, link.PollKey)));
            } else if (opr == "poll") {
                // A result that is neither Wait nor Gone carries the approving user. That user is
                // looked up again, so one disabled or removed since the approval gets the error
                // text instead of an identity.
                TQrPollResult r = qr_.Poll(arg("p"));
                if (r.State == TQrPollResult::Wait) rep = Text("wait");
                else if (r.State == TQrPollResult::Gone) rep = Text("gone");
                else if (auto u = store_.UserById(r.UserId); !u || u->disabled) rep = Text("E:" + CodeText(5, 1));
                else rep = Text(issueToken(*u));
                rep = Private(std::move(rep));
            } else if (opr == "approve") {
                const std::string key = arg("k");
                const char* gone = L(lang, "This link has expired or has been used.", "此链接已失效或已被使用。");
                // A plain GET only shows the form, and only while the key can still be approved.
                // It does not touch the attempt count.
                if (method != "POST") {
                    rep = qr_.CanApprove(key) ? Html(QrApprovePage(lang, key, "", true))
                                              : Html(QrApprovePage(lang, key, gone, false));
                } else if (formArg("ps").empty()) {
                    // An empty password is never checked against a user; it costs no attempt.
                    rep = qr_.CanApprove(key)
                              ? Html(QrApprovePage(lang, key, L(lang, "Enter the password.", "请输入密码。"), true))
                              : Html(QrApprovePage(lang, key, gone, false));
                } else {
                    // The check returns 0 for an unknown name, a wrong password or a disabled
                    // user, so all three look the same to the page. Approve decides from this id
                    // whether the attempt succeeded.
                    auto check = [&]() -> int64_t {
                        auto u = store_.UserWithPassword(formArg("name"), formArg("ps"));
                        return u && !u->disabled ? u->id : 0;
                    };
                    switch (qr_.Approve(key, check)) {
                        case TQrApproval::Approved:
                            rep = Html(QrApprovePage(
                                lang, key, L(lang, "Approved. You can return to the client.", "已批准，请回到客户端。"),
                                false));
                            break;
                        case TQrApproval::Wrong:
                            // After a wrong attempt the key is tested again. If it still works the
                            // form comes back; if not, the attempts have used up the link and only
                            // the outcome is shown.
                            rep =
                                qr_.CanApprove(key)
                                    ? Html(QrApprovePage(lang, key,
                                                         L(lang, "Wrong user name or password.", "用户名或密码错误。"),
                                                         true))
                                    : Html(QrApprovePage(lang, key,
                                                         L(lang, "Too many wrong attempts: this link no longer works.",
                                                           "错误次数过多，此链接已失效。"),
                                                         false));
                            break;
                        case TQrApproval::Gone: rep = Html(QrApprovePage(lang, key, gone, false)); break;
                    }
                }
                // Every answer of the approve step, whether form, outcome or error, gets the
                // no-store and no-framing headers.
                rep = Private(std::move(rep));
            }
        } else if (lowerPath == "/tokencheck") {
            // "config": whether this server signs its identity tokens; "check": "1" for a token it
            // signed, still valid, of a live session of that user, and not checked before.
            if (arg("opr") == "config") {
                rep = Text(tokenKey_.empty() ? "0" : "1");
            } else if (arg("opr") == "check") {
                TSignedToken t;
                const int64_t now = static_cast<int64_t>(std::time(nullptr));
                // The token is deciphered with kind 1 and its signature and expiry are checked
                // against this server's key and the current Unix time.
                bool ok = VerifySignedTokenPlain(tokenKey_, CipherDecrypt(arg("token"), 1), now, t);
                if (ok) {
                    auto u = store_.SessionUser(t.Session);
                    // The session must still exist and belong to the user named in the token, with
                    // the same id and name, and the user must not be disabled. A rename or a
                    // closed session therefore makes the token fail.
                    ok = u && u->id == t.UserId && u->name == t.UserName && !u->disabled;
                }
                // The nonce is used up only when every other check passed, and only then. A failed
                // check leaves the token usable, while a second successful check of the same token
                // answers "0".
                rep = Text(ok && nonces_.Use(t.Nonce, t.ExpiryUnix, now) ? "1" : "0");
            }
        } else if (lowerPath == "/user" && arg("opr") == "sc") {
            // Stored settings take precedence. The default is a list of security levels separated
            // by semicolons, each entry a number, a Chinese name and an English name.
            rep = Text(store_.Setting("ScLevels", "0,公开,Public;1,内部,Internal;2,秘密,Secret;3,机密,Confidential"));
        } else if (lowerPath == "/linkx" && arg("opr") == "clientconfig") {
            rep = Text(store_.Setting("ClientConfig", "[VersionRemark]0[/VersionRemark]"));
        } else if (lowerPath == "/static/clientlogo2.png" || lowerPath == "/static/clientlogo_eng2.png") {
            rep = THttpReply{200, "image/png", LogoPng(), ""};
        } else if (lowerPath == "/static/watermark.bmp") {
            rep = THttpReply{200, "image/bmp", WatermarkBmp(), ""};
        } else if (lowerPath == "/folderadd" || lowerPath == "/folderrename") {
            auto u = tokenUser(arg("uid"));
            int64_t owner = I64Def(arg("ownerid"), 0);
            std::string name = Trim(arg("foldername"));
            // The checks run in order: session, access to the owner's space, then the name. The
            // name is trimmed first. It must not be empty, "." or "..", and must not contain a
            // path separator or any of the characters refused in file names.
            if (!u) rep = Text("Invalid session");
            else if (!store_.CanAccess(*u, owner)) rep = Text(CodeText(13, 1));
            else if (name.empty() || name == "." || name == ".." ||
                     name.find_first_of("/\\:*?\"<>|") != std::string::npos)
                rep = Text("Invalid folder name");
            else if (lowerPath == "/folderadd") {
                int64_t father = I64Def(arg("fatherid"), 0);
                // Parent ids of 0 and 1, and negative ones, all mean the owner's top level.
                if (father <= 1) father = 0;
                if (!store_.FolderBelongs(owner, father)) rep = Text(CodeText(18, 1));
                else if (store_.FolderByName(owner, father, name)) rep = Text(CodeText(20, 1));
                else rep = Text(std::to_string(store_.AddFolder(owner, father, name, store_.NeedsApproval(father))));
            } else {
                auto f = store_.Folder(I64Def(arg("folderid"), 0));
                // The folder must belong to the owner given in the request. A folder of another
                // space is refused even if the user could access that space.
                if (!f || f->owner != owner) rep = Text(CodeText(18, 1));
                else if (auto other = store_.FolderByName(owner, f->parent, name); other && other->id != f->id)
                    rep = Text(CodeText(20, 1));
                else {
                    store_.RenameFolder(f->id, name);
                    rep = Text("ok");
                }
            }
        } else if (lowerPath == "/modifypass" && arg("opr") == "clientmps") {
            // The "ps" argument, deciphered with kind 1, carries the old and new passwords as
            // OldPs and NewPs tags. The old password is checked before the new one is looked at,
            // so a wrong old password is reported even when the new one is empty.
            std::string plain = CipherDecrypt(arg("ps"), 1);
            auto u = store_.UserById(I64Def(arg("userid"), 0));
            std::string oldPs = GetTagValue(plain, "OldPs", false), newPs = GetTagValue(plain, "NewPs", false);
            if (!u || !store_.CheckPassword(u->id, oldPs)) rep = Text("Wrong password");
            else if (newPs.empty()) rep = Text("The new password is empty");
            else {
                store_.SetPassword(u->id, newPs);
                rep = Text("ok");
            }
        } else if (lowerPath == "/getpower") {
            // This handler takes the raw session token, not the enciphered web token. A user with
            // access to the document's owner gets every right code in the fixed list marked Y.
            // Otherwise the reply is an empty string.
            auto u = store_.SessionUser(arg("uid"));
            auto d = store_.Doc(I64Def(arg("filekey"), 0));
            std::string rights;
            if (u && d && store_.CanAccess(*u, d->owner))
                for (int n : {1, 2, 3, 4, 5, 6, 33, 34, 35})
                    rights += "[" + std::to_string(n) + "]Y[/" + std::to_string(n) + "]";
            rep = Text(rights);
        } else if (lowerPath == "/arc/input2" && arg("opr") == "addfilekey") {
            // The link is deciphered with kind 3 and names the document, the user and the archive
            // id. Only the log row is written, and like every Log call it may reach the database
            // on the next tick rather than at once.
            std::string plain = CipherDecrypt(arg("sn"), 3);
            auto d = store_.Doc(I64Def(GetTagValue(plain, "filekey"), 0));
            auto u = store_.UserById(I64Def(GetTagValue(plain, "uid"), 0));
            if (!d || !u || !store_.CanAccess(*u, d->owner)) rep = Text("E:invalid archive link");
            else {
                store_.Log(u->id, d->key, "archive " + GetTagValue(plain, "arcid"));
                rep = Text("ok");
            }
        } else if (lowerPath == "/index") {
            auto u = tokenUser(arg("sn"));
            if (!u) rep = Html(Page("ztserver", "<p>Please sign in with the client.</p>"));
            else {
                std::string b = "<p>Welcome, " + HtmlEscape(u->name) + ".</p><ul>";
                // The home page lists the user's own space and each group GroupsOf returns, each
                // with its top-level folders only (parent 0). All names are escaped.
                std::vector<int64_t> owners{u->id};
                for (auto g : store_.GroupsOf(u->id)) owners.push_back(g);
                for (auto o : owners) {
                    b += "<li>" + HtmlEscape(store_.OwnerName(o)) + "<ul>";
                    for (auto& f : store_.SubFolders(o, 0)) b += "<li>" + HtmlEscape(f.name) + "</li>";
                    b += "</ul></li>";
                }
                rep = Html(Page("Documents", b + "</ul>"));
            }
        } else if (lowerPath == "/previewopen" || lowerPath == "/download") {
            auto u = tokenUser(arg("uid"));
            auto d = store_.Doc(I64Def(arg("filekey"), 0));
            auto v = d ? store_.Version(d->key) : std::nullopt;
            // A bad token, a missing document, a document without a current version and a space
            // the user cannot access all give the same page, so the reply does not tell them
            // apart.
            if (!u || !d || !v || !store_.CanAccess(*u, d->owner)) rep = Html(Page("Preview", "<p>No privilege</p>"));
            else if (lowerPath == "/download") {
                std::string data;
                if (FILE* f = std::fopen(store_.BlobPath(*v).c_str(), "rb")) {
                    char buf[32768];
                    size_t n;
                    // The blob is read in 32 KiB pieces, and reading stops once 64 MiB have been
                    // gathered. A blob that cannot be opened gives a 200 reply with an empty body.
                    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && data.size() < (64u << 20))
                        data.append(buf, n);
                    std::fclose(f);
                }
                rep = THttpReply{200, "application/octet-stream", data, ""};
            } else {
                // The extension runs from the last dot and is lower-cased, so "Plan.v2.TXT" gives
                // ".txt". A name without a dot gives an empty extension, and no content is shown
                // inline.
                std::string ext =
                    d->name.substr(d->name.rfind('.') == std::string::npos ? d->name.size() : d->name.rfind('.'));
                for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                std::string b = "<p>" + HtmlEscape(d->name) + ", " + std::to_string(v->size) + " bytes, " +
                                DTText(TicksToDT(v->mtimeTicks)) + "</p>";
                // Only these four text types under 1 MiB are shown in the page, escaped inside a
                // pre element. Every other file shows just its name, size and date.
                if ((ext == ".txt" || ext == ".csv" || ext == ".xml" || ext == ".md") && v->size < (1 << 20)) {
                    std::string data;
                    if (FILE* f = std::fopen(store_.BlobPath(*v).c_str(), "rb")) {
                        char buf[32768];
                        size_t n;
                        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
                        std::fclose(f);
                    }
                    b += "<pre id=\"content\">" + HtmlEscape(data) + "</pre>";
                }
                // The download link repeats the token the preview was opened with, so the download
                // passes the same checks.
                b += "<p><a href=\"/download?filekey=" + std::to_string(d->key) + "&uid=" + arg("uid") +
                     "\">Download</a></p>";
                rep = Html(Page("Preview", b));
            }
        } else if (lowerPath == "/doc") {
            rep = Html(Page("Messages", "<p>Your messages are shown in the client when they arrive.</p>"));
        } else if (lowerPath == "/getprthtm") {
            // The document-property page. The client fills it through hidden inputs "h_FilePrt" + id
            // and fillProperty(); checkFilePrt() leaves "isOK" and the property text in "filePrt".
            // A radio or check-box field carries its choices joined by "*#*#" in its hidden input.
            auto t = [&](const char* en, const char* zh) { return std::string(L(lang, en, zh)); };
            // The page's checkFilePrt builds tagged property text. For example, the title "Q3", an
            // empty author, Report, and Draft with Final give
            // [proid]1,2,3,4[/proid][1]Q3[/1][2][/2][3]Report[/3][4]Draft,Final[/4]. Check-box
            // choices are joined with commas, and a missing title leaves "isOK" at 0 with the
            // message shown.
            rep = Html(Page(
                t("Document properties", "文档属性"),
                "<form onsubmit=\"return false\">"
                "<p class=\"row\"><label for=\"FilePrt1\"><span>" +
                    t("Title", "标题") +
                    "</span></label><input type=\"text\" id=\"FilePrt1\" name=\"FilePrt1\"></p>"
                    "<p class=\"row\"><label for=\"FilePrt2\"><span>" +
                    t("Author", "作者") +
                    "</span></label><input type=\"text\" id=\"FilePrt2\" name=\"FilePrt2\"></p>"
                    "<p class=\"row\"><span>" +
                    t("Category", "类别") +
                    "</span> <label><input type=\"radio\" name=\"FilePrt3\" id=\"FilePrt3\" value=\"Report\">" +
                    t("Report", "报告") + "</label><label><input type=\"radio\" name=\"FilePrt3\" value=\"Contract\">" +
                    t("Contract", "合同") + "</label></p><p class=\"row\"><span>" + t("Keywords", "关键词") +
                    "</span> <label><input type=\"checkbox\" name=\"FilePrt4\" id=\"FilePrt4\" value=\"Draft\">" +
                    t("Draft", "草稿") +
                    "</label><label><input type=\"checkbox\" name=\"FilePrt4\" value=\"Internal\">" +
                    t("Internal", "内部") +
                    "</label><label><input type=\"checkbox\" name=\"FilePrt4\" value=\"Final\">" + t("Final", "定稿") +
                    "</label></p>"
                    "<p id=\"prtMsg\" class=\"msg\"></p>"
                    "<input type=\"hidden\" id=\"isOK\" value=\"0\"><input type=\"hidden\" id=\"filePrt\" value=\"\">"
                    "</form>",
                "function val(id){var e=document.getElementById(id);return e?e.value:'';}"
                "function choices(n){var h=document.getElementById('h_FilePrt'+n);if(!h)return;"
                "var want=h.value.split('*#*#');var l=document.getElementsByName('FilePrt'+n);"
                "for(var i=0;i<l.length;i++)l[i].checked=want.indexOf(l[i].value)>=0;}"
                "function chosen(n){var c=[];var l=document.getElementsByName('FilePrt'+n);"
                "for(var i=0;i<l.length;i++)if(l[i].checked)c.push(l[i].value);return c.join(',');}"
                "function fillProperty(){['1','2'].forEach(function(n){var h=document.getElementById('h_FilePrt'+n);"
                "if(h)document.getElementById('FilePrt'+n).value=h.value;});choices('3');choices('4');}"
                "function checkFilePrt(){var t=val('FilePrt1');var m=document.getElementById('prtMsg');"
                "if(!t){document.getElementById('isOK').value='0';m.textContent=" +
                    JsText(t("Title is required", "标题不能为空")) +
                    ";return;}"
                    "m.textContent='';document.getElementById('filePrt').value='[proid]1,2,3,4[/proid][1]'+t+'[/1][2]'+"
                    "val('FilePrt2')+'[/2][3]'+chosen('3')+'[/3][4]'+chosen('4')+'[/4]';"
                    "document.getElementById('isOK').value='1';}",
                lang));
        }
    } catch (const std::exception& e) {
        // Any exception from the store or a handler is written to stderr and turns into a 500
        // reply. The connection still gets a complete answer.
        std::fprintf(stderr, "ztserver: web request failed: %s\n", e.what());
        rep = THttpReply{500, "text/plain", "server error", ""};
    }
    // Any status other than 200 is labelled "Error". Content-Length always gives the body size,
    // even for HEAD, and the handler's extra headers come just before "Connection: close".
    std::string head = "HTTP/1.1 " + std::to_string(rep.status) + (rep.status == 200 ? " OK" : " Error") +
                       "\r\nContent-Type: " + rep.type + "\r\nContent-Length: " + std::to_string(rep.body.size()) +
                       "\r\n" + rep.headers + "Connection: close\r\n\r\n";
    c.WriteAll(head);
    // A HEAD request gets the same head as a GET but no body.
    if (method != "HEAD") c.WriteAll(rep.body);
    c.Flush();
}

}  // namespace zt::srv
