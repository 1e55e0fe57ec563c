#include "protocol/transport.h"
#include "common/wait_guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "protocol/tls_trust.h"

namespace zt {

namespace {

using Clock = std::chrono::steady_clock;

// A request given up by a stopped job (job_request.h) ends on its own thread later, and may still be
// inside OpenSSL when the process exits. OpenSSL's clean-up at exit would free what that thread is
// using (its certificate store, its error state) under it; the process's end frees it all anyway.
// The first initialisation decides, so this runs before main.
[[maybe_unused]] const bool kOpenSslKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

[[noreturn]] void ThrowErrno(int err, const std::string& context) {
    std::string msg = "Socket error " + std::to_string(err);
    if (!context.empty()) msg += " " + context;
    msg += ": ";
    msg += std::strerror(err);
    msg += ".";
    throw TTransferError(TTransferErrorKind::SocketError, msg);
}

std::string OpenSslErrorText() {
    std::string text;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? std::string("unknown TLS error") : text;
}

// A socket BIO that sends with MSG_NOSIGNAL, so that writing to a closed peer is an error and not a
// SIGPIPE that ends the program.
int BioWrite(BIO* bio, const char* data, int len) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n = ::send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int len) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n = ::recv(fd, data, static_cast<size_t>(len), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* SocketBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zt socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        return m;
    }();
    return method;
}

// The last TLS session of each server and identity (ExpectedIdentity), so that the next connection
// to it resumes the session instead of running a full handshake (the protocol opens one connection
// per request). A server that does not resume simply runs a full handshake; no early data is sent.
class TSessionCache {
public:
    // Offers the remembered session of key to ssl, if any.
    void Offer(const std::string& key, SSL* ssl) {
        std::lock_guard<std::mutex> l(FLock);
        auto it = FSessions.find(key);
        if (it != FSessions.end()) SSL_set_session(ssl, it->second);
    }
    // The session of ssl when it can be resumed (TLS 1.2 once the handshake is done; a TLS 1.3 session
    // only with the ticket the server sends after it, which Keep receives).
    void Remember(const std::string& key, SSL* ssl) {
        if (SSL_SESSION* s = SSL_get1_session(ssl)) Keep(key, s);
    }
    // Takes over s.
    void Keep(const std::string& key, SSL_SESSION* s) {
        if (!SSL_SESSION_is_resumable(s)) {
            SSL_SESSION_free(s);
            return;
        }
        std::lock_guard<std::mutex> l(FLock);
        auto& slot = FSessions[key];
        if (slot) SSL_SESSION_free(slot);
        slot = s;
    }

private:
    std::mutex FLock;
    std::map<std::string, SSL_SESSION*> FSessions;
};

TSessionCache& Sessions() {
    static TSessionCache* cache = new TSessionCache;  // lives to the end, past OpenSSL's own clean-up
    return *cache;
}

// A new session (a TLS 1.3 ticket) of a client connection: kept for the next connection to the same
// server, but only once the connection's server was accepted (its key string is then the app data).
int NewClientSession(SSL* ssl, SSL_SESSION* s) {
    const auto* key = static_cast<const std::string*>(SSL_get_app_data(ssl));
    if (!key || key->empty()) return 0;
    Sessions().Keep(*key, s);
    return 1;
}

// The shared client contexts: TLS 1.2 or 1.3. The handshake itself does not stop on a chain that
// fails: the verdict is judged once it is done (JudgePeer), so that a pinned self-signed server is
// accepted and any other refused before a byte of the request leaves. With withAuthorities the chain
// is checked against the system's certificate authorities; without, it is not, for a server whose key
// is pinned (or an insecure run), where the chain decides nothing: loading the authorities costs tens
// of milliseconds, more than the rest of a connection, and a program run makes one or a few.
SSL_CTX* ClientContext(bool withAuthorities) {
    auto make = [](bool authorities) {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (c) {
            SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
            SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
            SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
            if (authorities) SSL_CTX_set_default_verify_paths(c);
            SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF);
            // AES-128-GCM first (the cheapest per byte where AES runs in hardware), then the rest.
            SSL_CTX_set_cipher_list(c, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:DEFAULT");
            SSL_CTX_set_ciphersuites(c, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
            SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
            SSL_CTX_sess_set_new_cb(c, NewClientSession);
        }
        return c;
    };
    if (withAuthorities) {
        static SSL_CTX* verifying = make(true);
        return verifying;
    }
    static SSL_CTX* pinned = make(false);
    return pinned;
}

// The identity a server at where must prove in this run: its pinned key, a chain that verifies
// ("chain"), or none ("insecure"). A session is only offered again under the same identity, so a
// session never crosses from one trust decision to another (a re-pinned key, an insecure run).
std::string ExpectedIdentity(const std::string& host, int port) {
    const TTlsTrust& trust = TTlsTrust::Instance();
    if (trust.Insecure()) return "insecure";
    std::string pin = trust.ExpectedPin(host, port);
    return pin.empty() ? "chain" : pin;
}

// The certificate must name host: a DNS name (also sent as the server name) or an IP address.
bool ExpectHost(SSL* ssl, const std::string& host) {
    unsigned char addr[16];
    const bool isIp = ::inet_pton(AF_INET, host.c_str(), addr) == 1 || ::inet_pton(AF_INET6, host.c_str(), addr) == 1;
    if (isIp) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

}  // namespace

// ---- big-endian helpers ----

void PutInt32BE(unsigned char* out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

void PutInt64BE(unsigned char* out, int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

int32_t GetInt32BE(const unsigned char* in) {
    uint32_t v = (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
    return static_cast<int32_t>(v);
}

int64_t GetInt64BE(const unsigned char* in) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
    return static_cast<int64_t>(v);
}

std::string Int32BE(int32_t value) {
    unsigned char b[4];
    PutInt32BE(b, value);
    return std::string(reinterpret_cast<char*>(b), 4);
}

std::string Int64BE(int64_t value) {
    unsigned char b[8];
    PutInt64BE(b, value);
    return std::string(reinterpret_cast<char*>(b), 8);
}

// ---- readers ----

int32_t TByteReader::ReadInt32BE() {
    unsigned char b[4];
    ReadExact(b, 4);
    return GetInt32BE(b);
}

int64_t TByteReader::ReadInt64BE() {
    unsigned char b[8];
    ReadExact(b, 8);
    return GetInt64BE(b);
}

void TMemoryReader::ReadExact(void* data, size_t size) {
    if (size > FSize - FPos) {
        FPos = FSize;
        throw TTransferError(TTransferErrorKind::ConnectionClosed, kMsgConnectionClosed);
    }
    if (size) std::memcpy(data, FData + FPos, size);
    FPos += size;
}

// ---- connection ----

TTcpConnection::TTcpConnection() = default;

TTcpConnection::~TTcpConnection() { Close(); }

void TTcpConnection::Connect(const std::string& host, int port, bool useTls, int connectTimeoutMs) {
    NoteBlockingWait("socket connect");
    Close();
    if (port <= 0 || port > 65535) {
        throw TTransferError(TTransferErrorKind::SocketError, "Invalid port " + std::to_string(port) + ".");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string portText = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &list);
    if (rc != 0 || !list) {
        throw TTransferError(TTransferErrorKind::SocketError,
                             "Host not found: " + host + " (" + gai_strerror(rc) + ").");
    }
    const std::string where = host + ":" + portText;
    int lastErr = 0;
    bool timedOut = false;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            auto deadline = Clock::now() + std::chrono::milliseconds(connectTimeoutMs);
            for (;;) {
                int wait = -1;
                if (connectTimeoutMs > 0) {
                    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                    wait = left > 0 ? static_cast<int>(left) : 0;
                }
                int pr = ::poll(&p, 1, wait);
                if (pr < 0 && errno == EINTR) continue;
                if (pr < 0) {
                    lastErr = errno;
                    r = -1;
                } else if (pr == 0) {
                    timedOut = true;
                    r = -1;
                } else {
                    int soErr = 0;
                    socklen_t len = sizeof soErr;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
                    r = soErr == 0 ? 0 : -1;
                    if (soErr) lastErr = soErr;
                }
                break;
            }
        } else if (r != 0) {
            lastErr = errno;
        }
        if (r == 0) {
            FFd = fd;
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(list);
    if (FFd < 0) {
        if (timedOut && lastErr == 0) {
            throw TTransferError(TTransferErrorKind::SocketError, "Connect to " + where + " timed out.");
        }
        ThrowErrno(lastErr ? lastErr : ECONNREFUSED, "connecting to " + where);
    }
    int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (useTls) UpgradeToTls(host, port);
}

void TTcpConnection::UpgradeToTls(const std::string& host, int port) {
    if (FFd < 0) throw TTransferError(TTransferErrorKind::SocketError, kMsgNotConnected);
    if (FSsl) throw TTransferError(TTransferErrorKind::Network, "The connection already uses TLS.");
    if (BufferedBytes() > 0) {
        Close();
        throw TTransferError(TTransferErrorKind::Network,
                             "The server " + host + ":" + std::to_string(port) +
                                 " sent data before the TLS handshake; the connection was closed.");
    }
    const std::string identity = ExpectedIdentity(host, port);
    FSessionKey = host + ":" + std::to_string(port) + " " + identity;
    FTlsHost = host;
    FTlsPort = port;
    StartTls(ClientContext(identity == "chain"), true);
}

void TTcpConnection::StartTls(SSL_CTX* ctx, bool asClient) {
    SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
    BIO* bio = ssl ? BIO_new(SocketBioMethod()) : nullptr;
    if (!bio) {
        if (ssl) SSL_free(ssl);
        std::string err = OpenSslErrorText();
        Close();
        throw TTransferError(TTransferErrorKind::Network, "TLS setup failed: " + err);
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(FFd)));
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl, bio, bio);
    // Records are read in as few system calls as the data allows.
    SSL_set_read_ahead(ssl, 1);
    if (asClient) {
        SSL_set_connect_state(ssl);
        if (!ExpectHost(ssl, FTlsHost)) {
            SSL_free(ssl);
            std::string err = OpenSslErrorText();
            Close();
            throw TTransferError(TTransferErrorKind::Network, "TLS setup failed: " + err);
        }
        if (!FSessionKey.empty()) Sessions().Offer(FSessionKey, ssl);
    } else {
        SSL_set_accept_state(ssl);
    }
    FSsl = ssl;
    try {
        Handshake();
    } catch (...) {
        Close();
        throw;
    }
    if (!asClient) return;
    TPeerCertificate peer = JudgePeer(ssl, FTlsHost, FTlsPort);
    if (!peer.Accepted()) {
        const std::string host = FTlsHost;
        const int port = FTlsPort;
        Close();
        throw TCertificateError(std::move(peer), host, port);
    }
    if (!FSessionKey.empty()) {
        SSL_set_app_data(ssl, &FSessionKey);
        if (!SSL_session_reused(ssl)) Sessions().Remember(FSessionKey, ssl);
    }
}

void TTcpConnection::Handshake() {
    ERR_clear_error();
    for (;;) {
        errno = 0;
        int r = SSL_do_handshake(FSsl);
        if (r == 1) return;
        int e = SSL_get_error(FSsl, r);
        if (e == SSL_ERROR_WANT_READ) {
            WaitFor(POLLIN, false);
        } else if (e == SSL_ERROR_WANT_WRITE) {
            WaitFor(POLLOUT, true);
        } else if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == 0)) {
            throw TTransferError(TTransferErrorKind::ConnectionClosed, kMsgConnectionClosed);
        } else if (e == SSL_ERROR_SYSCALL) {
            ThrowErrno(errno, "during the TLS handshake");
        } else {
            throw TTransferError(TTransferErrorKind::Network, "TLS handshake failed: " + OpenSslErrorText());
        }
    }
}

void TTcpConnection::Adopt(int fd, SSL* ssl) {
    Close();
    FFd = fd;
    FSsl = ssl;
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void TTcpConnection::AcceptTls(int fd, SSL_CTX* ctx) {
    Adopt(fd, nullptr);
    StartTls(ctx, false);
}

std::string TTcpConnection::TlsProtocol() const { return FSsl ? SSL_get_version(FSsl) : ""; }

std::string TTcpConnection::TlsCipher() const {
    const SSL_CIPHER* c = FSsl ? SSL_get_current_cipher(FSsl) : nullptr;
    return c ? SSL_CIPHER_get_name(c) : "";
}

bool TTcpConnection::TlsResumed() const { return FSsl && SSL_session_reused(FSsl) == 1; }

void TTcpConnection::ShutdownWrite() {
    if (FFd < 0) return;
    if (FSsl) {
        ERR_clear_error();
        SSL_shutdown(FSsl);
        ERR_clear_error();
    }
    ::shutdown(FFd, SHUT_WR);
}

void TTcpConnection::Close() {
    if (FSsl) {
        if (FFd >= 0) {
            ERR_clear_error();
            SSL_shutdown(FSsl);  // one non-blocking attempt at close_notify
        }
        SSL_free(FSsl);
        FSsl = nullptr;
        ERR_clear_error();
    }
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    FBufPos = FBufLen = 0;
    FBuf.reset();  // a closed connection reads nothing more
    FSessionKey.clear();
    FTlsHost.clear();
    FTlsPort = 0;
}

bool TTcpConnection::HasUnread() const { return FBufPos < FBufLen || (FSsl && SSL_pending(FSsl) > 0); }

bool TTcpConnection::WaitForData(int ms) {
    if (HasUnread()) return true;
    const int saved = FReadTimeoutMs;
    FReadTimeoutMs = std::max(ms, 1);
    try {
        FillBuffer();
    } catch (const TTransferError& e) {
        FReadTimeoutMs = saved;
        if (e.Kind() == TTransferErrorKind::ReadTimeout) return false;
        throw;
    }
    FReadTimeoutMs = saved;
    return true;
}

void TTcpConnection::WaitFor(short events, bool forWrite) {
    pollfd p{FFd, events, 0};
    auto deadline = Clock::now() + std::chrono::milliseconds(FReadTimeoutMs);
    for (;;) {
        int wait = -1;
        if (FReadTimeoutMs > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int r = ::poll(&p, 1, wait);
        if (r > 0) return;  // ready, or an error/hang-up that the next call reports
        if (r == 0) {
            throw TTransferError(TTransferErrorKind::ReadTimeout, forWrite ? kMsgWriteTimeout : kMsgReadTimeout);
        }
        if (errno != EINTR) ThrowErrno(errno, "waiting for the connection");
    }
}

size_t TTcpConnection::ReadSome(void* data, size_t size) {
    NoteBlockingWait("socket receive");
    if (FFd < 0) throw TTransferError(TTransferErrorKind::Network, kMsgNotConnected);
    if (size == 0) return 0;
    if (FSsl) {
        ERR_clear_error();
        for (;;) {
            size_t got = 0;
            errno = 0;
            int r = SSL_read_ex(FSsl, data, size, &got);
            if (r == 1) return got;
            int e = SSL_get_error(FSsl, r);
            if (e == SSL_ERROR_WANT_READ) {
                WaitFor(POLLIN, false);
            } else if (e == SSL_ERROR_WANT_WRITE) {
                WaitFor(POLLOUT, true);
            } else if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == 0)) {
                throw TTransferError(TTransferErrorKind::ConnectionClosed, kMsgConnectionClosed);
            } else if (e == SSL_ERROR_SYSCALL) {
                ThrowErrno(errno, "");
            } else {
                throw TTransferError(TTransferErrorKind::Network, "TLS read failed: " + OpenSslErrorText());
            }
        }
    }
    return ReceivePlain([&] { return ::recv(FFd, data, size, 0); }, false);
}

template <class Receive>
size_t TTcpConnection::ReceivePlain(Receive receive, bool refusalIsZero) {
    for (;;) {
        const ssize_t n = receive();
        if (n > 0) return static_cast<size_t>(n);
        if (n == 0) throw TTransferError(TTransferErrorKind::ConnectionClosed, kMsgConnectionClosed);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            WaitFor(POLLIN, false);
            continue;
        }
        if (refusalIsZero && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM)) return 0;
        ThrowErrno(errno, "");
    }
}

size_t TTcpConnection::SpliceSome(int pipeWriteFd, size_t size) {
#ifdef __linux__
    NoteBlockingWait("socket receive");
    if (FFd < 0) throw TTransferError(TTransferErrorKind::Network, kMsgNotConnected);
    if (size == 0 || FSsl || FBufPos < FBufLen) return 0;
    // Non-blocking on both ends: the pipe is empty when this is called, so "again" means the socket
    // has nothing yet, and the wait is the read's own (bounded by the read timeout).
    return ReceivePlain(
        [&] { return ::splice(FFd, nullptr, pipeWriteFd, nullptr, size, SPLICE_F_MOVE | SPLICE_F_NONBLOCK); }, true);
#else
    (void)pipeWriteFd;
    (void)size;
    return 0;
#endif
}

TSplicePipe::TSplicePipe(size_t wantCapacity, size_t minCapacity) {
#ifdef __linux__
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    FRead = fds[0];
    FWrite = fds[1];
    // A pipe holds 64 KiB unless asked for more; an unprivileged user may get up to
    // /proc/sys/fs/pipe-max-size (1 MiB by default), and less once their pipes hold many pages.
    for (size_t want = wantCapacity; want >= minCapacity; want /= 2) {
        if (fcntl(FWrite, F_SETPIPE_SZ, static_cast<int>(want)) >= 0) break;
    }
    const int got = fcntl(FWrite, F_GETPIPE_SZ);
    if (got > 0 && static_cast<size_t>(got) >= minCapacity) {
        FCapacity = static_cast<size_t>(got);
        return;
    }
    close(FRead);
    close(FWrite);
    FRead = FWrite = -1;
#else
    (void)wantCapacity;
    (void)minCapacity;
#endif
}

TSplicePipe::~TSplicePipe() {
    if (FRead >= 0) close(FRead);
    if (FWrite >= 0) close(FWrite);
}

bool TSplicePipe::MoveToFile(int fd, int64_t offset, size_t n, size_t& moved) {
    moved = 0;
#ifdef __linux__
    loff_t off = offset;
    while (moved < n) {
        const ssize_t w = ::splice(FRead, nullptr, fd, &off, n - moved, SPLICE_F_MOVE);
        if (w > 0) {
            moved += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) return false;
        throw std::system_error(w < 0 ? errno : EIO, std::generic_category());
    }
    return true;
#else
    (void)fd;
    (void)offset;
    (void)n;
    return false;
#endif
}

size_t TSplicePipe::ReadInto(char* data, size_t n) {
    for (;;) {
        const ssize_t r = ::read(FRead, data, n);
        if (r >= 0) return static_cast<size_t>(r);
        if (errno != EINTR) throw std::system_error(errno, std::generic_category());
    }
}

void TTcpConnection::FillBuffer() {
    FBufPos = 0;
    FBufLen = 0;
    // Made at the first read: connections opened ahead, and those of a client that takes a pooled
    // one instead, never read and hold none.
    if (!FBuf) FBuf.reset(new char[kReadAhead]);
    FBufLen = ReadSome(FBuf.get(), kReadAhead);
}

void TTcpConnection::ReadExact(void* data, size_t size) {
    char* out = static_cast<char*>(data);
    while (size > 0) {
        if (FBufPos < FBufLen) {
            size_t n = std::min(size, FBufLen - FBufPos);
            std::memcpy(out, FBuf.get() + FBufPos, n);
            FBufPos += n;
            out += n;
            size -= n;
        } else if (size >= kReadAhead / 4) {
            size_t n = ReadSome(out, size);  // large blocks go straight to the caller's buffer
            out += n;
            size -= n;
        } else {
            FillBuffer();
        }
    }
}

size_t TTcpConnection::ReadAtLeast(void* data, size_t min, size_t max) {
    char* out = static_cast<char*>(data);
    size_t got = 0;
    if (FBufPos < FBufLen) {
        got = std::min(max, FBufLen - FBufPos);
        std::memcpy(out, FBuf.get() + FBufPos, got);
        FBufPos += got;
    }
    while (got < min) got += ReadSome(out + got, max - got);
    // More that is there already (TLS: records already read and decrypted) comes along.
    if (FSsl) {
        while (got < max && SSL_pending(FSsl) > 0) got += ReadSome(out + got, max - got);
    }
    return got;
}

std::string TTcpConnection::ReadExact(size_t size) {
    std::string s(size, '\0');
    ReadExact(s.data(), size);
    return s;
}

std::string TTcpConnection::ReadLine(size_t maxLen) {
    std::string line;
    for (;;) {
        if (FBufPos >= FBufLen) FillBuffer();
        const char* start = FBuf.get() + FBufPos;
        const void* lf = std::memchr(start, '\n', FBufLen - FBufPos);
        size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : FBufLen - FBufPos;
        line.append(start, take);
        FBufPos += take;
        if (line.size() > maxLen + 1) {  // + 1: room for the CR that is dropped
            throw TTransferError(TTransferErrorKind::Network,
                                 "Line from the server is longer than " + std::to_string(maxLen) + " bytes.");
        }
        if (lf) {
            ++FBufPos;  // the LF
            break;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > maxLen) {
        throw TTransferError(TTransferErrorKind::Network,
                             "Line from the server is longer than " + std::to_string(maxLen) + " bytes.");
    }
    return line;
}

void TTcpConnection::WriteAll(const void* data, size_t size) {
    NoteBlockingWait("socket send");
    if (FFd < 0) throw TTransferError(TTransferErrorKind::Network, kMsgNotConnected);
    const char* p = static_cast<const char*>(data);
    if (FSsl) {
        ERR_clear_error();
        while (size > 0) {
            size_t done = 0;
            errno = 0;
            int r = SSL_write_ex(FSsl, p, size, &done);
            if (r == 1) {
                p += done;
                size -= done;
                continue;
            }
            int e = SSL_get_error(FSsl, r);
            if (e == SSL_ERROR_WANT_WRITE) {
                WaitFor(POLLOUT, true);
            } else if (e == SSL_ERROR_WANT_READ) {
                WaitFor(POLLIN, false);
            } else if (e == SSL_ERROR_ZERO_RETURN) {
                throw TTransferError(TTransferErrorKind::ConnectionClosed, kMsgConnectionClosed);
            } else if (e == SSL_ERROR_SYSCALL && errno != 0) {
                ThrowErrno(errno, "");
            } else {
                throw TTransferError(TTransferErrorKind::Network, "TLS write failed: " + OpenSslErrorText());
            }
        }
        return;
    }
    while (size > 0) {
        ssize_t n = ::send(FFd, p, size, MSG_NOSIGNAL);
        if (n >= 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            WaitFor(POLLOUT, true);
            continue;
        }
        ThrowErrno(errno, "");
    }
}

namespace {
thread_local int tNoSigPipe = 0;
}

TNoSigPipe::TNoSigPipe() {
    if (tNoSigPipe++ > 0) return;
    sigemptyset(&FPipe);
    sigaddset(&FPipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    FPendingBefore = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
    FOwner = true;
}

TNoSigPipe::~TNoSigPipe() {
    --tNoSigPipe;
    if (!FOwner) return;
    sigset_t now;
    sigpending(&now);
    if (!FPendingBefore && sigismember(&now, SIGPIPE) == 1) {
        timespec zero{0, 0};
        sigtimedwait(&FPipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
}

size_t TTcpConnection::SendFileBlock(int fd, int64_t offset, size_t size) {
    NoteBlockingWait("socket send");
    if (FFd < 0) throw TTransferError(TTransferErrorKind::Network, kMsgNotConnected);
    if (FSsl) throw TTransferError(TTransferErrorKind::Other, "A file cannot be sent in the kernel over TLS.");
    TNoSigPipe noPipe;  // free when the caller holds one for the whole transfer
    off_t off = static_cast<off_t>(offset);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::sendfile(FFd, fd, &off, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) break;  // the file ends here
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            WaitFor(POLLOUT, true);
            continue;
        }
        if (errno == EPIPE || errno == ECONNRESET)
            throw TTransferError(TTransferErrorKind::ConnectionClosed, kMsgConnectionClosed);
        if (errno == EIO || errno == EINVAL || errno == EOVERFLOW) break;  // the file cannot be read on
        ThrowErrno(errno, "");
    }
    return done;
}

void TTcpConnection::WriteInt32BE(int32_t value) {
    unsigned char b[4];
    PutInt32BE(b, value);
    WriteAll(b, 4);
}

void TTcpConnection::WriteInt64BE(int64_t value) {
    unsigned char b[8];
    PutInt64BE(b, value);
    WriteAll(b, 8);
}

void TTcpConnection::WriteLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    WriteAll(line);
}

}  // namespace zt
