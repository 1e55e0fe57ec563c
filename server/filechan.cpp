// The file channel: uploads (new documents and versions, resumable), downloads (resumable) and
// new versions from offset 0 with check-in and change approval.
#include "common/tagtext.h"
#include "common/vocabulary.h"
#include "server.h"
#include "srv_util.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace zt::srv {

namespace {

std::mutex gPartialMu;
std::condition_variable gPartialFreed;
std::set<std::string> gPartialBusy;

// Holds a partial upload for one connection so that two uploads of the same file never share it.
class TPartialClaim {
public:
    // A retry often arrives while the connection it replaces is still being torn down: wait a
    // little for that one to let go.
    explicit TPartialClaim(std::string id) : id_(std::move(id)) {
        std::unique_lock<std::mutex> lk(gPartialMu);
        gPartialFreed.wait_for(lk, std::chrono::seconds(5), [this] { return !gPartialBusy.count(id_); });
        ok_ = gPartialBusy.insert(id_).second;
    }
    ~TPartialClaim() {
        if (ok_) {
            std::lock_guard<std::mutex> lk(gPartialMu);
            gPartialBusy.erase(id_);
            gPartialFreed.notify_all();
        }
    }
    bool Ok() const { return ok_; }

private:
    std::string id_;
    bool ok_ = false;
};

std::string Sha256Hex(const std::string& text) {
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(d[md[i] >> 4]);
        out.push_back(d[md[i] & 15]);
    }
    return out;
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_size;
}

// The 8 bytes ending at pos, as the check value; 0 when unreadable.
int64_t CheckValueAt(const std::string& path, int64_t pos) {
    if (pos < 8) return 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned char b[8];
    ssize_t n = pread(fd, b, 8, pos - 8);
    close(fd);
    return n == 8 ? CheckValueOf(b) : 0;
}

bool IsPlainFileName(const std::string& n) {
    if (n.empty() || n == "." || n == ".." || n.size() > 255) return false;
    for (unsigned char c : n)
        if (c < 32 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|')
            return false;
    return true;
}

// Receives count bytes into fd; false when the peer stops early or the file cannot be written. The
// bytes are taken in large reads; the file's write-back starts every few MiB, so that the sync
// that makes the upload durable finds little left to write.
bool ReceiveInto(TConnection& c, int fd, int64_t count, bool& writeFailed) {
    constexpr size_t kChunk = 1 << 20;
    constexpr int64_t kWriteBehind = 8 << 20;
    const size_t cap = static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), kChunk));
    std::unique_ptr<char[]> buf(new char[cap]);
    writeFailed = false;
    const off_t start = lseek(fd, 0, SEEK_CUR);
    int64_t written = 0, flushed = 0;
    while (count > 0) {
        // Whatever arrives is written at once, so that a cut transfer leaves every received byte.
        size_t n = c.ReadAvailable(buf.get(), static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(cap))));
        if (n == 0) return false;
        size_t off = 0;
        while (off < n) {
            ssize_t w = write(fd, buf.get() + off, n - off);
            if (w <= 0) {
                writeFailed = true;
                return false;
            }
            off += static_cast<size_t>(w);
        }
        count -= static_cast<int64_t>(n);
        written += static_cast<int64_t>(n);
        if (written - flushed >= kWriteBehind && start >= 0) {
            sync_file_range(fd, start + flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
            flushed = written;
        }
    }
    return true;
}

bool SameContent(const std::string& a, const std::string& b) {
    if (FileSize(a) != FileSize(b)) return false;
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    char ba[32768], bb[32768];
    while (same) {
        size_t na = std::fread(ba, 1, sizeof ba, fa), nb = std::fread(bb, 1, sizeof bb, fb);
        if (na != nb || std::memcmp(ba, bb, na) != 0) same = false;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

}  // namespace

void TZtServer::ServeFile(TConnection& c) {
    uint32_t sub = 0;
    if (!c.ReadU32(sub)) return;
    std::string line;
    if (!c.ReadLine(line, kMaxRequestLine)) return;
    c.ClearDeadline();  // the data phase may take as long as the transfer needs
    std::string req = HexUnwrap(line);
    try {
        switch (sub) {
            case FC_Upload: Upload(c, req); break;
            case FC_Download: Download(c, req); break;
            case FC_UploadVersion: UploadVersion(c, req); break;
            case FC_UploadKmItem: UploadStream(c, req); break;
            case FC_ApiReceive: ApiSend(c, req); break;
            default: {
                // Sub-commands this server does not offer: refused with "invalid data".
                std::string out;
                PutU32(out, RC_SaveError);
                c.WriteAll(out);
                break;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ztserver: file channel %u failed: %s\n", sub, e.what());
    }
    // An answer whose exchange goes on leaves with what follows it, or before a read waits.
    if (!c.HasNext()) c.Flush();
}

int TZtServer::Upload(TConnection& c, const std::string& req) {
    const int lang = I64Def(GetTagValue(req, "language"), 1) == 2 ? 2 : 1;
    auto refuse = [&](int code, const std::string& text = "") {
        std::string out;
        PutU32(out, static_cast<uint32_t>(code));
        if (code == RC_UploadErrorLine) out += HexWrap(text) + "\r\n";
        PutI64(out, 0);
        c.WriteAll(out);
        return code;
    };
    auto user = store_.SessionUser(GetTagValue(req, "EncryptCode"));
    if (!user) return refuse(RC_BadUser);
    int64_t owner = I64Def(GetTagValue(req, "DestOwnerId"), 0);
    int64_t folder = I64Def(GetTagValue(req, "DestFolderId"), -1);
    if (folder <= 1) folder = 0;
    if (!store_.CanAccess(*user, owner)) return refuse(RC_NoPrivilege);
    if (!store_.FolderBelongs(owner, folder)) return refuse(RC_FolderGone);
    std::string pathAndName = GetTagValue(req, "PathAndName");
    auto cut = pathAndName.find_last_of("/\\");
    std::string name = Trim(cut == std::string::npos ? pathAndName : pathAndName.substr(cut + 1));
    if (!IsPlainFileName(name)) return refuse(RC_UploadErrorLine, lang == 2 ? "无效的文件名" : "Invalid file name");
    auto sizeOpt = ParseI64(GetTagValue(req, "Size"));
    if (!sizeOpt || *sizeOpt < 0) return refuse(RC_SaveError);
    int64_t size = *sizeOpt;
    int64_t maxBytes = I64Def(store_.Setting("MaxFileSizeMB", "200"), 200) * 1024 * 1024;
    if (size > maxBytes) return refuse(RC_TooLarge);
    int64_t mtime = I64Def(GetTagValue(req, "ModifyDate"), 0);
    std::string subFolder = GetTagValue(req, "SubFolderName");
    int64_t target = folder;
    if (!Trim(subFolder).empty()) {
        std::string err;
        target = store_.EnsureFolderPath(owner, folder, subFolder, &err);
        if (target < 0) return refuse(RC_UploadErrorLine, lang == 2 ? "无效的子文件夹" : "Invalid sub-folder");
    }
    auto existing = store_.DocByName(owner, target, name);
    if (existing) {
        if (existing->lockedBy && existing->lockedBy != user->id) return refuse(RC_Locked);
        if (existing->inAudit) return refuse(30);
        auto v = store_.Version(existing->key);
        if (v && v->size == size && v->mtimeTicks == mtime) {
            std::string out;
            PutU32(out, RC_Unchanged);
            PutI64(out, existing->key);
            c.WriteAll(out);
            c.KeepForNext();  // a complete exchange: the client may send its next file here
            return 16;
        }
    }
    std::string id = Sha256Hex(std::to_string(user->id) + "|" + std::to_string(owner) + "|" + std::to_string(target) +
                               "|" + name + "|" + std::to_string(size) + "|" + std::to_string(mtime));
    auto claim = std::make_shared<TPartialClaim>(id);
    if (!claim->Ok()) return refuse(RC_UploadErrorLine, lang == 2 ? "该文件正在上传" : "This file is being uploaded");
    std::string part = store_.PartialPath(id);
    int64_t held = FileSize(part);
    if (held < 0 || held > size) held = 0;
    std::string out;
    PutU32(out, RC_CanUpload);
    PutI64(out, held);
    PutI64(out, CheckValueAt(part, held));
    c.WriteAll(out);
    c.Flush();
    // The data phase starts when the client answers with its start: no thread waits for it. The
    // claim on the partial copy lasts until the data phase ends.
    c.Then([this, claim, part, held, size, owner, target, name, mtime, u = *user, req](TConnection& c) {
        UploadData(c, {part, held, size, owner, target, name, mtime, u, req});
    });
    return RC_CanUpload;
}

int TZtServer::UploadData(TConnection& c, const TUploadJob& j) {
    const std::string& part = j.part;
    const int64_t held = j.held, size = j.size, owner = j.owner, target = j.target, mtime = j.mtime;
    const std::string& name = j.name;
    const std::string& req = j.req;
    const TUser* user = &j.user;
    int64_t start = 0, remaining = 0;
    if (!c.ReadI64(start) || !c.ReadI64(remaining)) return 2;
    if (start < 0 || remaining < 0 || (start != 0 && start != held) || start + remaining != size) return 21;
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 11;
    if (ftruncate(fd, start) != 0 || lseek(fd, start, SEEK_SET) != start) {
        close(fd);
        return 11;
    }
    bool writeFailed = false;
    bool got = ReceiveInto(c, fd, remaining, writeFailed);
    uint32_t trailer = 0;
    const bool gotTrailer = got && c.ReadU32(trailer);
    const bool complete = gotTrailer && trailer == 0xFFF0 && FileSize(part) == size;
    // The bytes are durable before anything is answered: a complete file before it is stored, what
    // arrived of a cut one for a resume.
    const bool synced = fdatasync(fd) == 0;
    close(fd);
    if (!got) return writeFailed ? 11 : 2;  // the partial copy stays for a resume
    if (!gotTrailer) return 2;
    if (complete && !synced) return 11;
    int64_t key = 0;
    if (complete) {
        try {
            key = store_.CommitDurably([&]() -> int64_t {
                auto again = store_.DocByName(owner, target, name);
                int64_t k = store_.StoreVersion(*user, owner, target, name, I64Def(GetTagValue(req, "Kind"), 0), mtime,
                                                part, size, again ? again->key : 0, GetTagValue(req, "Summary", false),
                                                GetTagValue(req, "FielPrt", false), I64Def(GetTagValue(req, "SC"), 0));
                store_.Log(user->id, k, again ? "new version" : "upload");
                return k;
            });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ztserver: cannot store an upload: %s\n", e.what());
            return 53;
        }
    }
    std::string k;
    PutI64(k, key);
    c.WriteAll(k);
    if (complete) c.KeepForNext();  // the client may send its next file on this connection
    return 3;
}

// Answers a request with its 32-bit result code alone; returns the code.
static int SendCode(TConnection& c, int code) {
    std::string out;
    PutU32(out, static_cast<uint32_t>(code));
    c.WriteAll(out);
    return code;
}

int TZtServer::Download(TConnection& c, const std::string& req) {
    auto refuse = [&](int code) { return SendCode(c, code); };
    auto user = store_.SessionUser(GetTagValue(req, "EncryptCode"));
    if (!user) return refuse(RC_BadUser);
    auto doc = store_.Doc(I64Def(GetTagValue(req, "FileKey"), 0));
    if (!doc) return refuse(RC_FileGone);
    if (!store_.CanAccess(*user, doc->owner)) return refuse(RC_NoPrivilege);
    bool checkout = BoolDef(GetTagValue(req, "IsCheckout"), false);
    if (checkout && doc->lockedBy && doc->lockedBy != user->id) return refuse(RC_Locked);
    int64_t ver = I64Def(GetTagValue(req, "VersionId"), -1);  // tag names match without regard to case
    auto v = store_.Version(doc->key, ver);
    if (!v) return refuse(RC_FileGone);
    if (access(store_.BlobPath(*v).c_str(), R_OK) != 0) return refuse(RC_LocalOpen);
    std::string out;
    PutU32(out, RC_CanDownload);
    out += std::to_string(v->mtimeTicks) + "\r\n";
    c.WriteAll(out);  // leaves with the data when the client's proposal is here already
    const char* what = checkout                                        ? "check-out download"
                       : BoolDef(GetTagValue(req, "IsPreView"), false) ? "preview"
                                                                       : "download";
    // The data phase starts with the client's resume proposal: no thread waits for it.
    c.Then([this, version = *v, userId = user->id, key = doc->key, what](TConnection& c) {
        int code = SendVersion(c, version);
        // The row is in the log (queued for the writer, taken by any later read of the log) before
        // the trailer leaves: a client that has its file finds the download in the log.
        if (code == RC_CanDownload) store_.Log(userId, key, what);
        c.Flush();
        if (code != RC_CanDownload) return;
        // The exchange is complete: the client may ask for its next file on this connection.
        c.KeepForNext();
    });
    return RC_CanDownload;
}

int TZtServer::SendVersion(TConnection& c, const TVersion& v) {
    std::string path = store_.BlobPath(v);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct FdCloser {
        int fd;
        ~FdCloser() {
            if (fd >= 0) close(fd);
        }
    } closer{fd};
    int64_t size = v.size;
    int64_t proposed = 0, check = 0;
    if (!c.ReadI64(proposed) || !c.ReadI64(check)) return RC_NetError;
    int64_t offset = 0;
    if (proposed >= 8 && proposed <= size && CheckValueAt(path, proposed) == check) offset = proposed;
    std::string out;
    PutI64(out, offset);
    PutI64(out, size - offset);
    // A small rest leaves with its numbers and its trailer in one write (one segment for the client).
    constexpr int64_t kInline = 60 * 1024;
    if (fd >= 0 && size - offset <= kInline) {
        const size_t head = out.size();
        out.resize(head + static_cast<size_t>(size - offset));
        size_t got = 0;
        while (got < out.size() - head) {
            ssize_t n = pread(fd, out.data() + head + got, out.size() - head - got, offset + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        const bool whole = got == out.size() - head;
        out.resize(head + got);
        PutU32(out, whole ? 0xFFF0 : 0xFFFF);  // a stored file shorter than recorded: a trailer the client rejects
        if (!c.WriteAll(out)) return RC_NetError;
        return whole ? RC_CanDownload : RC_LocalOpen;
    }
    c.WriteAll(out);
    if (fd < 0 || !c.SendFileRange(fd, offset, size - offset)) {
        // The stored file is shorter than recorded (or unreadable): end with a trailer the client
        // rejects; a connection that failed is of no more use.
        if (fd >= 0 && !c.Healthy()) return RC_NetError;
        out.clear();
        PutU32(out, 0xFFFF);
        c.WriteAll(out);
        return RC_LocalOpen;
    }
    out.clear();
    PutU32(out, 0xFFF0);
    c.WriteAll(out);
    return RC_CanDownload;
}

int TZtServer::UploadVersion(TConnection& c, const std::string& req) {
    auto refuse = [&](int code) { return SendCode(c, code); };
    auto user = store_.SessionUser(GetTagValue(req, "EncryptCode"));
    if (!user) return refuse(RC_BadUser);
    auto doc = store_.Doc(I64Def(GetTagValue(req, "Key"), 0));
    if (!doc) return refuse(RC_FileGone);
    if (!store_.CanAccess(*user, doc->owner)) return refuse(RC_NoPrivilege);
    bool checkin = BoolDef(GetTagValue(req, "IsCheckin"), false);
    if (doc->lockedBy && doc->lockedBy != user->id) return refuse(RC_Locked);
    if (checkin && doc->lockedBy != user->id) return refuse(35);
    if (doc->inAudit) return refuse(30);
    int64_t maxBytes = I64Def(store_.Setting("MaxFileSizeMB", "200"), 200) * 1024 * 1024;
    int64_t announced = I64Def(GetTagValue(req, "Size"), -1);
    if (announced > maxBytes) return refuse(RC_TooLarge);
    int64_t mtime = I64Def(GetTagValue(req, "ModifyDate"), 0);
    bool approval = store_.NeedsApproval(doc->folder);
    std::string out;
    PutU32(out, approval ? 29 : 3);
    PutI64(out, 0);
    PutI64(out, 0);
    c.WriteAll(out);
    c.Flush();
    int64_t start = 0, count = 0;
    if (!c.ReadI64(start) || !c.ReadI64(count)) return 2;
    if (start != 0 || count < 0 || count > maxBytes) return 21;
    std::string tmp = store_.NewTempPath();
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 11;
    bool writeFailed = false;
    bool got = ReceiveInto(c, fd, count, writeFailed);
    std::error_code ec;
    uint32_t trailer = 0;
    if (!got || !c.ReadU32(trailer)) {
        close(fd);
        fs::remove(tmp, ec);
        return 2;
    }
    const bool synced = trailer != 0xFFF0 || fdatasync(fd) == 0;  // durable before it is stored
    close(fd);
    if (!synced) {
        fs::remove(tmp, ec);
        return 11;
    }
    auto reply = [&](int code) {
        std::string o;
        PutU32(o, static_cast<uint32_t>(code));
        c.WriteAll(o);
        return code;
    };
    if (trailer != 0xFFF0) {  // the client stopped early: nothing is stored
        fs::remove(tmp, ec);
        return reply(21);
    }
    auto cur = store_.Version(doc->key);
    if (cur && SameContent(tmp, store_.BlobPath(*cur))) {
        fs::remove(tmp, ec);
        return reply(16);
    }
    int code = 3;
    try {
        code = static_cast<int>(store_.CommitDurably([&]() -> int64_t {
            if (approval) {
                std::string rel = "blobs/pending-" + RandomHex(8);
                std::error_code rec;
                fs::rename(tmp, store_.DataDir() + "/" + rel, rec);
                if (rec) return 53;
                store_.AddPending(doc->key, user->id, rel, count, mtime);
                if (checkin) store_.SetLock(doc->key, 0);
                store_.Log(user->id, doc->key, "change waiting for approval");
                return 29;
            }
            store_.StoreVersion(*user, doc->owner, doc->folder, doc->name, doc->kind, mtime, tmp, count, doc->key);
            if (checkin) store_.SetLock(doc->key, 0);
            store_.Log(user->id, doc->key, checkin ? "check-in" : "new version");
            return 3;
        }));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ztserver: cannot store a new version: %s\n", e.what());
        code = 53;
    }
    return reply(code);
}

// Sub-command 5: a stream becomes the new content of an existing document. The request carries no
// size, so the partial copy is keyed by user, document and extension; the client resumes from it when
// its last 8 bytes match.
int TZtServer::UploadStream(TConnection& c, const std::string& req) {
    auto refuse = [&](int code) { return SendCode(c, code); };
    auto user = store_.SessionUser(GetTagValue(req, "EncryptCode"));
    if (!user) return refuse(RC_BadUser);
    auto doc = store_.Doc(I64Def(GetTagValue(req, "Key"), 0));
    if (!doc) return refuse(RC_FileGone);
    if (!store_.CanAccess(*user, doc->owner)) return refuse(RC_NoPrivilege);
    if (doc->lockedBy && doc->lockedBy != user->id) return refuse(RC_Locked);
    if (doc->inAudit) return refuse(30);
    std::string ext = Trim(GetTagValue(req, "Ext"));
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (ext.size() > 16 || !std::all_of(ext.begin(), ext.end(), [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-';
        }))
        return refuse(RC_SaveError);
    int64_t maxBytes = I64Def(store_.Setting("MaxFileSizeMB", "200"), 200) * 1024 * 1024;
    std::string id = Sha256Hex("stream|" + std::to_string(user->id) + "|" + std::to_string(doc->key) + "|" + ext);
    TPartialClaim claim(id);
    if (!claim.Ok()) return refuse(RC_SaveError);
    std::string part = store_.PartialPath(id);
    int64_t held = FileSize(part);
    if (held < 0 || held > maxBytes) held = 0;
    std::string out;
    PutU32(out, RC_CanUpload);
    PutI64(out, held);
    PutI64(out, CheckValueAt(part, held));
    c.WriteAll(out);
    c.Flush();
    int64_t start = 0, remaining = 0;
    if (!c.ReadI64(start) || !c.ReadI64(remaining)) return RC_NetError;
    // No room to answer in this phase: a bad position or an oversized stream closes the connection.
    if (start < 0 || remaining < 0 || (start != 0 && start != held) || remaining > maxBytes - start)
        return RC_SaveError;
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return RC_LocalWrite;
    if (ftruncate(fd, start) != 0 || lseek(fd, start, SEEK_SET) != start) {
        close(fd);
        return RC_LocalWrite;
    }
    bool writeFailed = false;
    bool got = ReceiveInto(c, fd, remaining, writeFailed);
    uint32_t trailer = 0;
    const bool gotTrailer = got && c.ReadU32(trailer);
    // Durable before anything is answered: a complete stream before it is stored, what arrived of a
    // cut one for a resume.
    const bool synced = fdatasync(fd) == 0;
    close(fd);
    if (!got) return writeFailed ? RC_LocalWrite : RC_NetError;  // the partial copy stays for a resume
    if (!gotTrailer) return RC_NetError;
    if (!synced) return RC_LocalWrite;
    auto reply = [&](int code) {
        std::string o;
        PutU32(o, static_cast<uint32_t>(code));
        c.WriteAll(o);
        return code;
    };
    if (trailer != 0xFFF0) return reply(RC_SaveError);  // stopped early: the partial copy waits for the rest
    int64_t size = start + remaining;
    std::error_code ec;
    auto cur = store_.Version(doc->key);
    if (cur && SameContent(part, store_.BlobPath(*cur))) {
        fs::remove(part, ec);
        return reply(RC_Unchanged);
    }
    // The document may have changed hands while the bytes arrived.
    auto now = store_.Doc(doc->key);
    if (!now) return reply(RC_FileGone);
    if (now->lockedBy && now->lockedBy != user->id) return reply(RC_Locked);
    if (now->inAudit) return reply(30);
    int64_t mtime = DTToTicks(NowDT());
    int code = RC_CanUpload;
    try {
        code = static_cast<int>(store_.CommitDurably([&]() -> int64_t {
            std::error_code rec;
            if (store_.NeedsApproval(now->folder)) {
                std::string rel = "blobs/pending-" + RandomHex(8);
                fs::rename(part, store_.DataDir() + "/" + rel, rec);
                if (rec) return 53;
                store_.AddPending(now->key, user->id, rel, size, mtime);
                store_.Log(user->id, now->key, "stream change waiting for approval (." + ext + ")");
                return RC_PendingApproval;
            }
            store_.StoreVersion(*user, now->owner, now->folder, now->name, now->kind, mtime, part, size, now->key);
            store_.Log(user->id, now->key, "stream upload (." + ext + ")");
            return RC_CanUpload;
        }));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ztserver: cannot store a stream: %s\n", e.what());
        code = 53;
    }
    return reply(code);
}

// Sub-command 8: a download whose request line is the caller's own text. Accepted form:
// "[EncryptCode]session[/EncryptCode][FileKey]key[/FileKey]" with an optional "[VersionId]n[/VersionId]".
// Refusals are the code, one plain-text line and a 64-bit zero; a download is 10, the resumable data
// phase of sub-command 2 (without the time line: the caller knows the time it wants) and the byte
// count of the version as a closing 64-bit integer.
int TZtServer::ApiSend(TConnection& c, const std::string& req) {
    auto refuse = [&](int code) {
        std::string out;
        PutU32(out, static_cast<uint32_t>(code));
        out += CodeText(code, 1) + "\r\n";
        PutI64(out, 0);
        c.WriteAll(out);
        return code;
    };
    auto user = store_.SessionUser(GetTagValue(req, "EncryptCode"));
    if (!user) return refuse(RC_BadUser);
    auto doc = store_.Doc(I64Def(GetTagValue(req, "FileKey"), 0));
    if (!doc) return refuse(RC_FileGone);
    if (!store_.CanAccess(*user, doc->owner)) return refuse(RC_NoPrivilege);
    auto v = store_.Version(doc->key, I64Def(GetTagValue(req, "VersionId"), -1));
    if (!v) return refuse(RC_FileGone);
    if (access(store_.BlobPath(*v).c_str(), R_OK) != 0) return refuse(RC_LocalOpen);
    std::string out;
    PutU32(out, RC_CanDownload);
    c.WriteAll(out);
    c.Flush();
    int code = SendVersion(c, *v);
    if (code != RC_CanDownload) return code;
    out.clear();
    PutI64(out, v->size);
    c.WriteAll(out);
    store_.Log(user->id, doc->key, "download (api)");
    return RC_CanDownload;
}

}  // namespace zt::srv
