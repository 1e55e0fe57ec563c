// The web side on the same port: the small GET endpoints the client asks for and the pages the
// browser opens (home, preview, messages, QR sign-in, document properties).
#include "common/tagtext.h"
#include "server.h"
#include "srv_util.h"

#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <map>

namespace zt::srv {

namespace {

struct THttpReply {
    int status = 200;
    std::string type = "text/plain; charset=utf-8";
    std::string body;
};

THttpReply Text(std::string body) { return THttpReply{200, "text/plain; charset=utf-8", std::move(body)}; }
THttpReply Html(std::string body) { return THttpReply{200, "text/html; charset=utf-8", std::move(body)}; }
THttpReply NotFound() { return THttpReply{404, "text/plain; charset=utf-8", "not found"}; }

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

void PutBe32(std::string& s, uint32_t v) { PutU32(s, v); }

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
    const uint32_t w = 120, h = 40;
    std::string raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < w; ++x) {
            bool mark = x >= 8 && x < 32 && y >= 8 && y < 32;
            raw.push_back(static_cast<char>(mark ? 0xF0 : 0x1F));
            raw.push_back(static_cast<char>(mark ? 0xC0 : 0x5F));
            raw.push_back(static_cast<char>(mark ? 0x30 : 0xB0));
        }
    }
    uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
    std::string z(zlen, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    z.resize(zlen);
    std::string ihdr;
    PutBe32(ihdr, w);
    PutBe32(ihdr, h);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", z) + PngChunk("IEND", "");
}

// A light grey 64 x 64 watermark bitmap with a diagonal stripe (24-bit BMP).
std::string WatermarkBmp() {
    const int w = 64, h = 64, row = w * 3;
    std::string px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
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
    std::string b = "BM";
    le32(b, static_cast<uint32_t>(54 + px.size()));
    le32(b, 0);
    le32(b, 54);
    le32(b, 40);
    le32(b, w);
    le32(b, h);
    le16(b, 1);
    le16(b, 24);
    le32(b, 0);
    le32(b, static_cast<uint32_t>(row * h));
    le32(b, 2835);
    le32(b, 2835);
    le32(b, 0);
    le32(b, 0);
    return b + px;
}

std::string Page(const std::string& title, const std::string& body, const std::string& script = "") {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
           "</title><style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
           "td,th{border:1px solid #ccc;padding:4px 8px}</style>" +
           (script.empty() ? "" : "<script>" + script + "</script>") + "</head><body><h1>" + HtmlEscape(title) +
           "</h1>" + body + "</body></html>";
}

}  // namespace

void TZtServer::ServeHttp(TConnection& c, const std::string& requestLine) {
    // Headers are read and dropped; a request with too many or too long headers is closed.
    std::string h;
    for (int i = 0;; ++i) {
        if (i > 100 || !c.ReadLine(h, 8192)) return;
        if (h.empty()) break;
    }
    c.ClearDeadline();
    auto sp1 = requestLine.find(' ');
    auto sp2 = requestLine.find(' ', sp1 + 1);
    std::string method = requestLine.substr(0, sp1);
    std::string target = requestLine.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    auto qm = target.find('?');
    std::string path = UrlDecode(target.substr(0, qm));
    auto q = ParseQuery(qm == std::string::npos ? "" : target.substr(qm + 1));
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
            if (opr == "config") {
                rep = Text("1");
            } else if (opr == "url") {
                rep = Text("/QRLogin?opr=page");
            } else if (opr == "token") {
                auto u = store_.UserByLogin(arg("name"));
                if (!u || !store_.CheckPassword(u->id, arg("ps"))) rep = Text("E:Wrong user name or password");
                else if (u->disabled) rep = Text("E:" + CodeText(5, 1));
                else {
                    std::string tok = store_.NewSession(u->id);
                    store_.TouchLogin(u->id);
                    if (!tokenKey_.empty())
                        rep = Text(CipherEncrypt(
                            SignedTokenPlain(tokenKey_, u->id, tok, u->name,
                                             static_cast<int64_t>(std::time(nullptr)) + kSignedTokenLifetimeSeconds,
                                             RandomHex(16)),
                            1));
                    else
                        rep = Text(CipherEncrypt("[UserId2]" + std::to_string(u->id) + "[/UserId2][UserId]" + tok +
                                                     "[/UserId][UserName]" + u->name + "[/UserName]",
                                                 1));
                }
            } else if (opr == "page") {
                rep = Html(
                    Page("Scan to sign in",
                         "<p>Scan the code with the mobile app, or sign in here.</p>"
                         "<p>User <input id=\"name\" value=\"demo\"> Password <input id=\"ps\" type=\"password\" "
                         "value=\"demo\"> <button id=\"demoSignIn\" onclick=\"signIn()\">Sign in (demo)</button></p>"
                         "<form id=\"result\"></form>",
                         "function signIn(){var x=new XMLHttpRequest();x.open('GET','/QRLogin?opr=token&name='+"
                         "encodeURIComponent(document.getElementById('name').value)+'&ps='+encodeURIComponent("
                         "document.getElementById('ps').value),true);x.onload=function(){var i=document."
                         "createElement('input');i.type='hidden';i.name='usercode';i.value=x.responseText;"
                         "document.getElementById('result').appendChild(i);};x.send();}"));
            }
        } else if (lowerPath == "/tokencheck") {
            // "config": whether this server signs its identity tokens; "check": "1" for a token it
            // signed, still valid, of a live session of that user, and not checked before.
            if (arg("opr") == "config") {
                rep = Text(tokenKey_.empty() ? "0" : "1");
            } else if (arg("opr") == "check") {
                TSignedToken t;
                const int64_t now = static_cast<int64_t>(std::time(nullptr));
                bool ok = VerifySignedTokenPlain(tokenKey_, CipherDecrypt(arg("token"), 1), now, t);
                if (ok) {
                    auto u = store_.SessionUser(t.Session);
                    ok = u && u->id == t.UserId && u->name == t.UserName && !u->disabled;
                }
                rep = Text(ok && nonces_.Use(t.Nonce, t.ExpiryUnix, now) ? "1" : "0");
            }
        } else if (lowerPath == "/user" && arg("opr") == "sc") {
            rep = Text(store_.Setting("ScLevels", "0,公开,Public;1,内部,Internal;2,秘密,Secret;3,机密,Confidential"));
        } else if (lowerPath == "/linkx" && arg("opr") == "clientconfig") {
            rep = Text(store_.Setting("ClientConfig", "[VersionRemark]0[/VersionRemark]"));
        } else if (lowerPath == "/static/clientlogo2.png" || lowerPath == "/static/clientlogo_eng2.png") {
            rep = THttpReply{200, "image/png", LogoPng()};
        } else if (lowerPath == "/static/watermark.bmp") {
            rep = THttpReply{200, "image/bmp", WatermarkBmp()};
        } else if (lowerPath == "/folderadd" || lowerPath == "/folderrename") {
            auto u = tokenUser(arg("uid"));
            int64_t owner = I64Def(arg("ownerid"), 0);
            std::string name = Trim(arg("foldername"));
            if (!u) rep = Text("Invalid session");
            else if (!store_.CanAccess(*u, owner)) rep = Text(CodeText(13, 1));
            else if (name.empty() || name == "." || name == ".." ||
                     name.find_first_of("/\\:*?\"<>|") != std::string::npos)
                rep = Text("Invalid folder name");
            else if (lowerPath == "/folderadd") {
                int64_t father = I64Def(arg("fatherid"), 0);
                if (father <= 1) father = 0;
                if (!store_.FolderBelongs(owner, father)) rep = Text(CodeText(18, 1));
                else if (store_.FolderByName(owner, father, name)) rep = Text(CodeText(20, 1));
                else rep = Text(std::to_string(store_.AddFolder(owner, father, name, store_.NeedsApproval(father))));
            } else {
                auto f = store_.Folder(I64Def(arg("folderid"), 0));
                if (!f || f->owner != owner) rep = Text(CodeText(18, 1));
                else if (auto other = store_.FolderByName(owner, f->parent, name); other && other->id != f->id)
                    rep = Text(CodeText(20, 1));
                else {
                    store_.RenameFolder(f->id, name);
                    rep = Text("ok");
                }
            }
        } else if (lowerPath == "/modifypass" && arg("opr") == "clientmps") {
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
            auto u = store_.SessionUser(arg("uid"));
            auto d = store_.Doc(I64Def(arg("filekey"), 0));
            std::string rights;
            if (u && d && store_.CanAccess(*u, d->owner))
                for (int n : {1, 2, 3, 4, 5, 6, 33, 34, 35})
                    rights += "[" + std::to_string(n) + "]Y[/" + std::to_string(n) + "]";
            rep = Text(rights);
        } else if (lowerPath == "/arc/input2" && arg("opr") == "addfilekey") {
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
            if (!u || !d || !v || !store_.CanAccess(*u, d->owner)) rep = Html(Page("Preview", "<p>No privilege</p>"));
            else if (lowerPath == "/download") {
                std::string data;
                if (FILE* f = std::fopen(store_.BlobPath(*v).c_str(), "rb")) {
                    char buf[32768];
                    size_t n;
                    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && data.size() < (64u << 20))
                        data.append(buf, n);
                    std::fclose(f);
                }
                rep = THttpReply{200, "application/octet-stream", data};
            } else {
                std::string ext =
                    d->name.substr(d->name.rfind('.') == std::string::npos ? d->name.size() : d->name.rfind('.'));
                for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                std::string b = "<p>" + HtmlEscape(d->name) + ", " + std::to_string(v->size) + " bytes, " +
                                DTText(TicksToDT(v->mtimeTicks)) + "</p>";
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
            rep = Html(Page(
                "Document properties",
                "<form onsubmit=\"return false\">"
                "<p>Title <input type=\"text\" id=\"FilePrt1\" name=\"FilePrt1\"></p>"
                "<p>Author <input type=\"text\" id=\"FilePrt2\" name=\"FilePrt2\"></p>"
                "<p>Category <label><input type=\"radio\" name=\"FilePrt3\" id=\"FilePrt3\" value=\"Report\">Report"
                "</label> <label><input type=\"radio\" name=\"FilePrt3\" value=\"Contract\">Contract</label></p>"
                "<p>Keywords <label><input type=\"checkbox\" name=\"FilePrt4\" id=\"FilePrt4\" value=\"Draft\">Draft"
                "</label> <label><input type=\"checkbox\" name=\"FilePrt4\" value=\"Internal\">Internal</label> "
                "<label><input type=\"checkbox\" name=\"FilePrt4\" value=\"Final\">Final</label></p>"
                "<p id=\"prtMsg\" style=\"color:#c00\"></p>"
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
                "if(!t){document.getElementById('isOK').value='0';m.textContent='Title is required';return;}"
                "m.textContent='';document.getElementById('filePrt').value='[proid]1,2,3,4[/proid][1]'+t+'[/1][2]'+"
                "val('FilePrt2')+'[/2][3]'+chosen('3')+'[/3][4]'+chosen('4')+'[/4]';"
                "document.getElementById('isOK').value='1';}"));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ztserver: web request failed: %s\n", e.what());
        rep = THttpReply{500, "text/plain", "server error"};
    }
    std::string head = "HTTP/1.1 " + std::to_string(rep.status) + (rep.status == 200 ? " OK" : " Error") +
                       "\r\nContent-Type: " + rep.type + "\r\nContent-Length: " + std::to_string(rep.body.size()) +
                       "\r\nConnection: close\r\n\r\n";
    c.WriteAll(head);
    if (method != "HEAD") c.WriteAll(rep.body);
    c.Flush();
}

}  // namespace zt::srv
