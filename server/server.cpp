/*
 * Serves the document server's connections: Serve reads the identifier line and sends the
 * connection to the framed, file-channel or HTTP handling. ServeFramed reads one request frame,
 * gets a reply from Command and writes it back as one frame. Command looks up the session from the
 * EncryptCode tag, answers first the commands that need no session, and then those that do, from
 * the store. Start must succeed (store opened, optional demo data, token key, TLS context,
 * listener bound) before Run; Run and Stop forward to the listener.
 */
#include "server.h"

#include "common/tagtext.h"
#include "common/unicode.h"
#include "common/vocabulary.h"
#include "protocol/frame.h"
#include "protocol/result_codes.h"
#include "srv_util.h"

#include <pugixml.hpp>

#include <cstdio>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace zt::srv {

namespace {

// A missing, unparsable or other language value gives 1; only 2 is kept.
int LangOf(const std::string& body) {
    auto l = I64Def(GetTagValue(body, "language"), 1);
    return l == 2 ? 2 : 1;
}

std::string Num(int64_t v) { return std::to_string(v); }

// One file line of the batch download list, appended to the reply being built.
void AppendListLine(std::string& out, int64_t key, int64_t folder, const std::string& when, int64_t size,
                    const std::string& path, const std::string& name, bool deleted) {
    // Key 7 in folder 3 with path "Docs/" and name "a.txt" gives
    // "[K]7[/K][Fd]3[/Fd][Dt]…[/Dt][Sz]…[/Sz][P]Docs/a.txt[/P][D]False[/D]" and CRLF. The path
    // must already end in "/", as folderPathText's does.
    out += "[K]";
    out += Num(key);
    out += "[/K][Fd]";
    out += Num(folder);
    out += "[/Fd][Dt]";
    out += when;
    out += "[/Dt][Sz]";
    out += Num(size);
    out += "[/Sz][P]";
    out += path;
    out += name;
    out += deleted ? "[/P][D]True[/D]\r\n" : "[/P][D]False[/D]\r\n";
}

std::string XmlText(const pugi::xml_document& doc) {
    std::ostringstream os;
    // Raw output without a declaration, so the reply body is the bare element text.
    doc.save(os, "", pugi::format_raw | pugi::format_no_declaration);
    return os.str();
}

}  // namespace

std::string CodeText(int code, int language) {
    // Any language other than HSL_CN gets English text; the code is narrowed to 8 bits, and a code
    // with no text falls back to RC_Unknown's text.
    const int lang = language == HSL_CN ? HSL_CN : HSL_ENG;
    std::string text = ResultCodeText(static_cast<uint8_t>(code), lang);
    return text.empty() ? ResultCodeText(RC_Unknown, lang) : text;
}

TZtServer::TZtServer(TServerOptions opt) : opt_(std::move(opt)) {}

TZtServer::~TZtServer() {
    // The listener, which holds the TLS context pointer, is destroyed before the context is freed.
    listener_.reset();
    if (tls_) SSL_CTX_free(tls_);
}

// Each step returns -1 with error set by the step that failed, and the order matters: demo seeding
// needs the opened store, and the token key and the TLS directory live under dataDir. The result
// is whatever Open returns: the bound port or -1.
int TZtServer::Start(std::string& error) {
    if (!store_.Open(opt_.dataDir, error)) return -1;
    if (opt_.demo) {
        try {
            SeedDemo(store_);
        } catch (const std::exception& e) {
            error = std::string("demo seed failed: ") + e.what();
            return -1;
        }
    }
    if (opt_.signedTokens) {
        tokenKey_ = LoadOrCreateTokenKey(opt_.dataDir);
        // An empty key means it could not be read or created, and startup stops.
        if (tokenKey_.empty()) {
            error = "cannot read or create the token key in " + opt_.dataDir;
            return -1;
        }
    }
    if (opt_.tls) {
        tls_ = MakeServerTlsContext(opt_.certFile, opt_.keyFile, opt_.dataDir + "/tls", error);
        if (!tls_) return -1;
    }
    // Only these fields come from the server options; queueLimit, idleLimit and headTimeoutMs keep
    // the TListenOptions defaults.
    TListenOptions lo;
    lo.host = opt_.host;
    lo.port = opt_.port;
    lo.threads = opt_.threads;
    lo.readTimeoutMs = opt_.readTimeoutMs;
    lo.keepMs = opt_.keepMs;
    listener_ = std::make_unique<TListener>(lo, tls_, [this](TConnection& c) { Serve(c); });
    int port = listener_->Open(error);
    return port;
}

void TZtServer::Run() {
    if (listener_) listener_->Run();
}

void TZtServer::Stop() {
    if (listener_) listener_->Stop();
}

int TZtServer::WakeFd() const { return listener_ ? listener_->WakeFd() : -1; }

void TZtServer::Serve(TConnection& c) {
    // The request scope lives for the whole handling of this connection, including whichever
    // protocol handler runs.
    TDbRequestScope request;
    std::string line;
    // A line longer than kMaxIdLine, a timeout or a close ends the connection silently.
    if (!c.ReadLine(line, kMaxIdLine)) return;
    if (line == "RIZOV /TCP/1.0") {
        ServeFramed(c);
    } else if (line == "RIZOV_FILE /TCP/1.0") {
        ServeFile(c);
    } else if (line.rfind("GET ", 0) == 0 || line.rfind("HEAD ", 0) == 0 || line.rfind("POST ", 0) == 0) {
        // The HTTP handler gets the line already read, since it is the HTTP request line.
        ServeHttp(c, line);
    }
    // Anything else is not ours: the connection is closed without an answer.
}

namespace {
// Reads frame bytes from a server connection for the shared frame reader.
class TConnReader : public TByteReader {
public:
    explicit TConnReader(TConnection& c) : c_(c) {}
    // Turns the connection's false-on-failure read into the frame reader's throwing interface;
    // ServeFramed catches the resulting transfer error.
    void ReadExact(void* data, size_t size) override {
        if (!c_.ReadExact(data, size)) throw TTransferError(TTransferErrorKind::ConnectionClosed, "closed");
    }

private:
    TConnection& c_;
};
}  // namespace

void TZtServer::ServeFramed(TConnection& c) {
    TFrame frame;
    try {
        TConnReader reader(c);
        frame = ReadFrame(reader, kMaxRequestBody);
    } catch (const TTransferError&) {
        return;  // malformed, oversized, truncated or too slow: closed without an answer
    }
    // From here on only the per-read timeout applies; the head deadline covered just the frame.
    c.ClearDeadline();
    TReply rep;
    int cmd = frame.Head.TranType;
    if (!frame.EndMarkOk()) {
        // A frame with a bad end mark still gets an error reply rather than a closed connection.
        rep = TReply{'E', kMsgBadEndMark, 0};
    } else {
        try {
            rep = Command(cmd, frame.Head.FreeInt, frame.Head.FreeInt2, BodyToText(frame.Body));
        } catch (const std::exception& e) {
            // Any exception from a command is logged with its number and becomes a generic error
            // reply, so the client still gets an answer.
            std::fprintf(stderr, "ztserver: command %d failed: %s\n", cmd, e.what());
            rep = TReply{'E', "Server error", 0};
        }
    }
    THeadInfo head;
    head.Version = 2;
    // The reply's type letter travels in TranType and its integer in FreeInt.
    head.TranType = static_cast<uint8_t>(rep.type);
    head.FreeInt = rep.freeInt;
    // Encoded and sent in pieces: a large list reply is held once, as the text built.
    const auto sink = [&c](const char* p, size_t n) { c.WriteAll(p, n); };
    // The body is used only when there are no pieces; otherwise the pieces are passed as views
    // into rep, which outlives the write.
    if (rep.pieces.empty()) WriteTextFrame(head, rep.body, sink);
    else WriteTextFrame(head, std::vector<std::string_view>(rep.pieces.begin(), rep.pieces.end()), sink);
    c.Flush();
}

// The session is looked up before the first switch, even for commands that do not need one.
// Commands not handled there fall through to the session check, where each gets a reply in its own
// expected shape.
TZtServer::TReply TZtServer::Command(int cmd, int32_t fi, int32_t fi2, const std::string& body) {
    const int lang = LangOf(body);
    auto user = store_.SessionUser(GetTagValue(body, "EncryptCode"));
    const std::string noSession = lang == 2 ? "会话无效，请重新登录" : "Invalid session, please sign in again";
    // codeReply sends a numeric code as text with type 'P'; msgReply sends a message with type
    // 'E'.
    auto codeReply = [](int code) { return TReply{'P', Num(code), 0}; };
    auto msgReply = [](const std::string& m) { return TReply{'E', m, 0}; };
    // A missing or non-numeric tag gives 0.
    auto key = [&](const char* tag) { return I64Def(GetTagValue(body, tag), 0); };

    switch (cmd) {
        case CMD_IpTest:  // reachability test
            return {'P', "", 0};
        case CMD_GetServerStatus:  // status
            return {'P', "[Status]1[/Status]", 0};
        case CMD_GetMsgSpace: return {'P', "[Space]" + store_.Setting("MsgSpace", "60") + "[/Space]", 0};
        case CMD_Login: {
            std::string name = GetTagValue(body, "Name");
            std::string pw = GetTagValue(body, "PassWord", false);
            auto u = store_.UserWithPassword(name, pw);
            // A wrong name or password gives 'R'; the disabled flag is checked only after the
            // password matched. On success the reply carries the session token in UserId and the
            // numeric id in UserId2.
            if (!u) return {'R', lang == 2 ? "用户名或密码错误" : "Wrong user name or password", 0};
            if (u->disabled) return {'X', CodeText(RC_UserDisabled, lang), 0};
            store_.TouchLogin(u->id);
            std::string token = store_.NewSession(u->id);
            store_.Log(u->id, 0, "login");
            return {'V',
                    "[UserName]" + u->name + "[/UserName][UserId]" + token + "[/UserId][UserId2]" + Num(u->id) +
                        "[/UserId2]",
                    0};
        }
        case CMD_GetFileType: {
            std::string types = store_.Setting("FileTypes", "42");
            auto list = SplitAny(types, ",");
            // With types "doc,pdf" this gives
            // "[Count]2[/Count][Type0]doc[/Type0][Type1]pdf[/Type1]". FreeInt carries
            // MaxFileSizeMB, or 200 when that setting is missing or not a number.
            std::string b = "[Count]" + Num(static_cast<int64_t>(list.size())) + "[/Count]";
            for (size_t i = 0; i < list.size(); ++i)
                b += "[Type" + Num(static_cast<int64_t>(i)) + "]" + list[i] + "[/Type" + Num(static_cast<int64_t>(i)) +
                     "]";
            return {'P', b, static_cast<int32_t>(I64Def(store_.Setting("MaxFileSizeMB", "200"), 200))};
        }
        case CMD_GetUploadLimit:
            return {'P',
                    "[UploadLimitB]" + store_.Setting("UploadLimitB", "0") + "[/UploadLimitB][UploadLimitT]" +
                        store_.Setting("UploadLimitT", "0") + "[/UploadLimitT]",
                    0};
        case CMD_GetServerFileNum: {  // number of documents of a group
            int64_t g = key("GroupID");
            // Counts the group's documents that are not deleted; this command runs without a
            // session.
            auto r = store_.Db().One("SELECT COUNT(*) FROM docs WHERE owner=? AND deleted=0", {g});
            return {'P', Num(r ? r->Int(0) : 0), 0};
        }
        case CMD_RefreshFolder:  // refresh a folder: nothing is cached here
            return {'P', "1", 0};
        default: break;
    }

    // Everything below needs a session.
    if (!user) {
        // Without a session, each command gets a failure in the shape of its normal answer: list
        // text, a code, an id of "0", or else a message.
        switch (cmd) {
            case CMD_GetFolderFilesText: return {'P', "no power", 0};
            case CMD_LockFile:
            case CMD_UnLockFile:
            case CMD_DeleteFolder:
            case CMD_DeleteFile:
            case CMD_IsInWriteAudit: return codeReply(RC_BadUser);
            case CMD_CanDownloadFile: return codeReply(RC_BadUser);
            case CMD_GetUserSpecificFolderID:
            case CMD_CreateFolder: return {'E', "0", 0};
            default: return msgReply(noSession);
        }
    }
    const TUser& me = *user;

    // Shared checks for commands on one document.
    auto docFor = [&](int64_t k, int& code) -> std::optional<TDoc> {
        auto d = store_.Doc(k);
        if (!d) {
            code = RC_FileGone;
            return std::nullopt;
        }
        if (!store_.CanAccess(me, d->owner)) {
            code = RC_NoPrivilege;
            return std::nullopt;
        }
        code = 0;
        return d;
    };
    // Each folder in the chain contributes its name and "/": a chain A, B gives "A/B/", and an
    // empty chain gives "".
    auto folderPathText = [&](int64_t folder) {
        std::string p;
        for (auto& f : store_.FolderChain(folder)) p += f.name + "/";
        return p;
    };

    switch (cmd) {
        case CMD_GetUserMsg: {
            std::string m = store_.TakeMessage(me.id);
            if (m.empty()) return {'N', "", 0};
            return {'P', m, 0};
        }
        case CMD_GetOrgStructure: {
            pugi::xml_document doc;
            auto rootEl = doc.append_child("Org");
            auto groups = store_.Groups();
            auto users = store_.Users();
            // Writes a group's Name and Id, then a Members list and then a Childs list holding one
            // GroupItem per group whose parent is this one. Skipping sub.id == g.id keeps a group
            // marked as its own parent from recursing into itself.
            std::function<void(pugi::xml_node, const TGroup&)> unit = [&](pugi::xml_node el, const TGroup& g) {
                el.append_attribute("Name") = g.name.c_str();
                el.append_attribute("Id") = static_cast<long long>(g.id);
                auto mem = store_.MembersOf(g.id);
                if (!mem.empty()) {
                    auto ms = el.append_child("Members");
                    for (auto id : mem) {
                        // Each member id is matched by scanning all users, so a member id with no
                        // user writes nothing.
                        for (auto& u : users) {
                            if (u.id != id) continue;
                            auto m = ms.append_child("Member");
                            m.append_attribute("Id") = static_cast<long long>(u.id);
                            m.append_attribute("Name") = u.name.c_str();
                            m.append_attribute("Email") = u.email.c_str();
                            m.append_attribute("CoreId") = u.coreId.c_str();
                            m.append_attribute("BindingIp") = "";
                            m.append_attribute("Port") = "";
                            m.append_attribute("LasterLoginTm") =
                                (u.lastLogin > 0 ? DTText(u.lastLogin) : std::string()).c_str();
                        }
                    }
                }
                bool any = false;
                pugi::xml_node childs;
                for (auto& sub : groups) {
                    if (sub.parent != g.id || sub.id == g.id) continue;
                    // Childs is created only at the first subgroup, so a group without subgroups
                    // has no Childs element.
                    if (!any) childs = el.append_child("Childs");
                    any = true;
                    unit(childs.append_child("GroupItem"), sub);
                }
            };
            // The root unit is the first top-level group (the organisation); other top-level groups
            // are shown below it.
            TGroup root{0, 0, "Organisation"};
            std::vector<TGroup> tops;
            for (auto& g : groups)
                if (g.parent == 0) tops.push_back(g);
            // With no top-level groups, the placeholder root with id 0 is written instead.
            if (!tops.empty()) root = tops.front();
            auto gi = rootEl.append_child("GroupItem");
            unit(gi, root);
            for (size_t i = 1; i < tops.size(); ++i) {
                // The other top-level groups go under the root's Childs, which is created here
                // when the root had no subgroups of its own.
                auto ch = gi.child("Childs");
                if (!ch) ch = gi.append_child("Childs");
                unit(ch.append_child("GroupItem"), tops[i]);
            }
            return {'P', XmlText(doc), 0};
        }
        case CMD_GetOwnerFolders: {
            // The owner comes from the frame's FreeInt, not from the body.
            int64_t owner = fi;
            if (!store_.CanAccess(me, owner)) return msgReply(CodeText(RC_NoPrivilege, lang));
            pugi::xml_document doc;
            auto item = doc.append_child("Folders").append_child("Item");
            item.append_attribute("Id") = static_cast<long long>(owner);
            item.append_attribute("Name") = store_.OwnerName(owner).c_str();
            // Starts at parent 0 and recurses; every level appends a Childs element even when it
            // is empty, so each Folder has one.
            std::function<void(pugi::xml_node, int64_t)> fill = [&](pugi::xml_node parent, int64_t pid) {
                auto subs = store_.SubFolders(owner, pid);
                auto ch = parent.append_child("Childs");
                for (auto& f : subs) {
                    auto el = ch.append_child("Folder");
                    el.append_attribute("Id") = static_cast<long long>(f.id);
                    el.append_child("Path").text() = f.name.c_str();
                    fill(el, f.id);
                }
            };
            fill(item, 0);
            return {'P', XmlText(doc), 0};
        }
        case CMD_GetSubFolders: {
            int64_t owner = fi, folder = fi2;
            if (!store_.CanAccess(me, owner)) return msgReply(CodeText(RC_NoPrivilege, lang));
            if (folder <= 1) return {'P', "", 0};  // top level: the client asks command 64 instead
            if (!store_.FolderBelongs(owner, folder)) return msgReply(CodeText(RC_FolderGone, lang));
            pugi::xml_document doc;
            auto rootEl = doc.append_child("Folders");
            for (auto& f : store_.SubFolders(owner, folder)) {
                auto el = rootEl.append_child("Folder");
                el.append_attribute("Id") = static_cast<long long>(f.id);
                // ChildNum costs one more SubFolders query per listed folder.
                el.append_attribute("ChildNum") = static_cast<long long>(store_.SubFolders(owner, f.id).size());
                el.append_child("Path").text() = f.name.c_str();
            }
            return {'P', XmlText(doc), 0};
        }
        case CMD_LoadFolderFiles: {
            int64_t owner = key("OwnerId"), folder = key("FolderId");
            if (!store_.CanAccess(me, owner)) return msgReply(CodeText(RC_NoPrivilege, lang));
            if (!store_.FolderBelongs(owner, folder)) return msgReply(CodeText(RC_FolderGone, lang));
            pugi::xml_document doc;
            auto rootEl = doc.append_child("Files");
            std::string base = folderPathText(folder);
            for (auto& d : store_.DocsIn(owner, folder)) {
                auto v = store_.Version(d.key);
                auto el = rootEl.append_child("File");
                el.append_attribute("Size") = static_cast<long long>(v ? v->size : 0);
                el.append_attribute("DT") = DTText(v ? TicksToDT(v->mtimeTicks) : 0).c_str();
                el.append_attribute("Kind") = static_cast<long long>(d.kind);
                el.append_attribute("Id") = static_cast<long long>(d.key);
                // The element text is the folder path followed by the name; Size and DT are 0 when
                // the document has no version.
                el.text() = (base + d.name).c_str();
            }
            return {'P', XmlText(doc), 0};
        }
        case CMD_GetFolderFilesText: {
            int64_t owner = key("OwnerId"), folder = key("FolderId");
            // Refused access and a folder that does not belong to the owner give the same answer.
            if (!store_.CanAccess(me, owner) || !store_.FolderBelongs(owner, folder)) return {'P', "no power", 0};
            std::string out;
            for (auto& f : store_.SubFolders(owner, folder <= 1 ? 0 : folder))
                out += Num(f.id) + "*0*" + f.name + "**True*0\r\n";
            for (auto& d : store_.DocsIn(owner, folder)) {
                auto v = store_.Version(d.key);
                std::string holder;
                if (d.lockedBy) {
                    auto h = store_.UserById(d.lockedBy);
                    // The lock holder is shown by name, or by id when that user no longer exists.
                    holder = h ? h->name : Num(d.lockedBy);
                }
                out += Num(d.key) + "*" + Num(v ? v->mtimeTicks : 0) + "*" + d.name + "*" + holder + "*False*" +
                       Num(v ? v->size : 0) + "\r\n";
            }
            return {'P', out, 0};
        }
        case CMD_CreateFolderTree: {
            int64_t owner = key("OwnerId"), folder = key("FolderId");
            if (!store_.CanAccess(me, owner) || !store_.FolderBelongs(owner, folder)) return codeReply(13);
            int made = 0;
            // Each non-blank line is trimmed and made as a path under the folder; only results of
            // 0 or more are counted in the reply.
            for (auto& line : SplitAny(GetTagValue(body, "Folder", false), "\r\n")) {
                if (Trim(line).empty()) continue;
                if (store_.EnsureFolderPath(owner, folder <= 1 ? 0 : folder, Trim(line)) >= 0) ++made;
            }
            return {'P', Num(made), 0};
        }
        case CMD_GetServerPath: {
            int64_t k = key("FileKey");
            bool isFolder = BoolDef(GetTagValue(body, "IsFolder"), false);
            int64_t owner = 0, folder = 0;
            std::string tail;
            if (isFolder) {
                auto f = store_.Folder(k);
                if (!f) return {'P', "", 0};
                owner = f->owner;
                folder = f->id;
            } else {
                auto d = store_.Doc(k);
                if (!d) return {'P', "", 0};
                owner = d->owner;
                folder = d->folder;
                tail = d->name;
            }
            // An unknown key and refused access both give an empty body.
            if (!store_.CanAccess(me, owner)) return {'P', "", 0};
            std::string names = store_.OwnerName(owner), ids;
            for (auto& f : store_.FolderChain(folder)) {
                names += "/" + f.name;
                ids += (ids.empty() ? "" : "/") + Num(f.id);
            }
            if (!tail.empty()) names += "/" + tail;
            // For owner "Sales", folders A (5) and B (9) and document "x.doc", this gives
            // "Sales/A/B/x.doc" and "5/9"; the ids part holds folders only.
            return {'P', "[PathStr]" + names + "[/PathStr][PathIdStr]" + ids + "[/PathIdStr]", 0};
        }
        case CMD_GetUserSpecificFolderID: {  // the user's own folder id for an owner: the first top-level folder
            auto subs = store_.SubFolders(fi, 0);
            if (!store_.CanAccess(me, fi) || subs.empty()) return {'P', "0", 0};
            return {'P', Num(subs.front().id), 0};
        }
        case CMD_CreateFolder: {
            int64_t owner = key("Ownerid"), father = key("FatherFolderId");
            std::string name = Trim(GetTagValue(body, "FolderName"));
            if (!store_.CanAccess(me, owner) || !store_.FolderBelongs(owner, father)) return {'E', "0", 0};
            // A name already used in that parent is refused with "0".
            if (store_.FolderByName(owner, father <= 1 ? 0 : father, name)) return {'E', "0", 0};
            int64_t id = store_.EnsureFolderPath(owner, father <= 1 ? 0 : father, name);
            if (id <= 0 || name.find_first_of("/\\") != std::string::npos) return {'E', "0", 0};
            return {'P', Num(id), 0};
        }
        case CMD_GetFoldersDesc:
        case CMD_GetFolderList: {  // folder descriptions / folder list of an owner
            int64_t owner = key("OwnerId");
            if (!store_.CanAccess(me, owner)) return msgReply(CodeText(RC_NoPrivilege, lang));
            std::string out;
            // The folder list gives the direct subfolders of FolderId; the descriptions give the
            // owner's whole tree from the top. Both use lines of "id*parent*name".
            int64_t start = cmd == CMD_GetFolderList ? key("FolderId") : 0;
            for (auto& f : cmd == CMD_GetFolderList ? store_.SubFolders(owner, start <= 1 ? 0 : start)
                                                    : store_.FolderTree(owner, 0))
                out += Num(f.id) + "*" + Num(f.parent) + "*" + f.name + "\r\n";
            return {'P', out, 0};
        }
        case CMD_GetFileList: {
            int64_t owner = key("OwnerId"), folder = key("FolderId");
            if (!store_.CanAccess(me, owner)) return msgReply(CodeText(RC_NoPrivilege, lang));
            std::string out;
            for (auto& d : store_.DocsIn(owner, folder)) {
                auto v = store_.Version(d.key);
                out +=
                    Num(d.key) + "*" + Num(v ? v->mtimeTicks : 0) + "*" + d.name + "*" + Num(v ? v->size : 0) + "\r\n";
            }
            return {'P', out, 0};
        }
        case CMD_DeleteFolder: {
            int64_t owner = key("OwnerId"), folder = key("FolderId");
            auto f = store_.Folder(folder);
            // The folder must exist and belong to the given owner before access is checked.
            if (!f || f->owner != owner) return codeReply(18);
            if (!store_.CanAccess(me, owner)) return codeReply(13);
            // Collects the folder and every folder below it. If any document in them is locked by
            // another user, the command is refused and nothing is deleted.
            std::vector<int64_t> ids{folder};
            for (auto& s : store_.FolderTree(owner, folder)) ids.push_back(s.id);
            for (auto id : ids)
                for (auto& d : store_.DocsIn(owner, id))
                    if (d.lockedBy && d.lockedBy != me.id) return codeReply(19);
            store_.DeleteFolderTree(folder);
            store_.Log(me.id, folder, "delete folder");
            return codeReply(1);
        }
        case CMD_DeleteFile: {
            int code = 0;
            auto d = docFor(key("FileKey"), code);
            if (!d) return codeReply(code);
            // The OwnerId in the request must match the document's owner.
            if (d->owner != key("OwnerId")) return codeReply(8);
            if (d->lockedBy && d->lockedBy != me.id) return codeReply(14);
            store_.DeleteDoc(d->key);
            store_.Log(me.id, d->key, "delete");
            return codeReply(1);
        }
        case CMD_GetFileName: {
            int code = 0;
            auto d = docFor(key("Key"), code);
            if (!d) return msgReply(CodeText(code, lang));
            return {'<', d->name, 0};
        }
        case CMD_RetrieveFileDesc: {
            int code = 0;
            auto d = docFor(key("filekey"), code);
            if (!d) return msgReply(CodeText(code, lang));
            return {'<', d->desc, 0};
        }
        case CMD_UpdateFileDesc: {
            int code = 0;
            auto d = docFor(key("filekey"), code);
            if (!d) return msgReply(CodeText(code, lang));
            store_.SetDesc(d->key, GetTagValue(body, "desc", false));
            return {'P', "1", 0};
        }
        case CMD_UpdateFileExtInfo: {
            // The key arrives encoded and is decoded before it is parsed; a result that is not a
            // number gives 0.
            std::string plain = CipherDecrypt(GetTagValue(body, "Key"), 3);
            int code = 0;
            auto d = docFor(I64Def(plain, 0), code);
            // Failures here are sent as a 'P' reply holding the code as text.
            if (!d) return {'P', Num(code), 0};
            store_.SetExtInfo(d->key, GetTagValue(body, "ExtInfo", false));
            return {'P', "1", 0};
        }
        case CMD_RecordOperation: {
            int code = 0;
            auto d = docFor(key("Filekey"), code);
            if (!d) return {'P', Num(code), 0};
            int64_t opr = key("Opr");
            // Opr 62 and 63 are logged by name, and any other value as "opr" plus the number.
            store_.Log(me.id, d->key, opr == 62 ? "print" : opr == 63 ? "print preview" : "opr " + Num(opr));
            return {'P', "1", 0};
        }
        case CMD_GetResourceInfo: {
            int code = 0;
            auto d = docFor(key("Key"), code);
            if (!d) return msgReply(CodeText(code, lang));
            auto v = store_.Version(d->key);
            return {'P',
                    "[Name]" + d->name + "[/Name][Size]" + Num(v ? v->size : 0) + "[/Size][Ver]" + Num(d->curVer) +
                        "[/Ver][OwnerId]" + Num(d->owner) + "[/OwnerId][FolderId]" + Num(d->folder) + "[/FolderId]",
                    0};
        }
        case CMD_GetFilePrtList: return {'P', "", 0};
        case CMD_LockFile: {  // check out (lock)
            int code = 0;
            auto d = docFor(key("FileKey"), code);
            if (!d) return codeReply(code);
            // Refused when another user holds the lock or the document is in audit; locking again
            // a document one already holds succeeds and is logged again.
            if (d->lockedBy && d->lockedBy != me.id) return codeReply(14);
            if (d->inAudit) return codeReply(30);
            store_.SetLock(d->key, me.id);
            store_.Log(me.id, d->key, "lock");
            return codeReply(1);
        }
        case CMD_UnLockFile: {  // unlock / cancel check-out
            int code = 0;
            auto d = docFor(key("FileKey"), code);
            if (!d) return codeReply(code);
            // An admin may remove anyone's lock, and an unlocked document can be unlocked by
            // anyone with access.
            if (d->lockedBy && d->lockedBy != me.id && !me.admin) return codeReply(14);
            store_.SetLock(d->key, 0);
            store_.Log(me.id, d->key, "unlock");
            return codeReply(1);
        }
        case CMD_GetLastModifyTime: {
            int code = 0;
            auto d = docFor(key("FileKey"), code);
            // Refused access, an unknown document and a missing version all give an empty body;
            // the code is not sent.
            auto v = d ? store_.Version(d->key) : std::nullopt;
            return {'P', v ? Num(v->mtimeTicks) : std::string(), 0};
        }
        case CMD_IsInWriteAudit: {
            int code = 0;
            auto d = docFor(key("Key"), code);
            // A document that cannot be reached counts as not in audit.
            return {'P', d && d->inAudit ? "1" : "0", 0};
        }
        case CMD_CanDownloadFile: {
            int code = 0;
            auto d = docFor(key("fileKey"), code);
            if (!d) return codeReply(code);
            // Every document the user can reach gets code 10.
            return codeReply(10);
        }
        case CMD_CompareServerFile: {
            int code = 0;
            auto d = docFor(key("fileKey"), code);
            auto v = d ? store_.Version(d->key) : std::nullopt;
            if (!v) return {'P', "", 0};
            return {'P', "[Dt]" + DTText(TicksToDT(v->mtimeTicks)) + "[/Dt][Size]" + Num(v->size) + "[/Size]", 0};
        }
        case CMD_GetNewVer: {
            int64_t owner = key("OwnerId"), folder = key("FolderId");
            bool sub = BoolDef(GetTagValue(body, "IsIncludeSub"), false);
            if (!store_.CanAccess(me, owner) || !store_.FolderBelongs(owner, folder)) return {'P', "", 0};
            // Folder ids 0 and 1 both mean the top level and are listed as 0.
            std::vector<int64_t> ids{folder <= 1 ? 0 : folder};
            if (sub)
                for (auto& f : store_.FolderTree(owner, folder)) ids.push_back(f.id);
            std::string out;
            for (auto id : ids) {
                std::string path = folderPathText(id);
                for (auto& d : store_.DocsIn(owner, id)) {
                    auto v = store_.Version(d.key);
                    out += Num(d.key) + "*" + Num(id) + "*" + Num(v ? v->mtimeTicks : 0) + "*" + d.name + "*" + path +
                           "\r\n";
                }
            }
            return {'P', out, 0};
        }
        case CMD_GetDownloadFiles: {
            int64_t owner = I64Def(GetTagValue(body, "SourceOwnerId"), 0);
            int64_t folder = I64Def(GetTagValue(body, "SourceFolderId"), 0);
            if (!store_.CanAccess(me, owner) || !store_.FolderBelongs(owner, folder))
                return {'P',
                        "[F][/F][Summary][/Summary][FolderInfo][/FolderInfo][ErrorTxt]" +
                            CodeText(RC_NoPrivilege, lang) + "[/ErrorTxt]",
                        0};
            if (store_.Setting("NoBulkDownload", "0") == "1")
                return {'P',
                        "[F][/F][Summary][/Summary][FolderInfo][/FolderInfo][ErrorTxt]System prohibits bulk "
                        "download[/ErrorTxt]",
                        0};
            bool sub = BoolDef(GetTagValue(body, "SubFolder"), false);
            int64_t minSize = I64Def(GetTagValue(body, "MinSize"), 0),
                    maxSize = I64Def(GetTagValue(body, "MaxSize"), 0);
            // Dates filter only when both parse and the end is after the start. MinSize or MaxSize
            // of 0 means no bound on that side: with MinSize 100, a 50-byte file is skipped and a
            // 5 MB one is kept.
            auto from = TextToDT(GetTagValue(body, "FileStartDate"));
            auto to = TextToDT(GetTagValue(body, "FileEndDate"));
            bool useDates = from && to && *to > *from;  // an end before the start means "no time filter"
            std::set<int64_t> types;
            std::string tt = GetTagValue(body, "Dc_Types", false);
            int64_t count = I64Def(GetTagValue(tt, "Count"), 0);
            // At most 1000 kind entries, Ty0 onward, are read; a 0 or missing entry is skipped,
            // and an empty set lets every kind through.
            for (int64_t i = 0; i < count && i < 1000; ++i) {
                int64_t t = I64Def(GetTagValue(tt, "Ty" + Num(i)), 0);
                if (t) types.insert(t);
            }
            std::vector<int64_t> ids{folder <= 1 ? 0 : folder};
            std::string folderInfo;
            if (sub)
                for (auto& f : store_.FolderTree(owner, folder)) {
                    ids.push_back(f.id);
                    // FolderInfo lists each subfolder's path on its own line, and only when
                    // subfolders are included.
                    folderInfo += folderPathText(f.id) + "\r\n";
                }
            // The reply is built in pieces of about a megabyte, each ending on a whole line: a list
            // of many files is never one string that is copied each time it grows.
            TReply rep{'P', {}, 0};
            rep.pieces.emplace_back("[F]");
            // Each line goes whole into the last piece; a new piece starts once the current one
            // reaches 1 MiB, so pieces end on line boundaries. A piece at 1,048,570 bytes still
            // takes a 200-byte line, reaching 1,048,770, and the next call starts a new piece. The
            // extra 4 KiB reserved covers that overrun without reallocating.
            auto out = [&rep]() -> std::string& {
                constexpr size_t kPiece = 1u << 20;
                if (rep.pieces.back().size() >= kPiece) rep.pieces.emplace_back();
                if (rep.pieces.back().capacity() < kPiece) rep.pieces.back().reserve(kPiece + (4u << 10));
                return rep.pieces.back();
            };
            int64_t n = 0, bytes = 0;
            for (auto id : ids) {
                std::string path = folderPathText(id);
                // Documents come paired with their versions, so no Version lookup is needed per
                // file here.
                for (auto& [d, version] : store_.DocsWithVersionIn(owner, id)) {
                    const TVersion* v = &version;
                    if (minSize > 0 && v->size < minSize) continue;
                    if (maxSize > 0 && v->size > maxSize) continue;
                    double dt = TicksToDT(v->mtimeTicks);
                    if (useDates && (dt < *from || dt > *to)) continue;
                    if (!types.empty() && !types.count(d.kind)) continue;
                    AppendListLine(out(), d.key, id, DTText(dt), v->size, path, d.name, false);
                    ++n;
                    bytes += v->size;
                }
                // Documents deleted here are listed as such, so that a batch download moves its
                // copies aside; they count in neither the files nor the bytes of the summary.
                for (auto& d : store_.DeletedDocsIn(owner, id)) {
                    // Each deleted document uses its current version's time and size; a document
                    // without one is skipped, and the size bounds are not applied to deleted
                    // entries.
                    auto v = store_.Version(d.key, d.curVer);
                    if (!v) continue;
                    double dt = TicksToDT(v->mtimeTicks);
                    if (useDates && (dt < *from || dt > *to)) continue;
                    if (!types.empty() && !types.count(d.kind)) continue;
                    AppendListLine(out(), d.key, id, DTText(dt), v->size, path, d.name, true);
                }
            }
            // The summary counts only the live files that passed the filters.
            out() += "[/F][Summary]" + Num(n) + " files, " + Num(bytes) + " bytes[/Summary][FolderInfo]";
            out() += folderInfo;
            out() += "[/FolderInfo][ErrorTxt][/ErrorTxt]";
            return rep;
        }
        case CMD_SendFileMsg: {
            int64_t owner = key("OwnerId");
            // A message is stored only for an existing user id below kFirstGroupId; the reply is
            // "1" either way.
            if (owner > 0 && owner < kFirstGroupId && store_.UserById(owner))
                store_.AddMessage(owner, me.name + ": " + GetTagValue(body, "Key"));
            return {'P', "1", 0};
        }
        case CMD_GetUserGroup:
        case CMD_GetMyGroups: {
            std::string out;
            for (auto g : store_.GroupsOf(me.id)) out += Num(g) + "*" + store_.OwnerName(g) + "\r\n";
            return {'P', out, 0};
        }
        case CMD_GetAllUsersList: {
            std::string out;
            // Lists every user as "id*login*name" to any signed-in caller.
            for (auto& u : store_.Users()) out += Num(u.id) + "*" + u.login + "*" + u.name + "\r\n";
            return {'P', out, 0};
        }
        case CMD_GetLogs: {
            store_.FlushLog();  // every operation so far, those of the last moment too
            std::string out;
            // The caller's own 200 latest operations, newest first.
            for (auto& r : store_.Db().Query(
                     "SELECT at, usr, key, opr FROM oplog WHERE usr=? ORDER BY id DESC LIMIT 200", {me.id}))
                out += DTText(r.Real(0)) + "*" + r.Text(1) + "*" + r.Text(2) + "*" + r.Text(3) + "\r\n";
            return {'P', out, 0};
        }
        // Unknown command numbers are named in the message, in the caller's language.
        default: return {'E', (lang == 2 ? "未知命令 " : "Unknown command ") + Num(cmd), 0};
    }
}

}  // namespace zt::srv
