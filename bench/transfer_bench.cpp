// File-channel throughput and memory of the client.
//
// Uploads and downloads a file (1 GiB by default) through TRobotTcpClient against a minimal
// in-process peer that writes the data to disk (upload) or reads it from disk (download), beside a
// baseline measured in the same run: a plain socket copy of the same file into the same kind of sink
// (read/send on one side, recv/write on the other, 32 KiB blocks). Prints MB/s of both and the
// ratio, without and with TLS. The client runs in a child process, so its peak resident memory
// (ru_maxrss) is its own; that is measured for a 1 MiB and the large file.
//
//   transfer_bench [--size-mib N] [--runs N] [--dir FOLDER]
//
// The files live in a temporary folder (default under /tmp) that is removed at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/datetime.h"
#include "common/tidyfile.h"
#include "loopback_listen.h"
#include "protocol/robot_client.h"
#include "protocol/tls_identity.h"
#include "protocol/tls_trust.h"
#include "protocol/transport.h"

namespace {

using namespace zt;
using Clock = std::chrono::steady_clock;

// kBlock is the baseline client's read and write size; kSinkChunk is the peer's buffer for moving
// file bytes to and from the connection.
constexpr size_t kBlock = 32768;
constexpr size_t kSinkChunk = 256 * 1024;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// ---- TLS context of the peer (self-signed certificate made for the run) ----

SSL_CTX* ServerContext() {
    // Static: one self-signed identity is made on the first call and kept for the whole process,
    // so the key pinned in main stays the one every TLS peer presents.
    static SSL_CTX* ctx = TTlsIdentity("bench", 1).NewServerContext();
    return ctx;
}

SSL_CTX* BaselineClientContext() {
    // The baseline offers the same range of TLS versions as the client and skips certificate
    // checks, since it has no pin to check against.
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);  // what the client offers
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        return c;
    }();
    return ctx;
}

// ---- the peer ----

class Listener {
public:
    // One listener on a loopback port serves every run in turn; each peer thread takes the next
    // connection from it.
    Listener() { FFd = zt::bench::ListenOnLoopback(FPort); }
    ~Listener() { close(FFd); }
    int Port() const { return FPort; }
    int Accept() {
        int fd = accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) throw std::runtime_error("accept failed");
        int one = 1;
        // Without TCP_NODELAY the short answers of the protocol could wait for more data to
        // gather, skewing small timings.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }

private:
    int FFd = -1;
    int FPort = 0;
};

// Writes count bytes from the connection into a new file (the sink of uploads).
void SinkToFile(TTcpConnection& c, int64_t count, const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("sink open failed");
    std::unique_ptr<char[]> buf(new char[kSinkChunk]);
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(count, kSinkChunk));
        c.ReadExact(buf.get(), n);
        if (write(fd, buf.get(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("sink write failed");
        count -= static_cast<int64_t>(n);
    }
    close(fd);
}

// Sends the file's bytes over the connection (the source of downloads).
void SourceFromFile(TTcpConnection& c, const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("source open failed");
    std::unique_ptr<char[]> buf(new char[kSinkChunk]);
    for (;;) {
        const ssize_t n = read(fd, buf.get(), kSinkChunk);
        if (n <= 0) break;
        c.WriteAll(buf.get(), static_cast<size_t>(n));
    }
    close(fd);
}

void AcceptInto(Listener& l, TTcpConnection& c, bool tls) {
    const int fd = l.Accept();
    if (tls) {
        c.AcceptTls(fd, ServerContext());
    } else {
        c.Adopt(fd);
    }
    c.SetReadTimeout(60000);
}

// The file-channel side of one client upload (sub-command 1) into sinkPath.
void PeerUpload(Listener& l, bool tls, const std::string& sinkPath) {
    TTcpConnection c;
    AcceptInto(l, c, tls);
    c.ReadLine();
    c.ReadInt32BE();
    c.ReadLine(1 << 20);
    c.WriteInt32BE(3);
    c.WriteInt64BE(0);
    c.WriteInt64BE(0);
    c.ReadInt64BE();
    const int64_t remaining = c.ReadInt64BE();
    SinkToFile(c, remaining, sinkPath);
    c.ReadInt32BE();
    c.WriteInt64BE(1);
    c.Close();
}

// The file-channel side of one client download (sub-command 2) from sourcePath.
void PeerDownload(Listener& l, bool tls, const std::string& sourcePath) {
    TTcpConnection c;
    AcceptInto(l, c, tls);
    c.ReadLine();
    c.ReadInt32BE();
    c.ReadLine(1 << 20);
    c.WriteInt32BE(10);
    c.WriteLine(std::to_string(DateTimeToTicks(NowDateTime())));
    c.ReadInt64BE();
    c.ReadInt64BE();
    struct stat st {};
    stat(sourcePath.c_str(), &st);
    c.WriteInt64BE(0);
    c.WriteInt64BE(st.st_size);
    SourceFromFile(c, sourcePath);
    c.WriteInt32BE(65520);
    // Blocks until the client closes; the transfer error that closing raises is expected and
    // swallowed so the peer thread ends normally.
    try {
        c.ReadExact(1);  // until the client closes
    } catch (const TTransferError&) {
    }
}

// Plain copy sides: the peer just sinks or sources the bytes.
void PeerPlainSink(Listener& l, bool tls, int64_t size, const std::string& sinkPath) {
    TTcpConnection c;
    AcceptInto(l, c, tls);
    SinkToFile(c, size, sinkPath);
    c.WriteInt32BE(1);  // done: the sender stops its clock on this
    c.Close();
}

void PeerPlainSource(Listener& l, bool tls, const std::string& sourcePath) {
    TTcpConnection c;
    AcceptInto(l, c, tls);
    SourceFromFile(c, sourcePath);
    // Keeps the connection open until the baseline reader closes its end, then ends without
    // raising.
    try {
        c.ReadExact(1);
    } catch (const TTransferError&) {
    }
}

// ---- baseline client: a plain socket (or TLS) copy with read/send and recv/write ----

struct PlainSocket {
    int fd = -1;
    SSL* ssl = nullptr;
    PlainSocket(int port, bool tls) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (tls) {
            ssl = SSL_new(BaselineClientContext());
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) != 1) throw std::runtime_error("TLS connect failed");
        }
    }
    ~PlainSocket() {
        if (ssl) {
            // A TLS shutdown is sent before the connection is freed, so the peer sees an orderly
            // close rather than a broken one.
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        close(fd);
    }
    void Send(const char* p, size_t n) {
        while (n > 0) {
            // MSG_NOSIGNAL makes a closed peer give an error return instead of a SIGPIPE that
            // would end the process.
            const ssize_t w = ssl ? SSL_write(ssl, p, static_cast<int>(n)) : send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) throw std::runtime_error("send failed");
            p += w;
            n -= static_cast<size_t>(w);
        }
    }
    // Returns the raw result; callers stop on 0 or less.
    ssize_t Recv(char* p, size_t n) { return ssl ? SSL_read(ssl, p, static_cast<int>(n)) : recv(fd, p, n, 0); }
};

// Timed from before the connect until the peer's 4-byte acknowledgement, which it sends only after
// all bytes are in its file, so the sink's writes are part of the time.
double BaselineUpload(Listener& l, bool tls, const std::string& source, int64_t size, const std::string& sink) {
    std::thread peer([&] { PeerPlainSink(l, tls, size, sink); });
    const auto t0 = Clock::now();
    {
        PlainSocket s(l.Port(), tls);
        int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
        std::unique_ptr<char[]> buf(new char[kBlock]);
        for (;;) {
            const ssize_t n = read(fd, buf.get(), kBlock);
            if (n <= 0) break;
            s.Send(buf.get(), static_cast<size_t>(n));
        }
        close(fd);
        // Four bytes: the peer's WriteInt32BE(1).
        char ack[4];
        size_t got = 0;
        while (got < 4) {
            const ssize_t n = s.Recv(ack + got, 4 - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    const auto t1 = Clock::now();
    peer.join();
    return Seconds(t0, t1);
}

// The clock stops once the last byte is in the target and the socket is closed; that close is what
// releases the peer's final ReadExact.
double BaselineDownload(Listener& l, bool tls, const std::string& source, int64_t size, const std::string& target) {
    std::thread peer([&] { PeerPlainSource(l, tls, source); });
    const auto t0 = Clock::now();
    {
        PlainSocket s(l.Port(), tls);
        int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::unique_ptr<char[]> buf(new char[kBlock]);
        int64_t left = size;
        while (left > 0) {
            const ssize_t n = s.Recv(buf.get(), static_cast<size_t>(std::min<int64_t>(left, kBlock)));
            if (n <= 0) break;
            if (write(fd, buf.get(), static_cast<size_t>(n)) != n) throw std::runtime_error("write failed");
            left -= n;
        }
        close(fd);
    }
    const auto t1 = Clock::now();
    peer.join();
    return Seconds(t0, t1);
}

// ---- the client, in a child process ----

// Child: runs one transfer and prints its duration in seconds; exit status 0 on success.
int ClientMain(const std::string& mode, int port, bool tls, const std::string& path) {
    TRobotTcpClient client(tls);
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    client.SetReadTimeout(60000);
    client.SetLanguage(HSL_ENG);
    client.SetUserEncryptId("BENCH");
    const auto t0 = Clock::now();
    bool ok = false;
    if (mode == "upload") {
        TTidyFile f = MakeLocalTidyFile(path);
        int64_t key = 0;
        // Success means the reply code the peer sends: 3 for an upload, 10 for a download.
        ok = client.UploadFile(1, "", key, f, 1) == 3;
    } else {
        ok = client.DownloadFile(path, "[IsReplace]True[/IsReplace]", 1) == 10;
    }
    const auto t1 = Clock::now();
    std::printf("%.6f\n", Seconds(t0, t1));
    if (!ok) std::fprintf(stderr, "client: %s\n", client.GetLastError().c_str());
    return ok ? 0 : 1;
}

struct ChildResult {
    double seconds = 0;
    long maxRssKiB = 0;
    bool ok = false;
};

// The child is a fresh image of this program started with --client, so its ru_maxrss reflects only
// the client's own memory, not the parent's buffers and threads.
ChildResult RunClientChild(const std::string& mode, int port, bool tls, const std::string& path) {
    int pipefd[2];
    // Both ends close on exec; dup2 makes a copy without that flag, so only the child's stdout
    // carries the write end into the new image.
    if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string portText = std::to_string(port);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        execl("/proc/self/exe", "transfer_bench", "--client", mode.c_str(), portText.c_str(), tls ? "1" : "0",
              path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop its write end, or the read loop would never see end of file once the
    // child exits.
    close(pipefd[1]);
    std::string out;
    char buf[256];
    for (;;) {
        const ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    int status = 0;
    rusage ru{};
    // wait4 returns the child's resource use together with its status.
    wait4(pid, &status, 0, &ru);
    ChildResult r;
    // A child that printed nothing reads as 0 seconds; ok then decides whether the run counts.
    r.seconds = std::atof(out.c_str());
    // ru_maxrss is in KiB on Linux, matching the printed unit.
    r.maxRssKiB = ru.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

ChildResult ClientUpload(Listener& l, bool tls, const std::string& source, const std::string& sink) {
    // The peer thread accepts while the child connects; the listener already exists, so the order
    // of connect and accept does not matter.
    std::thread peer([&] { PeerUpload(l, tls, sink); });
    ChildResult r = RunClientChild("upload", l.Port(), tls, source);
    peer.join();
    return r;
}

ChildResult ClientDownload(Listener& l, bool tls, const std::string& source, const std::string& target) {
    std::thread peer([&] { PeerDownload(l, tls, source); });
    ChildResult r = RunClientChild("download", l.Port(), tls, target);
    peer.join();
    return r;
}

// ---- files ----

void MakeFile(const std::string& path, int64_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // 1 << 17 values of 8 bytes make a 1 MiB buffer, refilled before each write.
    std::vector<uint64_t> buf(1 << 17);  // 1 MiB
    // A xorshift generator with a fixed seed: the same bytes every run, different from block to
    // block.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    int64_t left = size;
    while (left > 0) {
        for (auto& v : buf) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        // The last piece is trimmed: a 1.5 MiB file gets one 1 MiB write and one of 512 KiB.
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size() * 8)));
        if (write(fd, buf.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("cannot write test file");
        left -= static_cast<int64_t>(n);
    }
    close(fd);
}

// Compares sizes first, then 1 MiB blocks; a differing read count or differing bytes in a block
// counts as a difference.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0 || sa.st_size != sb.st_size) return false;
    int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    bool same = true;
    for (;;) {
        const ssize_t na = read(fa, ba.data(), ba.size());
        const ssize_t nb = read(fb, bb.data(), bb.size());
        if (na != nb || (na > 0 && std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0)) {
            same = false;
            break;
        }
        if (na <= 0) break;
    }
    close(fa);
    close(fb);
    return same;
}

// Decimal megabytes (1e6 bytes); 0 when no time was measured, so the ratio avoids a division by
// zero.
double MBps(int64_t bytes, double seconds) { return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0; }

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Exactly five arguments starting with --client mean this process is a client child started by
    // RunClientChild.
    if (args.size() == 5 && args[0] == "--client")
        return ClientMain(args[1], std::atoi(args[2].c_str()), args[3] == "1", args[4]);

    int64_t sizeMiB = 1024;
    int runs = 3;
    std::string base = "/tmp";
    // Arguments go in flag-and-value pairs; an unknown flag is skipped with its value and a
    // trailing flag without a value is ignored.
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--size-mib") sizeMiB = std::atoll(args[i + 1].c_str());
        else if (args[i] == "--runs") runs = std::max(1, std::atoi(args[i + 1].c_str()));
        else if (args[i] == "--dir") base = args[i + 1];
    }
    std::string tmpl = base + "/zt-transfer-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX in place inside tmpl's buffer, which is why dir is copied from
    // tmpl afterwards.
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    const int64_t big = sizeMiB * 1024 * 1024;
    const int64_t small = 1024 * 1024;
    const std::string bigFile = dir + "/big.bin", smallFile = dir + "/small.bin";
    const std::string sink = dir + "/sink.bin", got = dir + "/got.bin";
    int failures = 0;
    try {
        MakeFile(bigFile, big);
        MakeFile(smallFile, small);
        Listener l;
        // The client trusts the peer's key, as a user who accepted it.
        TTlsTrust::Instance().PinForRun("127.0.0.1", l.Port(), PublicKeyPin(SSL_CTX_get0_certificate(ServerContext())));
        std::printf("transfer_bench: file %lld MiB, best of %d runs, loopback, client in a child process\n",
                    static_cast<long long>(sizeMiB), runs);
        std::printf("%-16s %12s %12s %8s %14s\n", "case", "plain MB/s", "client MB/s", "ratio", "client maxRSS");
        // Indexed by the bools tls and upload as 0 or 1; filled by the first table and used as the
        // large-file column of the second.
        long bigRss[2][2] = {{0, 0}, {0, 0}};
        for (bool tls : {false, true}) {
            for (bool upload : {true, false}) {
                // Best of the runs is the smallest time; 1e30 is beaten by the first real run.
                double bestPlain = 1e30, bestClient = 1e30;
                long rss = 0;
                for (int r = 0; r < runs; ++r) {
                    const double p = upload ? BaselineUpload(l, tls, bigFile, big, sink)
                                            : BaselineDownload(l, tls, bigFile, big, got);
                    bestPlain = std::min(bestPlain, p);
                    // The baseline's output is removed before the client runs, so SameFile checks
                    // only what the client produced.
                    std::filesystem::remove(upload ? sink : got);
                    const ChildResult c =
                        upload ? ClientUpload(l, tls, bigFile, sink) : ClientDownload(l, tls, bigFile, got);
                    if (!c.ok || !SameFile(bigFile, upload ? sink : got)) {
                        std::printf("  client %s%s failed or data differs\n", upload ? "upload" : "download",
                                    tls ? " TLS" : "");
                        ++failures;
                    }
                    bestClient = std::min(bestClient, c.seconds);
                    rss = std::max(rss, c.maxRssKiB);
                    std::filesystem::remove(upload ? sink : got);
                }
                bigRss[tls][upload] = rss;
                // E.g. 1 GiB = 1073.7 MB copied in 1.0 s prints 1073.7; the ratio is client over
                // baseline.
                const double mp = MBps(big, bestPlain), mc = MBps(big, bestClient);
                std::printf("%-16s %12.1f %12.1f %8.3f %11ld KiB\n",
                            (std::string(upload ? "upload" : "download") + (tls ? " TLS" : "")).c_str(), mp, mc,
                            mp > 0 ? mc / mp : 0, rss);
            }
        }
        std::printf("\nclient peak memory (maxRSS of the client process), 1 MiB vs %lld MiB file:\n",
                    static_cast<long long>(sizeMiB));
        for (bool tls : {false, true}) {
            for (bool upload : {true, false}) {
                // One run per case with the 1 MiB file; growth is the large-file maxRSS minus this
                // one.
                const ChildResult c =
                    upload ? ClientUpload(l, tls, smallFile, sink) : ClientDownload(l, tls, smallFile, got);
                if (!c.ok) ++failures;
                std::filesystem::remove(upload ? sink : got);
                std::printf("  %-14s 1 MiB: %7ld KiB   %lld MiB: %7ld KiB   growth %+ld KiB\n",
                            (std::string(upload ? "upload" : "download") + (tls ? " TLS" : "")).c_str(), c.maxRssKiB,
                            static_cast<long long>(sizeMiB), bigRss[tls][upload], bigRss[tls][upload] - c.maxRssKiB);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "transfer_bench: %s\n", e.what());
        ++failures;
    }
    // Reached after an exception as well, since the catch comes before it, so the temporary folder
    // is removed either way.
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
