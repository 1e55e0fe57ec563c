// ztserver under hostile peers: connections that never send, a peer that sends a byte at a time
// and a peer that asks for a large download and never reads. A normal client keeps signing in
// promptly throughout, and the server's memory stays bounded. A TLS peer that stops in the middle
// of a record is dropped after the read timeout.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "common/vocabulary.h"
#include "ztserver_process.h"
#include "ztserver_wire.h"

using namespace zt;
using namespace zt::test;

namespace {

int RawConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Resident memory of a process in KiB (0 when unknown).
long RssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long v = 0;
            in >> v;
            return v;
        }
        std::getline(in, key);
    }
    return 0;
}

// Holds n connections that never send a byte; reopens the ones the server drops.
class IdleCrowd {
public:
    IdleCrowd(int port, int n) : port_(port), fds_(static_cast<size_t>(n), -1) {
        for (auto& fd : fds_) fd = RawConnect(port_);
        thread_ = std::thread([this] {
            while (!stop_) {
                for (auto& fd : fds_) {
                    pollfd p{fd, POLLIN, 0};
                    if (fd < 0 || (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))) {
                        if (fd >= 0) close(fd);
                        fd = RawConnect(port_);
                        ++reopened_;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~IdleCrowd() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    int Open() const {
        int n = 0;
        for (int fd : fds_) n += fd >= 0;
        return n;
    }

private:
    int port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reopened_{0};
    std::thread thread_;
};

}  // namespace

TEST(ServerHostile, NormalSignInStaysPromptUnderIdleSlowAndNonReadingPeers) {
    // Under the address sanitizer freed memory waits in a quarantine of up to 256 MB; with a small
    // one the server's resident size shows what it holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string savedAsan = asan ? asan : "";
    setenv("ASAN_OPTIONS", (savedAsan + (savedAsan.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
    ZtServerProcess server(true, false, 2000);
    const bool started = server.Start();
    if (asan) setenv("ASAN_OPTIONS", savedAsan.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    ASSERT_TRUE(started) << server.Error();
    WireTarget t;
    t.port = server.Port();
    std::string demo = WireLogin(t, "demo", "demo");
    ASSERT_FALSE(demo.empty());
    // A large document for the peer that never reads.
    std::string big(24u << 20, 'x');
    auto up = WireUploadFile(t, demo, 2, 0, "", "hostile-big.bin", big, 638000000000000000LL);
    ASSERT_EQ(up.code, 3);
    big.clear();
    big.shrink_to_fit();
    long rssBefore = RssKiB(server.Pid());

    std::atomic<bool> stop{false};
    // A peer that sends its frame one byte every 50 ms, starting over whenever it is dropped.
    std::thread slow([&] {
        const std::string bytes = std::string("RIZOV /TCP/1.0\r\n") + std::string(200, 'A');
        while (!stop) {
            int fd = RawConnect(t.port);
            if (fd < 0) break;
            for (size_t i = 0; i < bytes.size() && !stop; ++i) {
                if (send(fd, &bytes[i], 1, MSG_NOSIGNAL) != 1) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            close(fd);
        }
    });
    // Peers that ask for the large document and never read a byte of it.
    std::vector<std::unique_ptr<TTcpConnection>> deaf;
    for (int i = 0; i < 4; ++i) {
        auto c = std::make_unique<TTcpConnection>();
        WireOpenFile(*c, t, 2, SessionPrefix(demo) + "[FileKey]" + std::to_string(up.key) + "[/FileKey]");
        c->WriteInt64BE(0);
        c->WriteInt64BE(0);
        deaf.push_back(std::move(c));
    }
    {
        IdleCrowd crowd(t.port, 200);
        ASSERT_EQ(crowd.Open(), 200);
        // Sign in repeatedly for longer than the read timeout, so that the crowd's connections are
        // dropped and reopened meanwhile.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
        double worst = 0;
        int n = 0;
        while (std::chrono::steady_clock::now() < until) {
            auto t0 = std::chrono::steady_clock::now();
            std::string s = WireLogin(t, "demo", "demo");
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            EXPECT_FALSE(s.empty());
            worst = std::max(worst, ms);
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_LT(worst, 1000.0) << "slowest of " << n << " sign-ins";
        std::printf("[ sign-in ] %d sign-ins with 200 idle peers, slowest %.1f ms\n", n, worst);
        long rss = RssKiB(server.Pid());
        std::printf("[ memory  ] server resident %ld KiB before, %ld KiB under load\n", rssBefore, rss);
        EXPECT_LT(rss - rssBefore, 96L * 1024) << "the server's memory grew with the hostile peers";
    }
    stop = true;
    slow.join();
    deaf.clear();
    // Still serving once the hostile peers are gone.
    EXPECT_FALSE(WireLogin(t, "demo", "demo").empty());
}

TEST(ServerHostile, ClientsThatStallBetweenTheStepsOfATransferHoldNoThread) {
    // Two connection threads, and many more clients that stop after the server's first answer of a
    // download or an upload (as a client far away does for a round trip, or one that went silent).
    ZtServerOptions o;
    o.extraArgs = {"--threads", "2"};
    ZtServerProcess server(o);
    ASSERT_TRUE(server.Start()) << server.Error();
    WireTarget t;
    t.port = server.Port();
    const std::string demo = WireLogin(t, "demo", "demo");
    ASSERT_FALSE(demo.empty());
    const std::string data(5000, 'd');
    auto up = WireUploadFile(t, demo, 2, 0, "", "stalled.bin", data, 638000000000000000LL);
    ASSERT_EQ(up.code, 3);
    std::vector<std::unique_ptr<TTcpConnection>> stalled;
    for (int i = 0; i < 20; ++i) {
        auto d = std::make_unique<TTcpConnection>();
        WireOpenFile(*d, t, 2, SessionPrefix(demo) + "[FileKey]" + std::to_string(up.key) + "[/FileKey]");
        ASSERT_EQ(d->ReadInt32BE(), 10);
        d->ReadLine();  // the server's time; the resume proposal never comes
        stalled.push_back(std::move(d));
        auto u = std::make_unique<TTcpConnection>();
        const std::string name = "stall" + std::to_string(i) + ".bin";
        WireOpenFile(*u, t, 1,
                     SessionPrefix(demo) +
                         "[DestOwnerId]2[/DestOwnerId][DestFolderId]0[/DestFolderId][Size]100[/Size]"
                         "[PathAndName]" +
                         name + "[/PathAndName][ModifyDate]1[/ModifyDate][language]1[/language]");
        ASSERT_EQ(u->ReadInt32BE(), 3);
        u->ReadInt64BE();
        u->ReadInt64BE();  // the resume point; the data never comes
        stalled.push_back(std::move(u));
    }
    // Every request still gets its answer, a whole transfer included.
    EXPECT_FALSE(WireLogin(t, "demo", "demo").empty());
    auto down = WireDownloadFile(t, demo, up.key);
    EXPECT_EQ(down.code, 10);
    EXPECT_EQ(down.data, data);
    // The stalled ones carry on where they stopped.
    stalled[0]->WriteInt64BE(0);
    stalled[0]->WriteInt64BE(0);
    EXPECT_EQ(stalled[0]->ReadInt64BE(), 0);
    EXPECT_EQ(stalled[0]->ReadInt64BE(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(stalled[0]->ReadExact(data.size()), data);
    EXPECT_EQ(stalled[0]->ReadInt32BE(), 0xFFF0);
}

namespace {

// Seconds until the server ends a connection (end of stream or reset), reading and dropping what
// it sends; -1 when it is still open after limitSeconds.
double SecondsUntilClosed(int fd, double limitSeconds) {
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    char buf[4096];
    while (elapsed() < limitSeconds) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (recv(fd, buf, sizeof buf, 0) <= 0) return elapsed();
    }
    return -1;
}

}  // namespace

TEST(ServerHostile, ConnectionsKeptAfterADownloadHoldNoThreadAndCloseAfterTheKeepTime) {
    // Two connection threads, and many more clients that finish a download and then neither close
    // nor ask for more. The server keeps each connection for a next request, holding no thread.
    ZtServerOptions o;
    o.extraArgs = {"--threads", "2", "--keep-time", "4000"};
    ZtServerProcess server(o);
    ASSERT_TRUE(server.Start()) << server.Error();
    WireTarget t;
    t.port = server.Port();
    const std::string demo = WireLogin(t, "demo", "demo");
    ASSERT_FALSE(demo.empty());
    const std::string data(70000, 'k');  // beyond what is sent with the answer in one piece
    auto up = WireUploadFile(t, demo, 2, 0, "", "kept.bin", data, 638000000000000000LL);
    ASSERT_EQ(up.code, 3);
    std::vector<std::unique_ptr<TTcpConnection>> kept;
    for (int i = 0; i < 12; ++i) {
        kept.push_back(std::make_unique<TTcpConnection>());
        kept.back()->Connect("127.0.0.1", t.port, false);
        auto d = WireDownloadOn(*kept.back(), demo, up.key);
        ASSERT_EQ(d.code, 10);
        ASSERT_EQ(d.trailer, 0xFFF0);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WireLogin(t, "demo", "demo").empty());
    EXPECT_EQ(WireDownloadFile(t, demo, up.key).data, data);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));  // not after the keep time
    // A kept connection carries the next download, the same bytes as on a new one; a refusal ends
    // the exchange and the connection.
    auto again = WireDownloadOn(*kept[0], demo, up.key);
    EXPECT_EQ(again.code, 10);
    EXPECT_EQ(again.data, data);
    EXPECT_EQ(WireDownloadOn(*kept[0], demo, up.key + 1000).code, RC_FileGone);
    EXPECT_GE(SecondsUntilClosed(kept[0]->Fd(), 5), 0);
    // The silent ones are closed once the keep time has passed.
    const double closedAfter = SecondsUntilClosed(kept[1]->Fd(), 10);
    EXPECT_GE(closedAfter, 0);
    EXPECT_LT(closedAfter, 8);
}

TEST(ServerHostile, TlsPeerThatStopsInsideARecordIsDroppedAfterTheReadTimeout) {
    ZtServerOptions o;
    o.tls = true;
    o.readTimeoutMs = 1000;
    o.extraArgs = {"--threads", "2"};
    ZtServerProcess server(o);
    ASSERT_TRUE(server.Start()) << server.Error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // The first bytes of a record that announces 64 bytes, of which 10 come.
    const std::string handshakePart = std::string("\x16\x03\x01\x00\x40", 5) + std::string(10, '\x01');
    const std::string dataPart = std::string("\x17\x03\x03\x00\x40", 5) + std::string(10, '\x01');
    struct TCase {
        const char* where;
        bool handshakeFirst;
        const std::string& bytes;
    } cases[] = {{"in the handshake", false, handshakePart}, {"after the handshake", true, dataPart}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // More stalled peers than the server has threads: each would hold one for good.
        std::vector<int> fds;
        std::vector<SSL*> ssls;
        for (int i = 0; i < 3; ++i) {
            const int fd = RawConnect(server.Port());
            ASSERT_GE(fd, 0);
            fds.push_back(fd);
            timeval tv{15, 0};  // a server with no thread left fails the handshake instead of hanging here
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            if (c.handshakeFirst) {
                SSL* ssl = SSL_new(ctx);
                SSL_set_fd(ssl, fd);
                ASSERT_EQ(SSL_connect(ssl), 1);
                ssls.push_back(ssl);
            }
            ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
        }
        for (int fd : fds) {
            const double s = SecondsUntilClosed(fd, 15);
            EXPECT_GE(s, 0) << "the server still holds a peer that stopped inside a record";
        }
        for (SSL* ssl : ssls) SSL_free(ssl);
        for (int fd : fds) close(fd);
        // Still serving.
        WireTarget t;
        t.port = server.Port();
        t.tls = true;
        EXPECT_FALSE(WireLogin(t, "demo", "demo").empty());
    }
    SSL_CTX_free(ctx);
}
