// Connection layer of the document server: one listening socket watched by an event loop that also
// holds every accepted connection until its first bytes arrive, a bounded pool of connection
// threads for connections with something to read, plain or TLS connections with a read timeout on
// every read and an optional deadline for a whole request head.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/vocabulary.h"

namespace zt::srv {

// One accepted connection. Every read waits at most the read timeout; a read that cannot be
// completed (timeout, closed, error) returns false and the connection is then useless.
class TConnection {
public:
    TConnection(int fd, int readTimeoutMs);
    ~TConnection();
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Looks at the first byte; a TLS handshake record starts TLS when a context is given.
    bool MaybeStartTls(SSL_CTX* ctx);
    bool IsTls() const { return ssl_ != nullptr; }

    bool ReadExact(void* buf, size_t n);
    // Reads at least one byte (at most n); 0 on timeout, close or error.
    size_t ReadSome(void* buf, size_t n);
    // Like ReadSome, and takes along whatever else has arrived already (up to n): bulk data in few
    // system calls and large file writes.
    size_t ReadAvailable(void* buf, size_t n);
    // Reads up to LF (CR dropped); false when maxLen bytes pass without LF, or on any failure.
    bool ReadLine(std::string& line, size_t maxLen);
    bool ReadU32(uint32_t& v);
    bool ReadI64(int64_t& v);
    bool WriteAll(const void* buf, size_t n);
    bool WriteAll(const std::string& s) { return WriteAll(s.data(), s.size()); }
    bool Flush();
    // Sends count bytes of the file fd from offset (after what is buffered): in the kernel without
    // TLS, else in large reads. False when the file ends early or cannot be read (Healthy() stays
    // true), or when the connection fails (Healthy() false).
    bool SendFileRange(int fd, int64_t offset, int64_t count);
    bool Healthy() const { return healthy_; }
    void SetReadTimeout(int ms) { timeoutMs_ = ms; }
    // Every read until ClearDeadline also ends at this many milliseconds from now, however the peer
    // paces its bytes (a peer that sends one byte at a time cannot hold a thread for long).
    void SetDeadline(int msFromNow);
    void ClearDeadline() { hasDeadline_ = false; }
    std::string PeerText() const;

private:
    bool WaitReadable();
    long RawRead(void* buf, size_t n);
    bool RawWrite(const void* buf, size_t n);

    int fd_;
    SSL* ssl_ = nullptr;
    int timeoutMs_;
    bool hasDeadline_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::string inBuf_;
    size_t inPos_ = 0;
    std::string outBuf_;
    bool healthy_ = true;
};

struct TListenOptions {
    std::string host = "127.0.0.1";
    int port = kClientDefaultPort;
    int threads = 32;
    size_t queueLimit = 256;
    // Accepted connections that have sent nothing yet wait in the event loop, at most this many (the
    // oldest is dropped for a new one) and at most the read timeout each; they hold no thread.
    size_t idleLimit = 1024;
    int readTimeoutMs = 60000;
    // The TLS handshake and the request head (identifier line, then the frame, the file-channel
    // request line or the HTTP head) must arrive within this time in all (the handler clears it).
    int headTimeoutMs = 15000;
};

// Accepts connections and hands each to the handler on a pool thread once it has bytes to read.
// Connections beyond what the pool's queue holds are closed at once.
class TListener {
public:
    using Handler = std::function<void(TConnection&)>;
    TListener(TListenOptions opt, SSL_CTX* tls, Handler handler);
    ~TListener();
    // Binds and listens; returns the bound port, or -1 with a message in error.
    int Open(std::string& error);
    // Runs the accept loop until Stop is called (from any thread or a signal-safe wake-up).
    void Run();
    void Stop();
    int WakeFd() const { return wakePipe_[1]; }

private:
    void Worker();
    void Dispatch(int fd);
    void AcceptAll();

    TListenOptions opt_;
    SSL_CTX* tls_;
    Handler handler_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<int> queue_;
    struct TIdle {
        int fd;
        std::chrono::steady_clock::time_point deadline;
    };
    std::deque<TIdle> idle_;  // accepted, nothing read yet; owned by the Run thread
    std::vector<std::thread> workers_;
};

// TLS context for the server: the given certificate and key, or a self-signed pair generated into
// tlsDir at first start and reused after. nullptr with a message on failure.
SSL_CTX* MakeServerTlsContext(const std::string& certFile, const std::string& keyFile, const std::string& tlsDir,
                              std::string& error);

}  // namespace zt::srv
