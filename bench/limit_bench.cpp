// Transfers through ztcli against ztserver on loopback, beside the copies a user would compare them
// with, all in one run and on one disk:
//
// - one large file (192 MiB by default) up and down with "ztcli upload" / "ztcli download", plain and
//   TLS, against a plain loopback copy into a file with 1 MiB buffers and sendfile (the upload copy is
//   made durable with fsync, as the server keeps uploads; the download copy is not); the TLS pair
//   also against the same copy over plain OpenSSL with ztcli's TLS version and cipher (tls_copy.h);
// - a tree of small files (2,000 files of 1-8 KiB in 40 folders by default) with a batch upload task
//   and a batch download task ("ztcli batch add-upload|add-download", then "ztcli batch run"), plain
//   and TLS, against rsync to and from an rsync daemon on loopback (uploads with --fsync).
//
// Prints seconds, MB/s or files/s and the ratio to the baseline, best of N runs each, and the peak
// memory of the ztcli process; at the end one table of every goal of the speed work (the ratio, the
// goal, met or not; also written to the file named by ZT_BENCH_SUMMARY_FILE, for scripts/bench.sh). ZT_BENCH_PROGRAMS_DIR names another build folder whose src/ztcli and
// server/ztserver are measured instead (an earlier version, for a before-and-after). rsync comes
// from "scripts/install-deps.sh --bench"; without it the tree baseline is skipped.
//
// - the same pair for a tree of 400 files through bench/latency_proxy.h, which adds a round trip of 0,
//   5, 20 and 50 ms (and optionally a bandwidth cap) in front of ztserver and the rsync daemon alike.
//
// - CPU per file: a batch download of the tree (--files) against an rsync pull, with the CPU time of
//   both ends of each.
// - with --only scale (long, never by default): batch upload and download of trees of 2k, 20k and
//   200k files and one 1 GiB file, with files/s, peak memory of ztcli and ztserver, the size of the
//   local index files and of ztserver's database.
//
//   limit_bench [--size-mib N] [--files N] [--runs N] [--dir FOLDER] [--in-flight N]
//               [--only big|tree|curve|cpu|scale] [--scale 2000,20000,200000] [--scale-big-mib N] [--rtt 0,5,20,50] [--curve-files N] [--curve-out FILE]
//               [--kbps N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "latency_proxy.h"
#include "loopback_listen.h"
#include "protocol/transport.h"
#include "tls_copy.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kCopyBuffer = 1 << 20;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string gBase;      // the run's folder
std::string gBin;       // the build folder
std::string gHome;      // HOME of the ztcli runs
std::string gInFlight;  // "ztcli batch run --in-flight" when set

struct TRun {
    int status = -1;
    double seconds = 0;
    long maxRssKiB = 0;
    double cpuMs = 0;  // user + system time of the process
    std::string out;
};

double Ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; }

// CPU time (user + system, ms) a running process has used so far, with that of its children that
// have ended and been waited for (a daemon's per-connection children) when withChildren.
double ProcCpuMs(pid_t pid, bool withChildren) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> f;  // fields from the state (field 3) on
    for (size_t p = close + 2; p < text.size();) {
        const size_t e = text.find(' ', p);
        f.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) break;
        p = e + 1;
    }
    if (f.size() < 15) return 0;
    double ticks = std::atof(f[11].c_str()) + std::atof(f[12].c_str());  // utime, stime
    if (withChildren) ticks += std::atof(f[13].c_str()) + std::atof(f[14].c_str());
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs argv with HOME and XDG_DATA_HOME of the bench; output (both streams) kept.
TRun Run(const std::vector<std::string>& argv) {
    const std::string outFile = gBase + "/last-command.txt";
    TRun r;
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("HOME", gHome.c_str(), 1);
        setenv("XDG_DATA_HOME", (gHome + "/.local/share").c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.seconds = Since(t0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.maxRssKiB = ru.ru_maxrss;
    r.cpuMs = Ms(ru.ru_utime) + Ms(ru.ru_stime);
    std::ifstream in(outFile);
    r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

TRun Ztcli(std::vector<std::string> args) {
    args.insert(args.begin(), gBin + "/src/ztcli");
    return Run(args);
}

TRun MustZtcli(const std::vector<std::string>& args) {
    TRun r = Ztcli(args);
    if (r.status != 0) {
        std::string cmd;
        for (const auto& a : args) cmd += " " + a;
        throw std::runtime_error("ztcli" + cmd + " failed: " + r.out);
    }
    return r;
}

// A child process that prints a line with the port it listens on; stopped with SIGTERM.
struct TDaemon {
    pid_t pid = -1;
    ~TDaemon() { Stop(); }
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

int StartServer(TDaemon& d, const std::string& data) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    d.pid = fork();
    if (d.pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        const std::string bin = gBin + "/server/ztserver";
        execl(bin.c_str(), "ztserver", "--data", data.c_str(), "--port", "0", "--demo", "--tls",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    int port = 0;
    while (read(fds[0], &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        const size_t p = line.rfind(':');
        if (line.find("listening on") != std::string::npos && p != std::string::npos) {
            port = std::atoi(line.c_str() + p + 1);
            break;
        }
        line.clear();
    }
    close(fds[0]);
    if (port <= 0) throw std::runtime_error("ztserver did not start");
    return port;
}

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool HaveRsync() { return system("command -v rsync >/dev/null 2>&1") == 0; }

// An rsync daemon with one writable module "m" at folder.
int StartRsyncDaemon(TDaemon& d, const std::string& folder) {
    const std::string conf = gBase + "/rsyncd.conf";
    std::ofstream(conf) << "use chroot = false\npid file = " << gBase << "/rsyncd.pid\n[m]\npath = " << folder
                        << "\nread only = false\n"
                        << (getuid() == 0 ? "uid = root\ngid = root\n" : "");
    const int port = FreePort();
    d.pid = fork();
    if (d.pid == 0) {
        const std::string p = "--port=" + std::to_string(port);
        const std::string c = "--config=" + conf;
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execlp("rsync", "rsync", "--daemon", "--no-detach", "--address=127.0.0.1", p.c_str(), c.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 100; ++i) {  // until it accepts
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the rsync daemon did not start");
}

// ---- files ----

void MakeFile(const std::string& path, int64_t size, uint64_t seed) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    std::vector<uint64_t> buf(1 << 17);
    uint64_t x = seed | 1;
    for (int64_t left = size; left > 0;) {
        for (auto& v : buf) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size() * 8)));
        if (write(fd, buf.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("write " + path);
        left -= static_cast<int64_t>(n);
    }
    close(fd);
}

void MakeTree(const std::string& root, int files, int folders) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> size(1024, 8192);
    for (int i = 0; i < files; ++i) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "/d%02d", i % folders);
        fs::create_directories(root + dir);
        MakeFile(root + dir + "/f" + std::to_string(i) + ".dat", size(rng), static_cast<uint64_t>(i) + 1);
    }
}

bool SameTree(const std::string& a, const std::string& b) {
    return system(("diff -r -q '" + a + "' '" + b + "' >/dev/null 2>&1").c_str()) == 0;
}

// A failed ztcli run to stderr: its exit status and the last lines of its output.
void ExplainRun(const char* what, const TRun& r) {
    std::fprintf(stderr, "%s: ztcli exit status %d, output ends:\n", what, r.status);
    size_t from = r.out.size();
    for (int lines = 0; from > 0; --from)
        if (r.out[from - 1] == '\n' && from != r.out.size() && ++lines == 6) break;
    std::fprintf(stderr, "%s", r.out.substr(from).c_str());
}

// Why a copy of tree a into b is not the same, to stderr: the run as ExplainRun shows it, then the
// first few files that are missing, extra, short or with other bytes.
void ExplainCopy(const char* what, const TRun& r, const std::string& a, const std::string& b) {
    ExplainRun(what, r);
    auto slurp = [](const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    int differ = 0;
    auto report = [&](const std::string& rel, const std::string& how) {
        if (++differ <= 8) std::fprintf(stderr, "  %s: %s\n", rel.c_str(), how.c_str());
    };
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(a, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const fs::path rel = fs::relative(it->path(), a);
        const fs::path there = fs::path(b) / rel;
        if (!fs::exists(there)) {
            report(rel, "missing");
            continue;
        }
        const std::string want = slurp(it->path()), got = slurp(there);
        if (got.size() != want.size())
            report(rel, "size " + std::to_string(got.size()) + " of " + std::to_string(want.size()));
        else if (got != want)
            report(rel, "other bytes from offset " +
                            std::to_string(std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin()));
    }
    for (auto it = fs::recursive_directory_iterator(b, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && !fs::exists(fs::path(a) / fs::relative(it->path(), b)))
            report(fs::relative(it->path(), b), "extra");
    if (differ > 8) std::fprintf(stderr, "  ... %d files differ in all\n", differ);
}

// A batch copy that ended well and left the same tree; the reason on stderr when it did not.
bool CopyOk(const char* what, const TRun& r, const std::string& a, const std::string& b) {
    if (r.status == 0 && SameTree(a, b)) return true;
    ExplainCopy(what, r, a, b);
    return false;
}

bool SameFile(const std::string& a, const std::string& b) {
    return system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// Drops the page cache's dirty pages of earlier steps, so that one case does not pay for another.
void Settle() {
    sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// ---- the plain copy over loopback ----

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    return fd;
}

void SendFileAll(int sock, const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    fstat(fd, &st);
    off_t off = 0;
    while (off < st.st_size) {
        ssize_t n = sendfile(sock, fd, &off, std::min<size_t>(kCopyBuffer, static_cast<size_t>(st.st_size - off)));
        if (n <= 0) throw std::runtime_error("sendfile");
    }
    close(fd);
}

void ReceiveToFile(int sock, const std::string& path, bool durable) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::unique_ptr<char[]> buf(new char[kCopyBuffer]);
    for (;;) {
        ssize_t n = recv(sock, buf.get(), kCopyBuffer, 0);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(fd, buf.get() + off, static_cast<size_t>(n - off));
            if (w <= 0) throw std::runtime_error("write");
            off += w;
        }
    }
    if (durable) fsync(fd);
    close(fd);
}

// Upload copy: the sender sendfiles, the receiver writes and fsyncs, then answers one byte; timed on
// the sender until that answer. Download copy: the sender sendfiles and closes; timed on the receiver
// until the data is in its file.
double PlainCopy(const std::string& source, const std::string& target, bool upload) {
    int port = 0;
    int lfd = zt::bench::ListenOnLoopback(port);
    double seconds = 0;
    if (upload) {
        std::thread receiver([&] {
            int s = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            ReceiveToFile(s, target, true);
            char ok = 1;
            send(s, &ok, 1, MSG_NOSIGNAL);
            close(s);
        });
        auto t0 = Clock::now();
        int s = Connect(port);
        SendFileAll(s, source);
        shutdown(s, SHUT_WR);
        char ok = 0;
        recv(s, &ok, 1, 0);
        seconds = Since(t0);
        close(s);
        receiver.join();
    } else {
        std::thread sender([&] {
            int s = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            SendFileAll(s, source);
            close(s);
        });
        auto t0 = Clock::now();
        int s = Connect(port);
        ReceiveToFile(s, target, false);
        seconds = Since(t0);
        close(s);
        sender.join();
    }
    close(lfd);
    return seconds;
}

// ---- reporting ----

struct TBest {
    double seconds = 1e30;
    long rss = 0;
    bool ok = true;
    void Add(double s, long kib = 0, bool good = true) {
        seconds = std::min(seconds, s);
        rss = std::max(rss, kib);
        ok = ok && good;
    }
};

// The goals of the speed work, each a ratio to a baseline measured in the same run, in the order
// the summary shows them. A part of the run records its measured ratio under the goal's key.
struct TGoal {
    const char* key;
    const char* what;
    const char* against;
    double goal;
    bool measured = false;
    bool failed = false;  // the transfers did not all succeed
    double ratio = 0;
};

std::vector<TGoal> gGoals = {
    {"curve20-up", "batch upload, 20 ms round trip", "rsync through the same proxy", 0.5},
    {"curve20-down", "batch download, 20 ms round trip", "rsync through the same proxy", 0.5},
    {"tree-down", "batch download, loopback", "rsync pull", 0.8},
    {"tree-up", "batch upload, loopback", "rsync --fsync push", 1.0},
    {"big-down", "single download", "plain copy", 0.9},
    {"tls-up", "single upload over TLS", "OpenSSL copy, same TLS", 0.85},
    {"tls-down", "single download over TLS", "OpenSSL copy, same TLS", 0.85},
};

void RecordGoal(const char* key, const TBest& mine, const TBest& base) {
    for (auto& g : gGoals)
        if (std::strcmp(g.key, key) == 0) {
            g.measured = true;
            g.failed = !mine.ok || !base.ok;
            g.ratio = base.seconds / mine.seconds;
        }
}

// One table of every goal: the ratio (best of runs each side), the goal and whether it is met.
// Printed to out; goals whose part did not run say so.
void PrintGoals(std::FILE* out, int runs) {
    std::fprintf(out, "summary of the speed goals (each side best of %d, baseline measured in this run):\n", runs);
    std::fprintf(out, "  %-34s %-30s %7s   %-7s   %s\n", "transfer", "against", "ratio", "goal", "");
    for (const auto& g : gGoals) {
        char ratio[16] = "-";
        // Cut, not rounded, to two places: a ratio just below its goal never shows as the goal.
        if (g.measured && !g.failed) std::snprintf(ratio, sizeof ratio, "%.2f", std::floor(g.ratio * 100) / 100);
        const char* verdict = !g.measured         ? "not measured in this run"
                              : g.failed          ? "not met (transfers failed)"
                              : g.ratio >= g.goal ? "met"
                                                  : "not met";
        std::fprintf(out, "  %-34s %-30s %7s   >= %.2f   %s\n", g.what, g.against, ratio, g.goal, verdict);
    }
    std::fflush(out);
}

void Row(const char* what, const TBest& mine, const TBest& base, double units, const char* unit) {
    const double a = units / mine.seconds, b = units / base.seconds;
    std::printf("  %-26s %9.3f s %10.1f %-7s  baseline %9.3f s %10.1f %-7s  ratio %6.2f", what, mine.seconds, a, unit,
                base.seconds, b, unit, a / b);
    if (mine.rss) std::printf("   ztcli maxRSS %ld KiB", mine.rss);
    if (!mine.ok) std::printf("   FAILED");
    std::printf("\n");
    std::fflush(stdout);
}

int64_t KeyOf(const std::string& out) {
    const size_t p = out.find("key=");
    return p == std::string::npos ? 0 : std::atoll(out.c_str() + p + 4);
}

int64_t FolderIdOf(const std::string& listing, const std::string& name) {
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        std::string line = listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && line.substr(tab + 1) == name) return std::atoll(line.c_str());
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return 0;
}

void Touch(const std::string& path, int run) {
    struct utimbuf t {};
    t.actime = t.modtime = 1700000000 + run * 60;
    utime(path.c_str(), &t);
}

// ztcli's TLS transfers against a copy of the same bytes over plain OpenSSL with the TLS version and
// cipher that ztcli negotiates with ztserver (and ztserver's key).
void TlsBaseline(int port, int runs, const std::string& big, int64_t size, const TBest& up, const TBest& down,
                 int& failures) {
    std::string version, cipher;
    try {
        zt::TTcpConnection probe;  // the client's own TLS settings and trust (the bench's HOME)
        probe.Connect("127.0.0.1", port, true);
        version = probe.TlsProtocol();
        cipher = probe.TlsCipher();
    } catch (const std::exception& e) {
        std::printf("  TLS baseline: cannot learn ztcli's TLS settings: %s\n", e.what());
        ++failures;
        return;
    }
    const std::string copy = gBase + "/tls-copy.bin", tlsDir = gBase + "/server/tls";
    TBest tlsUp, tlsDown;
    for (int r = 0; r < runs; ++r) {
        Settle();
        tlsUp.Add(zt::bench::TlsCopy(big, copy, true, tlsDir + "/server.crt", tlsDir + "/server.key", version, cipher)
                      .seconds);
        fs::remove(copy);
        Settle();
        tlsDown.Add(
            zt::bench::TlsCopy(big, copy, false, tlsDir + "/server.crt", tlsDir + "/server.key", version, cipher)
                .seconds);
        fs::remove(copy);
    }
    std::printf("  against OpenSSL alone over %s with %s:\n", version.c_str(), cipher.c_str());
    Row("upload TLS", up, tlsUp, static_cast<double>(size) / 1e6, "MB/s");
    Row("download TLS", down, tlsDown, static_cast<double>(size) / 1e6, "MB/s");
    RecordGoal("tls-up", up, tlsUp);
    RecordGoal("tls-down", down, tlsDown);
}

void BigFile(int port, int runs, int64_t sizeMiB, int& failures) {
    const int64_t size = sizeMiB << 20;
    const std::string big = gBase + "/big.bin", got = gBase + "/got.bin", copy = gBase + "/copy.bin";
    MakeFile(big, size, 42);
    std::printf("one file of %lld MiB (best of %d):\n", static_cast<long long>(sizeMiB), runs);
    TBest plainUp, plainDown;
    for (int r = 0; r < runs; ++r) {
        Settle();
        plainUp.Add(PlainCopy(big, copy, true));
        fs::remove(copy);
        Settle();
        plainDown.Add(PlainCopy(big, copy, false));
        fs::remove(copy);
    }
    int stamp = 0;
    for (bool tls : {false, true}) {
        MustZtcli({"server", "127.0.0.1", std::to_string(port)});
        if (tls) MustZtcli({"server", "127.0.0.1", std::to_string(port), "--ssl"});
        if (tls) MustZtcli({"trust"});  // the server's self-signed key, trusted on first use
        MustZtcli({"login", "demo", "demo"});
        TBest up, down;
        int64_t key = 0;
        for (int r = 0; r < runs; ++r) {
            Touch(big, ++stamp);  // a new version each time, never "no change"
            Settle();
            TRun u = Ztcli({"upload", "2", "103", big});
            key = KeyOf(u.out);
            up.Add(u.seconds, u.maxRssKiB, u.status == 0 && key > 0);
            fs::remove(got);
            Settle();
            TRun d = Ztcli({"download", std::to_string(key), got});
            down.Add(d.seconds, d.maxRssKiB, d.status == 0 && SameFile(big, got));
        }
        fs::remove(got);
        Row(tls ? "upload TLS" : "upload", up, plainUp, static_cast<double>(size) / 1e6, "MB/s");
        Row(tls ? "download TLS" : "download", down, plainDown, static_cast<double>(size) / 1e6, "MB/s");
        if (!tls) RecordGoal("big-down", down, plainDown);
        failures += !up.ok + !down.ok;
        if (tls) TlsBaseline(port, runs, big, size, up, down, failures);
    }
    fs::remove(big);
}

std::vector<std::string> BatchRun() {
    if (gInFlight.empty()) return {"batch", "run"};
    return {"batch", "run", "--in-flight", gInFlight};
}

// A tree of files whose folder gets a new name before every upload, so that each upload is a new one.
// The names start with the name of the trees' own folder: every part of the bench uploads to the
// same server folder, and a tree that took the name of an earlier part's upload would be merged into
// it (its download then holds the other part's files too).
class TTrees {
public:
    TTrees(std::string folder, int files)
        : FFolder(std::move(folder)), FPrefix(fs::path(FFolder).filename().string() + "-t") {
        MakeTree(Name(0), files, kFolders);
    }
    ~TTrees() {
        std::error_code ec;
        fs::remove_all(FFolder, ec);
    }
    std::string Next() {
        fs::rename(Name(FN), Name(FN + 1));
        return Name(++FN);
    }
    static constexpr int kFolders = 40;

private:
    std::string Name(int n) const { return FFolder + "/" + FPrefix + std::to_string(n); }
    std::string FFolder, FPrefix;
    int FN = 0;
};

// rsync of fresh trees to the daemon at url and back, best of runs.
void RsyncRounds(const std::string& url, int runs, TTrees& trees, TBest& up, TBest& down) {
    for (int r = 0; r < runs; ++r) {
        const std::string src = trees.Next();
        const std::string remote = url + "up" + std::to_string(r) + "-" + fs::path(src).filename().string() + "/";
        Settle();
        TRun u = Run({"rsync", "-a", "--fsync", src + "/", remote});
        up.Add(u.seconds, 0, u.status == 0);
        const std::string local = gBase + "/rsync-down" + std::to_string(r);
        Settle();
        TRun d = Run({"rsync", "-a", remote, local + "/"});
        down.Add(d.seconds, 0, d.status == 0 && SameTree(src, local));
        fs::remove_all(local);
    }
    if (!up.ok || !down.ok) std::printf("  rsync failed\n");
}

// A batch upload task of a fresh tree and a batch download task of what arrived, through ztserver
// at port, best of runs.
void ZtcliRounds(int port, bool tls, int runs, int files, TTrees& trees, TBest& up, TBest& down) {
    MustZtcli({"server", "127.0.0.1", std::to_string(port)});
    if (tls) MustZtcli({"server", "127.0.0.1", std::to_string(port), "--ssl"});
    if (tls) MustZtcli({"trust"});  // the server's self-signed key, trusted on first use
    MustZtcli({"login", "demo", "demo"});
    for (int r = 0; r < runs; ++r) {
        const std::string src = trees.Next();
        const std::string name = fs::path(src).filename();
        MustZtcli({"batch", "add-upload", src, "2", "103"});
        Settle();
        TRun u = Ztcli(BatchRun());
        const bool upOk = u.status == 0 && u.out.find("] " + std::to_string(files) + "/") != std::string::npos;
        if (!upOk) ExplainRun("batch upload", u);
        up.Add(u.seconds, u.maxRssKiB, upOk);
        const int64_t folder = FolderIdOf(MustZtcli({"folders", "2", "103"}).out, name);
        const std::string local = gBase + "/down";
        MustZtcli({"batch", "add-download", "2", std::to_string(folder), "Projects\\" + name, local});
        Settle();
        TRun d = Ztcli(BatchRun());
        down.Add(d.seconds, d.maxRssKiB, CopyOk("batch download", d, src, local + "/" + name));
        fs::remove_all(local);
    }
}

void Tree(int port, int runs, int files, int& failures) {
    TTrees trees(gBase + "/trees", files);
    std::printf("a tree of %d files of 1-8 KiB in %d folders (best of %d):\n", files, TTrees::kFolders, runs);
    TBest rsUp, rsDown;
    if (HaveRsync()) {
        TDaemon daemon;
        fs::create_directories(gBase + "/rsyncd");
        const int rport = StartRsyncDaemon(daemon, gBase + "/rsyncd");
        RsyncRounds("rsync://127.0.0.1:" + std::to_string(rport) + "/m/", runs, trees, rsUp, rsDown);
        daemon.Stop();
        fs::remove_all(gBase + "/rsyncd");
    } else {
        std::printf("  rsync is not installed (scripts/install-deps.sh --bench): no baseline\n");
        rsUp.Add(1e30);
        rsDown.Add(1e30);
    }
    for (bool tls : {false, true}) {
        TBest up, down;
        ZtcliRounds(port, tls, runs, files, trees, up, down);
        Row(tls ? "batch upload TLS" : "batch upload", up, rsUp, files, "files/s");
        Row(tls ? "batch download TLS" : "batch download", down, rsDown, files, "files/s");
        if (!tls && HaveRsync()) {
            RecordGoal("tree-up", up, rsUp);
            RecordGoal("tree-down", down, rsDown);
        }
        failures += !up.ok + !down.ok;
    }
}

// CPU per file of a batch download against an rsync pull of the same tree on loopback: files/s and
// CPU ms per file of each end (ztcli and ztserver; the rsync client and its daemon's per-connection
// children), best of runs by wall time.
void CpuPerFile(int port, pid_t serverPid, int runs, int files, int& failures) {
    TTrees trees(gBase + "/cpu", files);
    std::printf("CPU per file: batch download of %d files of 1-8 KiB against an rsync pull (best of %d):\n", files,
                runs);
    struct TCpu {
        double seconds = 1e30, client = 0, server = 0;
        bool ok = true;
        void Add(double s, double c, double v, bool good) {
            if (s < seconds) {
                seconds = s;
                client = c;
                server = v;
            }
            ok = ok && good;
        }
        void Print(const char* what, int files) const {
            std::printf("  %-22s %8.3f s %9.1f files/s   client %6.3f ms/file   server %6.3f ms/file%s\n", what,
                        seconds, files / seconds, client / files, server / files, ok ? "" : "   FAILED");
        }
    } rs, zt;
    const std::string src = trees.Next();
    const std::string name = fs::path(src).filename();
    if (HaveRsync()) {
        TDaemon daemon;
        fs::create_directories(gBase + "/rsyncd");
        const int rport = StartRsyncDaemon(daemon, gBase + "/rsyncd");
        const std::string url = "rsync://127.0.0.1:" + std::to_string(rport) + "/m/" + name + "/";
        if (Run({"rsync", "-a", src + "/", url}).status != 0) std::printf("  rsync push failed\n");
        for (int r = 0; r < runs; ++r) {
            const std::string local = gBase + "/rsync-pull";
            Settle();
            const double before = ProcCpuMs(daemon.pid, true);
            TRun d = Run({"rsync", "-a", url, local + "/"});
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the daemon reaps its child
            rs.Add(d.seconds, d.cpuMs, ProcCpuMs(daemon.pid, true) - before, d.status == 0 && SameTree(src, local));
            fs::remove_all(local);
        }
        daemon.Stop();
        fs::remove_all(gBase + "/rsyncd");
        rs.Print("rsync pull", files);
    }
    MustZtcli({"server", "127.0.0.1", std::to_string(port)});
    MustZtcli({"login", "demo", "demo"});
    MustZtcli({"batch", "add-upload", src, "2", "103"});
    if (Ztcli(BatchRun()).status != 0) std::printf("  batch upload failed\n");
    const int64_t folder = FolderIdOf(MustZtcli({"folders", "2", "103"}).out, name);
    for (int r = 0; r < runs; ++r) {
        const std::string local = gBase + "/down";
        MustZtcli({"batch", "add-download", "2", std::to_string(folder), "Projects\\" + name, local});
        Settle();
        const double before = ProcCpuMs(serverPid, false);
        TRun d = Ztcli(BatchRun());
        zt.Add(d.seconds, d.cpuMs, ProcCpuMs(serverPid, false) - before,
               CopyOk("batch download", d, src, local + "/" + name));
        fs::remove_all(local);
    }
    zt.Print("ztcli batch download", files);
    failures += !zt.ok + !rs.ok;
}

// Peak resident memory of a running process so far (VmHWM), KiB.
long PeakRssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Bytes of the files under folder, or of the file itself (0 when it is missing).
int64_t FolderBytes(const std::string& folder) {
    std::error_code ec;
    if (fs::is_regular_file(folder, ec)) return static_cast<int64_t>(fs::file_size(folder, ec));
    int64_t n = 0;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) n += static_cast<int64_t>(it->file_size(ec));
    return n;
}

// Runs ztcli with args while sampling the size of folder every 20 ms; the largest size seen.
TRun ZtcliWatching(const std::vector<std::string>& args, const std::string& folder, int64_t& largest) {
    std::atomic<bool> done{false};
    std::atomic<int64_t> most{0};
    std::thread watch([&] {
        while (!done) {
            most = std::max<int64_t>(most, FolderBytes(folder));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    TRun r = Ztcli(args);
    done = true;
    watch.join();
    largest = most;
    return r;
}

// The cost as the work grows: a batch upload and a batch download of trees of each size (1-8 KiB
// files), then one file of bigMiB: files/s (MB/s), ztcli's peak memory, ztserver's peak memory so
// far, the largest size of ztcli's index files during the run and the size of ztserver's database.
void Scale(int port, pid_t serverPid, const std::vector<int>& sizes, int64_t bigMiB, int& failures) {
    const std::string index = gHome + "/.local/share/Zt/index", db = gBase + "/server/ztserver.db";
    MustZtcli({"server", "127.0.0.1", std::to_string(port)});
    MustZtcli({"login", "demo", "demo"});
    std::printf("cost as the work grows (one run each):\n");
    std::printf("  %-22s %10s %12s %14s %16s %14s %12s\n", "", "seconds", "files/s", "ztcli peak KiB",
                "ztserver peak KiB", "index bytes", "db bytes");
    auto row = [&](const std::string& what, const TRun& r, double units, int64_t indexBytes, bool ok) {
        const int64_t dbBytes = FolderBytes(db) + FolderBytes(db + "-wal");
        std::printf("  %-22s %10.3f %12.1f %14ld %16ld %14lld %12lld%s\n", what.c_str(), r.seconds, units / r.seconds,
                    r.maxRssKiB, PeakRssKiB(serverPid), static_cast<long long>(indexBytes),
                    static_cast<long long>(dbBytes), ok ? "" : "   FAILED");
        std::fflush(stdout);
        failures += !ok;
    };
    for (int files : sizes) {
        const std::string root = gBase + "/scale" + std::to_string(files);
        TTrees trees(root, files);
        const std::string src = trees.Next(), name = fs::path(src).filename();
        MustZtcli({"batch", "add-upload", src, "2", "103"});
        Settle();
        int64_t indexBytes = 0;
        TRun u = ZtcliWatching(BatchRun(), index, indexBytes);
        row("upload " + std::to_string(files), u, files, indexBytes,
            u.status == 0 && u.out.find("] " + std::to_string(files) + "/") != std::string::npos);
        const int64_t folder = FolderIdOf(MustZtcli({"folders", "2", "103"}).out, name);
        const std::string local = gBase + "/scale-down";
        MustZtcli({"batch", "add-download", "2", std::to_string(folder), "Projects\\" + name, local});
        Settle();
        TRun d = ZtcliWatching(BatchRun(), index, indexBytes);
        row("download " + std::to_string(files), d, files, indexBytes,
            d.status == 0 && SameTree(src, local + "/" + name));
        fs::remove_all(local);
    }
    if (bigMiB > 0) {
        // Uploads above the server's limit (200 MB by default) are refused: the limit is raised.
        Run({gBin + "/server/ztserver", "admin", "--data", gBase + "/server", "settings", "set", "MaxFileSizeMB",
             std::to_string(bigMiB + 1)});
        const std::string big = gBase + "/scale-big.bin", got = gBase + "/scale-got.bin";
        MakeFile(big, bigMiB << 20, 9);
        Settle();
        TRun u = Ztcli({"upload", "2", "103", big});
        const int64_t key = KeyOf(u.out);
        row("upload " + std::to_string(bigMiB) + " MiB (MB/s)", u, static_cast<double>(bigMiB << 20) / 1e6, 0,
            u.status == 0 && key > 0);
        Settle();
        TRun d = Ztcli({"download", std::to_string(key), got});
        row("download " + std::to_string(bigMiB) + " MiB (MB/s)", d, static_cast<double>(bigMiB << 20) / 1e6, 0,
            d.status == 0 && SameFile(big, got));
        fs::remove(big);
        fs::remove(got);
    }
}

// The tree through a proxy that adds a round trip (and optionally caps the bandwidth) in front of
// ztserver and of the rsync daemon alike, for each round trip of rtts. Rows go to stdout; with
// curveFile, also "rtt upload-files/s rsync-upload-files/s download-files/s rsync-download-files/s"
// lines for a plot.
void Curve(int port, int runs, int files, const std::vector<int>& rtts, int64_t bytesPerSecond,
           const std::string& curveFile, int& failures) {
    if (!HaveRsync()) {
        std::printf("latency curve: rsync is not installed (scripts/install-deps.sh --bench): skipped\n");
        return;
    }
    TTrees trees(gBase + "/curve", files);
    std::printf("a tree of %d files of 1-8 KiB through a proxy adding a round trip%s (best of %d):\n", files,
                bytesPerSecond > 0 ? (" and a cap of " + std::to_string(bytesPerSecond / 1000) + " kB/s").c_str() : "",
                runs);
    TDaemon daemon;
    fs::create_directories(gBase + "/rsyncd");
    const int rport = StartRsyncDaemon(daemon, gBase + "/rsyncd");
    std::FILE* out = curveFile.empty() ? nullptr : std::fopen(curveFile.c_str(), "w");
    if (out) std::fprintf(out, "# rtt_ms ztcli_up rsync_up ztcli_down rsync_down (files/s, best of %d)\n", runs);
    // The proxies run on this process's threads (the main thread only waits meanwhile): their CPU
    // time is this process's.
    auto selfCpuMs = [] {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        return Ms(ru.ru_utime) + Ms(ru.ru_stime);
    };
    for (int rtt : rtts) {
        zt::bench::TLatencyProxy toServer(port, rtt, bytesPerSecond), toRsync(rport, rtt, bytesPerSecond);
        TBest rsUp, rsDown, up, down;
        const double c0 = selfCpuMs();
        RsyncRounds("rsync://127.0.0.1:" + std::to_string(toRsync.Port()) + "/m/", runs, trees, rsUp, rsDown);
        const double c1 = selfCpuMs();
        const int64_t a0 = toServer.Accepted();
        ZtcliRounds(toServer.Port(), false, runs, files, trees, up, down);
        const double c2 = selfCpuMs();
        const std::string label = "rtt " + std::to_string(rtt) + " ms";
        Row((label + " batch upload").c_str(), up, rsUp, files, "files/s");
        Row((label + " batch download").c_str(), down, rsDown, files, "files/s");
        if (rtt == 20 && bytesPerSecond == 0) {
            RecordGoal("curve20-up", up, rsUp);
            RecordGoal("curve20-down", down, rsDown);
        }
        const double moved = 2.0 * runs * files;  // each file up and down in every run
        std::printf("  %-26s rsync %.3f ms/file, ztcli %.3f ms/file (%.1f connections/file)\n",
                    (label + " proxy CPU").c_str(), (c1 - c0) / moved, (c2 - c1) / moved,
                    static_cast<double>(toServer.Accepted() - a0) / moved);
        if (out)
            std::fprintf(out, "%d %.1f %.1f %.1f %.1f\n", rtt, files / up.seconds, files / rsUp.seconds,
                         files / down.seconds, files / rsDown.seconds);
        failures += !up.ok + !down.ok;
    }
    if (out) std::fclose(out);
    daemon.Stop();
    fs::remove_all(gBase + "/rsyncd");
}

// "a,b,c" as numbers, each clamped to lo..hi.
std::vector<int> Numbers(const std::string& v, int lo, int hi) {
    std::vector<int> out;
    for (size_t p = 0; p < v.size();) {
        const size_t c = v.find(',', p);
        out.push_back(std::clamp(std::atoi(v.substr(p, c - p).c_str()), lo, hi));
        p = c == std::string::npos ? v.size() : c + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t sizeMiB = 192, bytesPerSecond = 0;
    int files = 2000, runs = 3, curveFiles = 400;
    std::vector<int> rtts = {0, 5, 20, 50};
    std::vector<int> scaleSizes = {2000, 20000, 200000};
    int64_t scaleBigMiB = 1024;
    std::string dir = fs::temp_directory_path().string(), only, inFlight, curveFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--size-mib") sizeMiB = std::max<int64_t>(1, std::atoll(v.c_str()));
        else if (a == "--files") files = std::max(1, std::atoi(v.c_str()));
        else if (a == "--runs") runs = std::max(1, std::atoi(v.c_str()));
        else if (a == "--dir") dir = v;
        else if (a == "--only") only = v;
        else if (a == "--in-flight") inFlight = v;
        else if (a == "--curve-files") curveFiles = std::max(1, std::atoi(v.c_str()));
        else if (a == "--curve-out") curveFile = v;
        else if (a == "--kbps") bytesPerSecond = std::max<int64_t>(0, std::atoll(v.c_str())) * 1000 / 8;
        else if (a == "--rtt") rtts = Numbers(v, 0, 10000);
        else if (a == "--scale") scaleSizes = Numbers(v, 1, 10000000);
        else if (a == "--scale-big-mib") scaleBigMiB = std::max<int64_t>(0, std::atoll(v.c_str()));
    }
    gBin = ZT_BENCH_BINARY_DIR;
    // Another build's ztcli and ztserver (an earlier version, for a before-and-after).
    if (const char* other = std::getenv("ZT_BENCH_PROGRAMS_DIR"); other && *other) gBin = other;
    std::string tmpl = dir + "/zt-limit-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    gBase = tmpl;
    gHome = gBase + "/home";
    fs::create_directories(gHome);
    // The bench's own connections (the TLS probe) read the settings and trust of the runs' home.
    setenv("HOME", gHome.c_str(), 1);
    setenv("XDG_DATA_HOME", (gHome + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (gHome + "/.config").c_str(), 1);
    int failures = 0;
    try {
        TDaemon server;
        const int port = StartServer(server, gBase + "/server");
        std::printf("limit_bench: ztserver and ztcli on loopback, data in %s\n", gBase.c_str());
        if (!inFlight.empty()) std::printf("(files in flight per batch task: %s)\n", inFlight.c_str());
        gInFlight = inFlight;
        if (only.empty() || only == "big") BigFile(port, runs, sizeMiB, failures);
        if (only.empty() || only == "tree") Tree(port, runs, files, failures);
        if (only.empty() || only == "curve") Curve(port, runs, curveFiles, rtts, bytesPerSecond, curveFile, failures);
        if (only.empty() || only == "cpu") CpuPerFile(port, server.pid, runs, files, failures);
        // Long (the largest tree takes minutes and gigabytes): only when asked for.
        if (only == "scale") Scale(port, server.pid, scaleSizes, scaleBigMiB, failures);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "limit_bench: %s\n", e.what());
        ++failures;
    }
    if (only != "scale") {
        std::printf("\n");
        PrintGoals(stdout, runs);
        // scripts/bench.sh shows the table again at the end of all the benchmarks' output.
        if (const char* file = std::getenv("ZT_BENCH_SUMMARY_FILE"); file && *file)
            if (std::FILE* out = std::fopen(file, "w")) {
                PrintGoals(out, runs);
                std::fclose(out);
            }
    }
    std::error_code ec;
    fs::remove_all(gBase, ec);
    return failures ? 1 : 0;
}
