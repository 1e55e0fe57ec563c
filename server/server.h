// The document server: one port for the framed command exchange, the file channel and the web side.
#pragma once

#include "net.h"
#include "qr_approval.h"
#include "signed_token.h"
#include "store.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zt::srv {

struct TServerOptions {
    std::string dataDir;
    std::string host = "127.0.0.1";
    int port = kClientDefaultPort;
    bool tls = false;
    std::string certFile, keyFile;
    bool demo = false;
    bool signedTokens = false;  // issue signed identity tokens (signed_token.h)
    int threads = 32;
    int readTimeoutMs = 60000;
    int keepMs = 5000;  // how long a connection waits for the client's next request after a download
};

// Limits on what a peer may send before anything is allocated.
inline constexpr size_t kMaxRequestBody = 8u << 20;  // framed request body bytes
inline constexpr size_t kMaxIdLine = 8192;           // identifier line / HTTP request line
inline constexpr size_t kMaxRequestLine = 1u << 20;  // hex-wrapped file-channel request line
inline constexpr int64_t kBlock = 32768;             // file data block

class TZtServer {
public:
    explicit TZtServer(TServerOptions opt);
    ~TZtServer();
    // Opens the store (seeding the demo when asked), the TLS context and the listener; returns the port.
    int Start(std::string& error);
    void Run();  // until Stop
    void Stop();
    int WakeFd() const;
    // The TLS context (its certificate is the one clients see), or null without TLS.
    SSL_CTX* TlsContext() const { return tls_; }
    TStore& Store() { return store_; }

    // Handles one connection (public for tests that drive it over a socket pair).
    void Serve(TConnection& c);

private:
    void ServeFramed(TConnection& c);
    void ServeFile(TConnection& c);
    void ServeHttp(TConnection& c, const std::string& requestLine);

    struct TReply {
        char type = 'P';
        std::string body;
        int32_t freeInt = 0;
        // A large reply's body in pieces, one after another, instead of body.
        std::vector<std::string> pieces = {};
    };
    TReply Command(int cmd, int32_t freeInt, int32_t freeInt2, const std::string& body);

    int Upload(TConnection& c, const std::string& req);
    // An upload accepted with its resume point, waiting for the client's data.
    struct TUploadJob {
        std::string part;
        int64_t held, size, owner, target;
        std::string name;
        int64_t mtime;
        TUser user;
        std::string req;
    };
    int UploadData(TConnection& c, const TUploadJob& job);
    int Download(TConnection& c, const std::string& req);
    int UploadVersion(TConnection& c, const std::string& req);
    int UploadStream(TConnection& c, const std::string& req);
    int ApiSend(TConnection& c, const std::string& req);
    // Download data phase from the client's resume proposal to the trailer; the code to log.
    int SendVersion(TConnection& c, const TVersion& v);

    TServerOptions opt_;
    TStore store_;
    SSL_CTX* tls_ = nullptr;
    std::unique_ptr<TListener> listener_;
    std::string publicBase_;
    std::string tokenKey_;  // the signing secret; empty without --signed-tokens
    TNonceBook nonces_;
    TQrApprovals qr_;  // pending QR sign-ins
};

// Seeds the demo organisation into an empty store (does nothing when users exist).
void SeedDemo(TStore& store);

// Result-code messages the server sends as text.
std::string CodeText(int code, int language);

}  // namespace zt::srv
