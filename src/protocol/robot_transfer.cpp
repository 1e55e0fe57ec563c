// The file channel of TRobotTcpClient: uploads and downloads with resume.
//
// Data moves in blocks of 32768 bytes through one buffer per transfer (a large download on a plain
// connection goes from the socket into its file inside the kernel); no file is held in memory.
// Integers of the data phase are big-endian. Every length the server sends is checked before it is
// used: a negative or impossible byte count, a resume offset beyond what the client offered and a
// trailer out of range never make the client write outside its target file or allocate by them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "common/datetime.h"
#include "common/hashes.h"
#include "common/localfile.h"
#include "common/sysinfo.h"
#include "common/tagtext.h"
#include "common/tidyfile.h"
#include "common/unicode.h"
#include "protocol/result_codes.h"
#include "protocol/robot_client.h"

namespace zt {

namespace {

constexpr size_t kBlock = kTransferBlockSize;
constexpr int64_t kStage = 1 << 20;            // received blocks gathered for one file write
constexpr int64_t kSendReadAhead = 256 << 10;  // upload data read at once where the kernel does not copy
constexpr int64_t kSpliceFrom = 256 << 10;     // replies from this size go socket -> pipe -> file
constexpr size_t kSplicePipe = 1 << 20;        // the pipe asked for; less is taken down to
constexpr size_t kSplicePipeMin = 256 << 10;   // this, below which bytes are read as usual
constexpr int32_t kTrailerComplete = 65520;    // FFF0: every byte sent / no padding
constexpr int32_t kTrailerStopped = 65518;     // FFEE: the client stopped early
constexpr int32_t kMaxPadding = 16;

namespace fs = std::filesystem;

std::string ErrnoText() { return std::strerror(errno); }

// A source of upload data: a local file or a caller's stream.
class TDataSource {
public:
    virtual ~TDataSource() = default;
    virtual int64_t Size() = 0;
    virtual void Seek(int64_t pos) = 0;
    // Up to n bytes; 0 at the end (or when the source cannot be read any more).
    virtual size_t Read(char* buf, size_t n) = 0;
    // The file behind the source and the read position, for a copy in the kernel; -1 for a stream.
    virtual int Fd() const { return -1; }
    virtual int64_t Pos() const { return 0; }
    virtual void Skip(int64_t n) {}
};

class TFileSource : public TDataSource {
public:
    explicit TFileSource(const std::string& path) {
        FFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (FFd < 0)
            throw TTransferError(TTransferErrorKind::LocalFileOpen,
                                 "Cannot open file \"" + path + "\". " + ErrnoText());
        struct stat st {};
        if (fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(FFd);
            FFd = -1;
            throw TTransferError(TTransferErrorKind::LocalFileOpen, "Cannot open file \"" + path + "\".");
        }
        FSize = st.st_size;
        posix_fadvise(FFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~TFileSource() override {
        if (FFd >= 0) close(FFd);
    }
    int64_t Size() override { return FSize; }
    void Seek(int64_t pos) override { FPos = pos; }
    int Fd() const override { return FFd; }
    int64_t Pos() const override { return FPos; }
    void Skip(int64_t n) override { FPos += n; }
    size_t Read(char* buf, size_t n) override {
        while (true) {
            const ssize_t r = pread(FFd, buf, n, FPos);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return 0;
            FPos += r;
            return static_cast<size_t>(r);
        }
    }

private:
    int FFd = -1;
    int64_t FSize = 0;
    int64_t FPos = 0;
};

class TStreamSource : public TDataSource {
public:
    explicit TStreamSource(std::istream& s) : FS(s) {}
    int64_t Size() override {
        FS.clear();
        const auto here = FS.tellg();
        FS.seekg(0, std::ios::end);
        const auto end = FS.tellg();
        FS.seekg(here);
        return end < 0 ? 0 : static_cast<int64_t>(end);
    }
    void Seek(int64_t pos) override {
        FS.clear();
        FS.seekg(pos);
    }
    size_t Read(char* buf, size_t n) override {
        if (!FS) return 0;
        FS.read(buf, static_cast<std::streamsize>(n));
        return static_cast<size_t>(FS.gcount());
    }

private:
    std::istream& FS;
};

// Check value of resume point p: the 8 bytes ending at p, read as a little-endian integer.
int64_t CheckValueAt(TDataSource& src, int64_t p) {
    unsigned char b[8];
    src.Seek(p - 8);
    size_t got = 0;
    while (got < 8) {
        const size_t n = src.Read(reinterpret_cast<char*>(b) + got, 8 - got);
        if (n == 0) break;
        got += n;
    }
    if (got < 8) return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return static_cast<int64_t>(v);
}

int64_t CheckValueOfFd(int fd, int64_t p) {
    unsigned char b[8];
    size_t got = 0;
    while (got < 8) {
        const ssize_t n = pread(fd, b + got, 8 - got, p - 8 + static_cast<int64_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        got += static_cast<size_t>(n);
    }
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return static_cast<int64_t>(v);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when the last path component has an extension (a "." in it).
bool HasExtension(const std::string& path) {
    const size_t sep = path.find_last_of('/');
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

// "[IsReplace]" read as a boolean: "True"/"False" in any case, or a number (non-zero is true).
bool ReadBoolTag(const std::string& cond, const std::string& tag) {
    const std::string v = AsciiLower(GetTagValue(cond, tag));
    if (v == "true") return true;
    if (v == "false" || v.empty()) return false;
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (end == v.c_str() || *end != '\0') return false;
    return n != 0;
}

// A decimal 64-bit number, or a conversion error (the error of a server line that is no number).
int64_t StrictInt64(const std::string& text) {
    const std::string t = TrimControl(text);
    if (!t.empty()) {
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(t.c_str(), &end, 10);
        if (end != t.c_str() && *end == '\0' && errno == 0) return v;
    }
    throw TTransferError(TTransferErrorKind::Other, "'" + t + "' is not a valid integer value");
}

// A closed-by-peer error arriving while the client writes (EPIPE, reset) is the same kind as one
// arriving while it reads.
bool IsKind(const std::exception& e, TTransferErrorKind kind) {
    const auto* t = dynamic_cast<const TTransferError*>(&e);
    return t && t->Kind() == kind;
}

void Pause(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Error mapping

void TRobotTcpClient::MapTransferException(const std::exception& error, uint8_t& code, std::string& text) {
    const int lang = FLanguage;
    auto pick = [lang](const char* cn, const char* en) -> std::string { return lang == 2 ? cn : lang == 1 ? en : ""; };
    const auto* t = dynamic_cast<const TTransferError*>(&error);
    if (!t) {
        code = RC_OtherError;
        text = error.what();
        return;
    }
    switch (t->Kind()) {
        case TTransferErrorKind::ConnectionClosed:
            code = RC_NetError;
            text = pick("网络原因导致服务器链接中断! ", "Connection closed gracefully! ");
            return;
        case TTransferErrorKind::SocketError:
            code = RC_NetError;
            text = pick("传输文件中连接服务器发生错误！", " Server connection error while transferring file!");
            return;
        case TTransferErrorKind::LocalFileOpen:
            code = RC_LocalOpen;
            text = pick("打开本地文件时发生错误！", " Error occurred while opening local files! ");
            return;
        case TTransferErrorKind::LocalFileWrite:
            code = RC_LocalWrite;
            text = pick("写本地文件时发生错误！", " Error occurred while writting local files! ");
            return;
        case TTransferErrorKind::ReadTimeout:
            code = RC_NetError;
            text = pick("传输文件中超时！", " File transfer timeout! ");
            return;
        case TTransferErrorKind::Network:
            code = RC_NetError;
            text = error.what();
            return;
        case TTransferErrorKind::Other: break;
    }
    code = RC_OtherError;
    text = error.what();
}

// ---------------------------------------------------------------------------------------------
// Data phases

namespace {

// What a data phase reports to, taken from the client's events.
struct THooks {
    std::function<void(int64_t all, int64_t done)> state;
    std::function<void(int64_t all, int64_t done)> over;
    std::function<void()> work;
    const std::atomic<int32_t>* breakFlag = nullptr;
    bool Break() const { return breakFlag && breakFlag->load(std::memory_order_relaxed) == 1; }
};

class TFdGuard {
public:
    explicit TFdGuard(int fd) : FFd(fd) {}
    ~TFdGuard() { Close(); }
    TFdGuard(const TFdGuard&) = delete;
    TFdGuard& operator=(const TFdGuard&) = delete;
    int get() const { return FFd; }
    void Close() {
        if (FFd >= 0) close(FFd);
        FFd = -1;
    }

private:
    int FFd;
};

void WriteFileAll(int fd, const char* data, size_t n, int64_t pos, const std::string& path) {
    while (n > 0) {
        const ssize_t w = pwrite(fd, data, n, pos);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            throw TTransferError(TTransferErrorKind::LocalFileWrite,
                                 "Cannot write file \"" + path + "\". " + ErrnoText());
        data += w;
        n -= static_cast<size_t>(w);
        pos += w;
    }
}

// Upload data phase. With resumable, the server's resume point is taken when its check value
// matches the local data; otherwise (or for a whole send) everything goes from offset 0.
// The data goes in blocks of 32768 bytes with the hooks after each one. The two positions travel with
// the first block and the trailer with the last, in one write where they meet; a file's blocks go from
// the page cache straight to the socket when there is no TLS. Otherwise the source is read ahead in
// larger reads, and each block between the first and the last goes from there without a copy.
// Returns true when every byte was sent (the complete trailer went out).
bool SendData(TTcpConnection& conn, TDataSource& src, bool resumable, const THooks& hooks, char* buffer) {
    const int64_t n = src.Size();
    const int64_t p = conn.ReadInt64BE();
    const int64_t c = conn.ReadInt64BE();
    int64_t start = 0;
    if (resumable && p >= 8 && p <= n && CheckValueAt(src, p) == c) start = p;
    int64_t remaining = n - start;
    std::string out;
    out.reserve(static_cast<size_t>(std::min<int64_t>(remaining, kBlock)) + 20);
    out += Int64BE(start);
    out += Int64BE(remaining);

    src.Seek(start);
    bool kernel = src.Fd() >= 0 && !conn.IsTls() && remaining > static_cast<int64_t>(kBlock);
    std::optional<TNoSigPipe> noPipe;
    if (kernel) {
        noPipe.emplace();
        conn.WriteAll(out);
        out.clear();
    }
    // Bytes read from the source and not yet sent: ahead[at, have).
    char* ahead = buffer;
    size_t aheadCap = kBlock, have = 0, at = 0;
    std::unique_ptr<char[]> ownAhead;
    if (!kernel && remaining > static_cast<int64_t>(kBlock)) {
        aheadCap = static_cast<size_t>(std::min<int64_t>(remaining, kSendReadAhead));
        ownAhead.reset(new char[aheadCap]);
        ahead = ownAhead.get();
    }
    bool trailerSent = false;
    while (remaining > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kBlock));
        size_t got = 0;
        bool sent = false;
        if (kernel) {
            got = conn.SendFileBlock(src.Fd(), src.Pos(), want);
            src.Skip(static_cast<int64_t>(got));
            sent = got > 0;
            kernel = sent;  // where the kernel cannot copy, plain reads take over (and tell an end)
        }
        const char* data = nullptr;
        if (!sent) {
            if (at == have) {
                at = 0;
                have = src.Read(ahead, static_cast<size_t>(std::min<int64_t>(remaining, aheadCap)));
            }
            got = std::min(want, have - at);
            data = ahead + at;
            at += got;
        }
        if (got == 0) break;
        remaining -= static_cast<int64_t>(got);
        if (!sent) {
            if (out.empty() && remaining > 0) {
                conn.WriteAll(data, got);
            } else {
                out.append(data, got);
                if (remaining == 0) {
                    out += Int32BE(kTrailerComplete);
                    trailerSent = true;
                }
                conn.WriteAll(out);
                out.clear();
            }
        }
        if (hooks.Break()) break;
        if (resumable && hooks.state) hooks.state(n, n - remaining);
        if (hooks.work) hooks.work();
    }
    if (!trailerSent) {
        out += Int32BE(remaining > 0 ? kTrailerStopped : kTrailerComplete);
        conn.WriteAll(out);
    }
    if (hooks.over) hooks.over(n, n - remaining);
    return remaining == 0;
}

// Renames the file aside to path + "_YYMMDD_HHMMSS.bak" (failure ignored); returns that name.
std::string MakeBackup(const std::string& path) {
    const TDateTimeParts t = DecodeDateTime(NowDateTime());
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "_%02d%02d%02d_%02d%02d%02d", t.Year % 100, t.Month, t.Day, t.Hour, t.Minute,
                  t.Second);
    const std::string name = path + stamp + ".bak";
    std::error_code ec;
    fs::rename(path, name, ec);
    return name;
}

void RemoveQuietly(const std::string& path) {
    if (!path.empty()) unlink(path.c_str());
}

// Moves from onto to; without replace an existing file at to is kept (and from stays).
void MoveFile(const std::string& from, const std::string& to, bool replace) {
    if (replace) {
        std::error_code ec;
        fs::rename(from, to, ec);
        return;
    }
    if (link(from.c_str(), to.c_str()) == 0) unlink(from.c_str());
}

struct TReceiveOutcome {
    bool broken = false;    // stopped through the break flag
    bool accepted = false;  // the trailer was read and accepted
    int64_t size = 0;       // the file's size when the trailer was accepted, else 0
};

// What the first attempt of a download left behind, for its retry.
struct TFirstAttempt {
    bool reached = false;  // the data phase began: any old local file has been dealt with
    std::string backup;    // the backup it made, if any
};

// The data of a large reply on a plain connection: from the socket through a pipe into the file
// inside the kernel, so that no byte is copied through this process (one copy fewer than reading
// and writing). The hooks still come after every block of 32768 bytes; a stop, or a cut
// connection, leaves the file holding the whole blocks that arrived, as the reading loop does.
// pos and r advance by what reached the file; true when the break flag stopped it. Where the system
// cannot move the bytes so, what is left (r > 0) is for the reading loop.
bool SpliceData(TTcpConnection& conn, int fd, const std::string& path, int64_t& pos, int64_t& r, int64_t total,
                const THooks& hooks, char* buffer) {
    TSplicePipe pipe(kSplicePipe, kSplicePipeMin);
    if (!pipe.Ok()) return false;
    const int64_t start = pos, want = r;
    int64_t got = 0;     // bytes of the stretch in the file
    int64_t hooked = 0;  // bytes of the stretch whose blocks have been reported
    bool stopped = false;
    auto report = [&] {
        while (!stopped && hooked < got) {
            const int64_t n = std::min<int64_t>(kBlock, want - hooked);
            if (hooked + n > got) break;
            hooked += n;
            if (hooks.Break()) {
                stopped = true;
                break;
            }
            if (hooks.state) hooks.state(total, total - (want - hooked));
            if (hooks.work) hooks.work();
        }
    };
    auto keepWholeBlocks = [&] {
        if (got > hooked && ftruncate(fd, start + hooked) == 0) got = hooked;
    };
    auto writeError = [&](int err) {
        return TTransferError(TTransferErrorKind::LocalFileWrite,
                              "Cannot write file \"" + path + "\". " + std::strerror(err));
    };
    // What the connection read ahead with the reply's head comes first.
    while (!stopped && got < want && conn.BufferedBytes() > 0) {
        const size_t k = static_cast<size_t>(
            std::min<int64_t>({static_cast<int64_t>(conn.BufferedBytes()), want - got, static_cast<int64_t>(kBlock)}));
        conn.ReadAtLeast(buffer, k, k);
        WriteFileAll(fd, buffer, k, start + got, path);
        got += static_cast<int64_t>(k);
        report();
    }
    bool toFile = true;  // the file takes bytes from the pipe
    while (!stopped && got < want) {
        size_t n = 0;
        try {
            n = conn.SpliceSome(pipe.WriteFd(), static_cast<size_t>(std::min<int64_t>(
                                                    static_cast<int64_t>(pipe.Capacity()), want - got)));
        } catch (...) {
            keepWholeBlocks();
            throw;
        }
        if (n == 0) break;  // the reading loop goes on from here
        size_t moved = 0;
        try {
            if (toFile) toFile = pipe.MoveToFile(fd, start + got, n, moved);
        } catch (const std::system_error& e) {
            throw writeError(e.code().value());
        }
        while (moved < n) {  // a file that cannot take bytes from a pipe gets them written
            size_t k = 0;
            try {
                k = pipe.ReadInto(buffer, std::min(n - moved, kBlock));
            } catch (const std::system_error& e) {
                throw writeError(e.code().value());
            }
            if (k == 0) throw writeError(EIO);
            WriteFileAll(fd, buffer, k, start + got + static_cast<int64_t>(moved), path);
            moved += k;
        }
        got += static_cast<int64_t>(n);
        report();
        if (!toFile) break;
    }
    if (stopped) keepWholeBlocks();
    pos = start + got;
    r = want - got;
    return stopped;
}

// A target that names no file (empty, or a folder) would put the data beside it as ".tmp".
bool NamesNoFile(const std::string& path) { return path.empty() || path.back() == '/'; }

// Where the data of a download to path goes: path, or path + ".tmp" when it has no extension.
std::string WorkPathOf(const std::string& path) { return HasExtension(path) ? path : path + ".tmp"; }

// Download data phase into path (or path + ".tmp" when path has no extension, renamed at the end).
// earlierBackup: a backup left by an earlier attempt of the same download, removed on success.
// proposalSent: the proposal "0, 0" left with the request already; a file at the working path is
// then moved aside as a replacing download does.
TReceiveOutcome ReceiveFile(TTcpConnection& conn, const std::string& path, bool isReplace, TDateTime serverTime,
                            const THooks& hooks, char* buffer, TFirstAttempt* attemptOut,
                            const std::string& earlierBackup, bool proposalSent) {
    TReceiveOutcome out;
    if (NamesNoFile(path))
        throw TTransferError(TTransferErrorKind::LocalFileOpen, "Cannot open file \"" + path + "\".");
    if (attemptOut) attemptOut->reached = true;
    std::string finalPath, work = WorkPathOf(path);
    if (work != path) finalPath = path;
    {
        std::error_code ec;
        const fs::path parent = fs::path(work).parent_path();
        if (!parent.empty()) fs::create_directories(parent, ec);
    }

    std::string backup;
    int64_t offered = 0;
    bool proposed = false;  // an existing file was offered for resuming
    struct stat st {};
    const bool existed = lstat(work.c_str(), &st) == 0;
    if (proposalSent) {
        if (existed) backup = MakeBackup(work);
    } else if (existed) {
        if (!isReplace) {
            TFdGuard fd(open(work.c_str(), O_RDONLY | O_CLOEXEC));
            if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
                throw TTransferError(TTransferErrorKind::LocalFileOpen, "Cannot open file \"" + work + "\".");
            const int64_t a = st.st_size & ~int64_t{15};
            const int64_t k = a >= 8 ? CheckValueOfFd(fd.get(), a) : 0;
            fd.Close();
            conn.WriteAll(Int64BE(a) + Int64BE(k));
            offered = a;
            proposed = true;
        } else {
            backup = MakeBackup(work);
            conn.WriteAll(Int64BE(0) + Int64BE(0));
        }
    } else {
        conn.WriteAll(Int64BE(0) + Int64BE(0));
    }
    const int64_t o = conn.ReadInt64BE();
    if (o < 0 || o > offered)
        throw TTransferError(TTransferErrorKind::Network, "Invalid resume offset " + std::to_string(o) + " (offered " +
                                                              std::to_string(offered) + ")");
    int64_t r = conn.ReadInt64BE();
    if (r < 0 || r > INT64_MAX - o)
        throw TTransferError(TTransferErrorKind::Network, "Invalid byte count " + std::to_string(r));
    // Both numbers are checked before the local file is touched.
    if (o == 0 && proposed) backup = MakeBackup(work);
    if (attemptOut) attemptOut->backup = backup;
    const int64_t total = o + r;

    TFdGuard fd(o == 0 ? open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                       : open(work.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0)
        throw TTransferError(TTransferErrorKind::LocalFileOpen, "Cannot open file \"" + work + "\". " + ErrnoText());
    // What arrives from a server is data, never a program: no execute bit, also on a file resumed
    // (a file created here has none).
    if ((existed || o > 0) && fstat(fd.get(), &st) == 0 && (st.st_mode & 0111) != 0)
        fchmod(fd.get(), st.st_mode & 0666);
    // Bytes beyond the resume point are rewritten: drop them, so that a shorter reply never leaves
    // stale local bytes at the end.
    if (o > 0 && ftruncate(fd.get(), o) != 0)
        throw TTransferError(TTransferErrorKind::LocalFileWrite, "Cannot write file \"" + work + "\". " + ErrnoText());

    int64_t pos = o;
    if (r >= kSpliceFrom && !conn.IsTls() && SpliceData(conn, fd.get(), work, pos, r, total, hooks, buffer)) {
        out.broken = true;
        return out;
    }
    // Blocks of 32768 bytes arrive one by one, with the hooks after each; they reach the file in
    // larger writes. A stop, or a cut connection, writes what arrived up to its block first.
    const size_t stageCap = static_cast<size_t>(std::max<int64_t>(kBlock, std::min<int64_t>(r, kStage)));
    std::unique_ptr<char[]> ownStage;
    char* stage = buffer;
    if (stageCap > kBlock) {
        ownStage.reset(new char[stageCap]);
        stage = ownStage.get();
    }
    size_t staged = 0;  // whole blocks in the stage, not yet written
    size_t ahead = 0;   // bytes received after them
    auto flush = [&] {
        if (staged == 0) return;
        WriteFileAll(fd.get(), stage, staged, pos, work);
        pos += static_cast<int64_t>(staged);
        if (ahead) std::memmove(stage, stage + staged, ahead);
        staged = 0;
    };
    while (r > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(r, kBlock));
        if (staged + n > stageCap) flush();
        if (ahead < n) {
            const size_t room = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(stageCap - staged - ahead), r - static_cast<int64_t>(ahead)));
            try {
                ahead += conn.ReadAtLeast(stage + staged + ahead, n - ahead, room);
            } catch (...) {
                // A cut connection keeps every whole block that arrived, for the resume.
                try {
                    flush();
                } catch (...) {
                }
                throw;
            }
        }
        staged += n;
        ahead -= n;
        r -= static_cast<int64_t>(n);
        if (hooks.Break()) {
            ahead = 0;
            flush();
            out.broken = true;
            return out;
        }
        if (hooks.state) hooks.state(total, total - r);
        if (hooks.work) hooks.work();
    }
    flush();

    const int32_t t = conn.ReadInt32BE();
    const bool accepted = t == kTrailerComplete || (t >= 0 && t <= kMaxPadding && t <= total);
    if (accepted) {
        if (t > 0 && t <= kMaxPadding && ftruncate(fd.get(), total - t) != 0)
            throw TTransferError(TTransferErrorKind::LocalFileWrite,
                                 "Cannot write file \"" + work + "\". " + ErrnoText());
        out.size = total - (t == kTrailerComplete ? 0 : t);  // every byte was written (or raised)
        out.accepted = true;
        RemoveQuietly(backup);
        RemoveQuietly(earlierBackup);
    }
    if (hooks.over) hooks.over(total, total - r);
    SetFileModifyTimeOfFd(fd.get(), serverTime);
    fd.Close();
    if (!finalPath.empty()) MoveFile(work, finalPath, isReplace);
    if (isReplace) RemoveQuietly(backup);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Members

namespace {

// A download's retry learns the backup of its first attempt through these (a client is used by
// one thread at a time).
thread_local TFirstAttempt* tFirstAttempt = nullptr;
thread_local const std::string* tEarlierBackup = nullptr;

struct TScopedPtr {
    template <class T>
    TScopedPtr(T*& slot, T* value) : FReset([&slot] { slot = nullptr; }) {
        slot = value;
    }
    ~TScopedPtr() { FReset(); }
    std::function<void()> FReset;
};

THooks HooksOf(TRobotTcpClient& c) {
    THooks h;
    if (c.OnTransmitState) h.state = [&c](int64_t a, int64_t d) { c.OnTransmitState(c, a, d); };
    if (c.OnTransmitOver) h.over = [&c](int64_t a, int64_t d) { c.OnTransmitOver(c, a, d); };
    if (c.OnWorkEx) h.work = [&c] { c.OnWorkEx(c); };
    h.breakFlag = c.PIsBreak;
    return h;
}

char* BlockOf(std::vector<char>& block) {
    if (block.size() < kBlock) block.resize(kBlock);
    return block.data();
}

std::string Dec(int64_t v) { return std::to_string(v); }

// A server line that should be hex-wrapped; a line that does not decode is taken as it is.
std::string DecodeServerLine(const std::string& line) {
    try {
        return DecodeHexName(line);
    } catch (const std::exception&) {
        return AnsiToUtf8(line);
    }
}

}  // namespace

void TRobotTcpClient::SendStreamResumable(std::istream& Stream) {
    TStreamSource src(Stream);
    SendData(Connection(), src, true, HooksOf(*this), BlockOf(FBlock));
}

void TRobotTcpClient::SendFileResumable(const std::string& Path) {
    TFileSource src(Path);
    FSentAll = SendData(Connection(), src, true, HooksOf(*this), BlockOf(FBlock));
}

void TRobotTcpClient::SendStreamWhole(std::istream& Stream) {
    TStreamSource src(Stream);
    SendData(Connection(), src, false, HooksOf(*this), BlockOf(FBlock));
}

void TRobotTcpClient::SendFileWhole(const std::string& Path) {
    TFileSource src(Path);
    SendData(Connection(), src, false, HooksOf(*this), BlockOf(FBlock));
}

void TRobotTcpClient::ReceiveFileResumable(const std::string& Path, int64_t& Size, bool IsReplace, TDateTime ServerTime,
                                           bool ProposalSent) {
    const TReceiveOutcome out =
        ReceiveFile(Connection(), Path, IsReplace, ServerTime, HooksOf(*this), BlockOf(FBlock), tFirstAttempt,
                    tEarlierBackup ? *tEarlierBackup : std::string(), ProposalSent);
    FReplyRead = !out.broken && out.accepted;
    if (!out.broken) Size = out.size;
}

void TRobotTcpClient::BackupOldFile(const std::string& Path, std::string& BackupName) { BackupName = MakeBackup(Path); }

uint8_t TRobotTcpClient::UploadFile(int32_t DestOwnerId, const std::string& SubFolderName, int64_t& FileKey,
                                    const TTidyFile& File, int64_t DestFolderId) {
    if (!FileExists(File.Path)) {
        FErrorTxt = "file does not exist ";
        return 0;
    }
    if (DestOwnerId == 0) {
        FErrorTxt = "group id is 0";
        return 0;
    }
    const std::string request =
        FUserEncryptStr + TagField("DestOwnerId", Dec(DestOwnerId)) + TagField("DestFolderId", Dec(DestFolderId)) +
        TagField("SubFolderName", SubFolderName) + TagField("NameHash", Dec(File.NameHash)) +
        TagField("Size", Dec(File.Size)) + TagField("Kind", Dec(static_cast<int32_t>(File.Kind))) +
        TagField("PathAndName", File.DisplayName.empty() ? File.Path : File.DisplayName) +
        TagField("Summary", File.Summary) + TagField("ModifyDate", Dec(DateTimeToTicks(File.ModifyDT))) +
        TagField("FielPrt", File.FilePrt) + TagField("SC", Dec(File.SC)) + LanguageTag();
    uint8_t code = 0;
    bool answered = false;
    FSentAll = false;
    try {
        code = static_cast<uint8_t>(OpenFileChannel(FC_Upload, request) & 0xFF);
        answered = true;
        if (code == RC_CanUpload) {
            SendFileResumable(File.Path);
        } else if (code == RC_UploadErrorLine) {
            FErrorTxt = DecodeServerLine(Connection().ReadLine());
        } else {
            FErrorTxt = GetDesc(code);
        }
        FileKey = Connection().ReadInt64BE();
        // A stored or unchanged file ends the exchange with its key: a server that takes another
        // request on the same connection may have it (the connection goes to the keeper).
        if ((code == RC_CanUpload && FSentAll) || code == RC_Unchanged) {
            ReleaseConnection();
            return code;
        }
    } catch (const std::exception& e) {
        if (OnSocketError) OnSocketError(e);
        MapTransferException(e, code, FErrorTxt);
        // A connection opened or kept ahead that the server had closed before it answered is tried
        // again at once by its owner.
        if (IsKind(e, TTransferErrorKind::ConnectionClosed) && !(ConnectionWasPooled() && !answered)) Pause(100);
    }
    Disconnect();
    return code;
}

uint8_t TRobotTcpClient::UploadFile2(const std::string& LocalPath, const std::string& Cond, int64_t FileKey) {
    if (!FileExists(LocalPath)) return 0;
    int64_t size = 0;
    TDateTime modified = 0;
    TFileAttributeData attrs;
    if (ReadLocalFileAttributes(LocalPath, attrs)) {
        size = attrs.Size;
        modified = TransferModifyTime(attrs);
    }
    const std::string request = FUserEncryptStr + TagField("Key", Dec(FileKey)) + TagField("Size", Dec(size)) +
                                TagField("ModifyDate", Dec(DateTimeToTicks(modified))) + LanguageTag() + Cond;
    uint8_t result = 0;
    try {
        result = static_cast<uint8_t>(OpenFileChannel(FC_UploadVersion, request) & 0xFF);
        if (result == RC_CanUpload || result == RC_PendingApproval) {
            SendFileWhole(LocalPath);
            result = static_cast<uint8_t>(Connection().ReadInt32BE() & 0xFF);
        }
        if (result != RC_CanUpload) FErrorTxt = GetDesc(result);
    } catch (const std::exception& e) {
        if (OnSocketError) OnSocketError(e);
        if (IsKind(e, TTransferErrorKind::ConnectionClosed)) {
            Disconnect();
            Pause(ReadTimeout());
        }
        MapTransferException(e, result, FErrorTxt);
    }
    Disconnect();
    return result;
}

int32_t TRobotTcpClient::UploadKmItemFile(const std::string& Ext, std::istream& Stream, uint8_t& Code,
                                          int64_t FileKey) {
    const std::string request = FUserEncryptStr + TagField("Key", Dec(FileKey)) + TagField("Ext", Ext);
    int32_t result = 0;
    try {
        Code = static_cast<uint8_t>(OpenFileChannel(FC_UploadKmItem, request) & 0xFF);
        if (Code == RC_CanUpload) {
            SendStreamResumable(Stream);
            result = Connection().ReadInt32BE();
        } else {
            FErrorTxt = GetDesc(Code);
            result = 0;
        }
    } catch (const std::exception& e) {
        if (OnSocketError) OnSocketError(e);
        if (IsKind(e, TTransferErrorKind::ConnectionClosed)) {
            Disconnect();
            Pause(ReadTimeout());
        }
        uint8_t mapped = 0;
        MapTransferException(e, mapped, FErrorTxt);
        result = mapped;
    }
    Disconnect();
    return result;
}

uint8_t TRobotTcpClient::DownloadExchange(const std::string& LocalPath, const std::string& Cond, TDateTime& ServerTime,
                                          int64_t FileKey, bool IsReplace) {
    const std::string request = FUserEncryptStr + TagField("FileKey", Dec(FileKey)) + LanguageTag() + Cond;
    // When nothing can be resumed (a replacing download, or no local file yet), the proposal is
    // "0, 0" whatever the server answers: it leaves with the request, and the data follows the
    // answer at once instead of one round trip later. The bytes on the wire are the same.
    struct stat st {};
    const bool early = !NamesNoFile(LocalPath) && (IsReplace || lstat(WorkPathOf(LocalPath).c_str(), &st) != 0);
    const uint8_t code =
        static_cast<uint8_t>(OpenFileChannel(FC_Download, request, early ? Int64BE(0) + Int64BE(0) : "") & 0xFF);
    if (code != RC_CanDownload) {
        FErrorTxt = GetDesc(code);
        return code;
    }
    ServerTime = TicksToDateTime(StrictInt64(Connection().ReadLine(256)));
    int64_t size = 0;
    ReceiveFileResumable(LocalPath, size, IsReplace, ServerTime, early);
    return code;
}

uint8_t TRobotTcpClient::DownloadFile(const std::string& LocalPath, const std::string& Cond, int64_t FileKey) {
    TDateTime serverTime = 0;
    return DownloadFile(LocalPath, Cond, serverTime, FileKey);
}

uint8_t TRobotTcpClient::DownloadFile(const std::string& LocalPath, const std::string& Cond, TDateTime& ServerTime,
                                      int64_t FileKey) {
    uint8_t result = 0;
    const bool isReplace = ReadBoolTag(Cond, "IsReplace");
    TFirstAttempt first;
    FReplyRead = false;
    try {
        TScopedPtr capture(tFirstAttempt, &first);
        EnsureConnected();
        result = DownloadExchange(LocalPath, Cond, ServerTime, FileKey, isReplace);
        // Every byte of the reply has been read: a server that takes another request on the same
        // connection may have it (the connection goes to the keeper, when there is one).
        if (result == RC_CanDownload && FReplyRead) {
            ReleaseConnection();
            return result;
        }
    } catch (const std::exception& e) {
        if (OnSocketError) OnSocketError(e);
        const bool pooled = ConnectionWasPooled();
        Disconnect();
        if (IsKind(e, TTransferErrorKind::ReadTimeout)) {
            // One more attempt on a new connection, without the replace flag: it resumes from what
            // the first attempt received. When that attempt timed out before its data phase, the
            // local file is still the old version, which a replacing download must never resume
            // from (its last bytes may well match the new version's): the flag then stays. When
            // the retry fails too, the timeout is what is reported.
            try {
                TScopedPtr earlier(tEarlierBackup, static_cast<const std::string*>(&first.backup));
                result = DownloadExchange(LocalPath, Cond, ServerTime, FileKey, isReplace && !first.reached);
            } catch (const std::exception&) {
                MapTransferException(e, result, FErrorTxt);
            }
        } else {
            // A connection opened or kept ahead that the server had closed before it answered is
            // tried again at once by its owner (nothing of this file was received).
            if (IsKind(e, TTransferErrorKind::ConnectionClosed) && !(pooled && !first.reached)) Pause(100);
            MapTransferException(e, result, FErrorTxt);
        }
    }
    Disconnect();
    return result;
}

bool TRobotTcpClient::CheckServerNotOlder(const std::string& Path, int64_t FileKey) {
    TFileAttributeData attrs;
    if (!FileExists(Path) || !ReadLocalFileAttributes(Path, attrs)) return true;
    std::string reply;
    CompareServerFile(FileKey, DateTimeToText(attrs.LastWriteTime), attrs.Size, reply);
    const TDateTime serverTime = TextToDateTime(GetTagValue(reply, "Dt"));
    StrictInt64(GetTagValue(reply, "Size"));  // a malformed size is an error as well
    if (attrs.LastWriteTime - serverTime <= 2.0 / 86400.0) return true;
    FErrorTxt = GetDesc(RC_ServerOlder);
    return false;
}

uint8_t TRobotTcpClient::DownloadFile2(const std::string& LocalPath, int64_t FileKey) {
    try {
        if (!CheckServerNotOlder(LocalPath, FileKey)) return RC_ServerOlder;
    } catch (const std::exception& e) {
        if (OnSocketError) OnSocketError(e);
        Disconnect();
        if (IsKind(e, TTransferErrorKind::ConnectionClosed)) Pause(100);
        uint8_t code = 0;
        MapTransferException(e, code, FErrorTxt);
        return code;
    }
    TDateTime serverTime = 0;
    return DownloadFile(LocalPath, "[IsReplace]True[/IsReplace]", serverTime, FileKey);
}

int32_t TRobotTcpClient::ApiReceiveFile(const std::string& Request, const std::string& LocalPath,
                                        TDateTime ServerTime) {
    int32_t code = 0;
    try {
        code = OpenFileChannel(FC_ApiReceive, Request);
        if (code == RC_CanDownload) {
            int64_t size = 0;
            ReceiveFileResumable(LocalPath, size, false, ServerTime);
            if (PIsBreak && PIsBreak->load() == 1) {  // stopped: the rest of the reply is not read
                Disconnect();
                return code;
            }
        } else {
            FErrorTxt = AnsiToUtf8(Connection().ReadLine());
        }
        Connection().ReadInt64BE();
    } catch (...) {
        Disconnect();
        throw;
    }
    Disconnect();
    return code;
}

}  // namespace zt
