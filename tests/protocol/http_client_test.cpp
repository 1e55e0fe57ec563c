// TSSLHttp against a tiny loopback HTTP(S) server that records each request and plays a scripted
// reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listen.h"
#include "protocol/ssl_http.h"
#include "protocol/tls_identity.h"
#include "protocol/tls_trust.h"
#include "protocol/transport.h"
#include "temp_env.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

// One connection's script: the reply is written in parts, each after its delay.
struct Reply {
    // Each part is sent after sleeping its delay, so one reply can be spread out over time.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> parts;
    bool silent = false;  // read the request, never answer, hold the connection
};

// Serves scripted connections on a loopback port from one background thread. FRequests and
// FTlsVersions are read only through requests() and tlsVersions(), which join that thread first so
// the data is complete and no longer written.
class LoopbackHttpServer {
public:
    // With tls, each accepted connection does a TLS handshake using FCert's certificate and key,
    // whose public-key pin pin() returns.
    explicit LoopbackHttpServer(bool tls = false) : FTls(tls) {
        FListen = test::ListenOnLoopback(8, FPort);
        if (tls) {
            FCtx = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(FCtx, FCert.Cert());
            SSL_CTX_use_PrivateKey(FCtx, FCert.Key());
        }
    }
    ~LoopbackHttpServer() {
        // Setting FStop makes every poll loop give up within about 50 ms. The join then returns
        // even when a silent connection is held or script entries are still unserved.
        FStop = true;
        if (FThread.joinable()) FThread.join();
        close(FListen);
        if (FCtx) SSL_CTX_free(FCtx);
    }

    // Serves one connection per script entry, in order.
    void Serve(std::vector<Reply> replies) {
        // Call Serve at most once per server: assigning to a std::thread that is still joinable
        // terminates the program.
        FThread = std::thread([this, replies = std::move(replies)] {
            for (const auto& r : replies) ServeOne(r);
        });
    }
    int port() const { return FPort; }
    std::string pin() const { return PublicKeyPin(FCert.Cert()); }
    std::string base() const { return std::string(FTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(FPort); }
    // Blocks until every script entry has been served, so call it only after the client has made
    // all its requests.
    std::vector<std::string> requests() {
        if (FThread.joinable()) FThread.join();
        return FRequests;
    }
    std::vector<std::string> tlsVersions() {
        if (FThread.joinable()) FThread.join();
        return FTlsVersions;
    }

private:
    // Polls in 50 ms slices so FStop is noticed, and returns false only when stopping.
    bool WaitReadable(int fd) {
        while (!FStop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }
    void ServeOne(const Reply& r) {
        TNoSigPipe noPipe;  // a client that refused the server has gone: writing to it is no crash
        // Each script entry takes exactly one connection; a stop while waiting leaves the entry
        // unserved.
        if (!WaitReadable(FListen)) return;
        int fd = accept(FListen, nullptr, nullptr);
        if (fd < 0) return;
        SSL* ssl = nullptr;
        if (FCtx) {
            ssl = SSL_new(FCtx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                close(fd);
                // A placeholder keeps one FRequests entry per connection, so a refused handshake
                // still counts toward the expected number of requests.
                FRequests.push_back("<tls handshake failed>");
                return;
            }
            FTlsVersions.push_back(SSL_get_version(ssl));
        }
        auto rd = [&](char* b, int n) { return ssl ? SSL_read(ssl, b, n) : static_cast<int>(read(fd, b, n)); };
        auto wr = [&](const std::string& s) {
            if (ssl) SSL_write(ssl, s.data(), static_cast<int>(s.size()));
            else (void)!write(fd, s.data(), s.size());
        };
        std::string req;
        char buf[4096];
        // Reads only up to the blank line that ends the headers; any request body is left unread.
        while (req.find("\r\n\r\n") == std::string::npos) {
            // Decrypted data already buffered inside OpenSSL does not show on the socket, so poll
            // only when SSL_pending reports none. Otherwise the loop could wait for a request it
            // has already received.
            if (!ssl || SSL_pending(ssl) == 0) {
                if (!WaitReadable(fd)) break;
            }
            int n = rd(buf, sizeof buf);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
        }
        FRequests.push_back(req);
        if (r.silent) {
            // Hold the connection open until the client gives up.
            while (!FStop) {
                pollfd p{fd, POLLIN, 0};
                // A readable socket that yields no data means the client hung up, which ends the
                // hold.
                if (poll(&p, 1, 50) > 0 && rd(buf, sizeof buf) <= 0) break;
            }
        } else {
            for (const auto& [delay, text] : r.parts) {
                std::this_thread::sleep_for(delay);
                wr(text);
            }
        }
        // SSL_shutdown sends the close notification before the socket is closed.
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        close(fd);
    }

    bool FTls;
    // Built for every server, but its certificate is used only when tls is set.
    TTlsIdentity FCert{"127.0.0.1", 1};
    SSL_CTX* FCtx = nullptr;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    std::vector<std::string> FRequests;
    std::vector<std::string> FTlsVersions;
};

// Builds a complete 200 reply with Content-Length and Connection: close. The client reads exactly
// the body, and each request needs a fresh connection, matching one script entry per connection.
std::string Ok(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra +
           "\r\n" + body;
}
// A reply sent at once, in a single part with no delay.
Reply Whole(const std::string& text) { return Reply{{{0ms, text}}, false}; }

TEST(SSLHttp, GetTextSendsPlainGetAndDecodesBody) {
    LoopbackHttpServer srv;
    // One script entry per Get below.
    srv.Serve({Whole(Ok("\xEF\xBB\xBF"
                        "1")),
               Whole(Ok("caf\xC3\xA9 \xFF"))});
    TSSLHttp http;
    http.ReadTimeout = 12000;
    EXPECT_EQ(http.Get(srv.base() + "/QRLogin?opr=config"), "1");  // byte-order mark dropped
    EXPECT_EQ(http.ResponseCode(), 200);
    // UTF-8 stays as it is; a byte that is not UTF-8 is replaced, never passed through raw.
    EXPECT_EQ(http.Get(srv.base() + "/x"), "caf\xC3\xA9 \xEF\xBF\xBD");
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The request line must open the request, and the Host header must carry the port.
    EXPECT_EQ(reqs[0].rfind("GET /QRLogin?opr=config HTTP/1.1\r\n", 0), 0u) << reqs[0];
    EXPECT_NE(reqs[0].find("Host: 127.0.0.1:" + std::to_string(srv.port())), std::string::npos);
}

TEST(SSLHttp, HttpErrorStatusIsAnErrorOfTheClient) {
    struct Case {
        std::string reply;
        int status;
        std::string message;
    } cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found", 404,
         "HTTP/1.1 404 Not Found"},
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 500,
         "HTTP/1.1 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer srv;
        // Two entries, because each case makes two requests: one for text and one into a stream.
        srv.Serve({Whole(c.reply), Whole(c.reply)});
        TSSLHttp http;
        try {
            http.Get(srv.base() + "/user?opr=sc&userid=1");
            ADD_FAILURE() << "no error for " << c.status;
        } catch (const THttpError& e) {
            EXPECT_EQ(e.kind(), THttpError::Kind::Status);
            EXPECT_EQ(e.status(), c.status);
            // The error text is the status line of the reply.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Into a stream: the error page is not taken for the data.
        std::ostringstream out;
        EXPECT_THROW(http.Get(srv.base() + "/static/watermark.bmp", out), THttpError);
        EXPECT_EQ(out.str(), "");
    }
}

TEST(SSLHttp, ReadTimeoutBoundsASilentServer) {
    LoopbackHttpServer srv;
    srv.Serve({Reply{{}, true}});
    TSSLHttp http;
    http.ReadTimeout = 300;
    const auto t0 = std::chrono::steady_clock::now();
    try {
        http.Get(srv.base() + "/static/watermark.bmp");
        ADD_FAILURE() << "no timeout";
    } catch (const THttpError& e) {
        EXPECT_EQ(e.kind(), THttpError::Kind::Timeout);
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound shows the 300 ms timeout was actually waited out; the upper bound leaves
    // room for a slow machine.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 5s);
}

TEST(SSLHttp, StopEndsAWaitOnASilentServer) {
    // A closing window stops the request: it ends long before its 60 s read timeout.
    LoopbackHttpServer srv;
    srv.Serve({Reply{{}, true}});
    std::stop_source stop;
    TSSLHttp http;
    http.ReadTimeout = 60000;
    // Only the stop token can end this wait early; the 60 s timeout would outlast the 5 s bound
    // below.
    http.Stop = stop.get_token();
    std::thread closer([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    const auto t0 = std::chrono::steady_clock::now();
    try {
        http.Get(srv.base() + "/QRLogin?opr=config");
        ADD_FAILURE() << "the request was not stopped";
    } catch (const THttpError& e) {
        EXPECT_EQ(e.kind(), THttpError::Kind::Cancelled);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    closer.join();
}

TEST(SSLHttp, ReadTimeoutAppliesPerReadNotToTheWholeReply) {
    // Five parts 300 ms apart take longer than the 1 s read timeout in total, but no single wait is
    // that long (the 700 ms to spare are for a busy machine).
    LoopbackHttpServer srv;
    Reply r;
    r.parts.push_back({0ms, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"});
    for (char c : std::string("abcde")) r.parts.push_back({300ms, std::string(1, c)});
    srv.Serve({r});
    TSSLHttp http;
    http.ReadTimeout = 1000;
    EXPECT_EQ(http.Get(srv.base() + "/slow"), "abcde");
}

TEST(SSLHttp, GetIntoStreamAndFileKeepsBinaryData) {
    std::string body;
    // Byte values step by 7 modulo 256, and 7 shares no factor with 256, so every byte value, zero
    // included, appears in the body.
    for (int i = 0; i < 200000; ++i) body.push_back(static_cast<char>(i * 7));
    LoopbackHttpServer srv;
    // Three entries: the stream download, the file download, and a 404 for the failed file
    // download.
    srv.Serve({Whole(Ok(body)), Whole(Ok(body)),
               Whole("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")});
    TSSLHttp http;
    std::ostringstream out;
    http.Get(srv.base() + "/helper/ZtExtViewer.exe", out);
    EXPECT_EQ(out.str(), body);

    const auto dir = std::filesystem::path(testing::TempDir()) / "http_file_test";
    std::filesystem::create_directories(dir);
    const auto file = (dir / "viewer.exe").string();
    http.GetToFile(srv.base() + "/helper/ZtExtViewer.exe", file);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
    // A failed request leaves neither a file nor its partial copy.
    const auto missing = (dir / "missing.exe").string();
    EXPECT_THROW(http.GetToFile(srv.base() + "/helper/missing.exe", missing), THttpError);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(missing + ".part"));
    std::filesystem::remove_all(dir);
}

TEST(SSLHttp, TextLargerThanAllowedIsRefused) {
    LoopbackHttpServer srv;
    srv.Serve({Whole(Ok(std::string(5000, 'x')))});
    TSSLHttp http;
    // The 5000-byte body exceeds this limit, so the reply must be refused with TooLarge.
    http.MaxTextSize = 1000;
    try {
        http.Get(srv.base() + "/big");
        ADD_FAILURE();
    } catch (const THttpError& e) {
        EXPECT_EQ(e.kind(), THttpError::Kind::TooLarge);
    }
}

// A self-signed server is refused until its key is pinned; then only that key is accepted. Method 5
// keeps to TLS 1.2, the usual method negotiates 1.3.
TEST(SSLHttp, TlsAcceptsAVerifiedOrPinnedServerOnly) {
    test::TempHome home;
    // Each method gets a fresh server with its own certificate and port.
    for (uint8_t method : {uint8_t{1}, uint8_t{5}}) {
        LoopbackHttpServer srv(true);
        // Three entries match the three requests: refused, accepted after pinning, and refused
        // after the pin is replaced.
        srv.Serve({Whole(Ok("never")), Whole(Ok("secure")), Whole(Ok("never"))});
        TSSLHttp http(method, true);
        http.ReadTimeout = 5000;
        auto refusal = [&](const std::string& expected) {
            try {
                http.Get(srv.base() + "/QRLogin?opr=url");
                ADD_FAILURE() << "accepted; method " << int(method);
            } catch (const THttpError& e) {
                EXPECT_EQ(e.kind(), THttpError::Kind::Tls) << e.what();
                EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
            }
        };
        refusal("is not trusted");
        ASSERT_TRUE(TTrustStore().Store("127.0.0.1", srv.port(), srv.pin()));
        EXPECT_EQ(http.Get(srv.base() + "/QRLogin?opr=url"), "secure") << int(method);
        // Replaces the stored pin for this host and port with a different value of the same form,
        // so the server's real key no longer matches it.
        ASSERT_TRUE(TTrustStore().Store("127.0.0.1", srv.port(), "sha256//" + std::string(43, 'Q') + "="));
        refusal("has CHANGED");
        auto reqs = srv.requests();
        ASSERT_EQ(reqs.size(), 3u);
        // Nothing was asked of a refused server (the handshake fails, or ends without a request).
        EXPECT_EQ(reqs[0].find("GET"), std::string::npos) << reqs[0];
        EXPECT_EQ(reqs[1].rfind("GET /QRLogin?opr=url HTTP/1.1\r\n", 0), 0u);
        EXPECT_EQ(reqs[2].find("GET"), std::string::npos) << reqs[2];
        const auto versions = srv.tlsVersions();
        ASSERT_FALSE(versions.empty());
        // Checked on the server's side, which records the negotiated version for each handshake
        // that completed.
        for (const auto& v : versions) EXPECT_EQ(v, method == 5 ? "TLSv1.2" : "TLSv1.3");
    }
}

TEST(SSLHttp, UnreachableServerAndForeignSchemesFail) {
    // A port that was just free: nobody listens there.
    int port;
    {
        // The probe's destructor closes its listening socket, so the port is left with no
        // listener.
        LoopbackHttpServer probe;
        port = probe.port();
    }
    TSSLHttp http;
    http.ReadTimeout = 2000;
    try {
        http.Get("http://127.0.0.1:" + std::to_string(port) + "/x");
        ADD_FAILURE();
    } catch (const THttpError& e) {
        EXPECT_EQ(e.kind(), THttpError::Kind::Connect);
        EXPECT_STRNE(e.what(), "");
    }
    EXPECT_THROW(http.Get("file:///etc/passwd"), THttpError);
}

}  // namespace
}  // namespace zt
