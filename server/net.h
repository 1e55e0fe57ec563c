// Connection layer of the document server: one listening socket watched by an event loop that also
// holds every accepted connection until its first bytes arrive, a bounded pool of connection
// threads for connections with something to read, plain or TLS connections with a read timeout on
// every read and an optional deadline for a whole request head.
//
// No pool thread waits for a client between the steps of an exchange: a handler that has answered
// and now needs the client to speak again leaves the rest as a continuation (TConnection::Then);
// the connection goes back to the event loop and the continuation runs on a pool thread once the
// client's bytes are there. Over a long round trip a thread is then busy for the work, not the trip.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

    // The rest of the exchange, to run once the client has sent more (set by a handler just before
    // it returns; the connection must not be read after that). The listener runs it on a pool
    // thread when the connection is readable, holding no thread meanwhile.
    using TNext = std::function<void(TConnection&)>;
    void Then(TNext next) { next_ = std::move(next); }
    TNext TakeNext() { return std::exchange(next_, nullptr); }
    bool HasNext() const { return next_ != nullptr; }
    // Runs the continuations left by handlers on this thread until none is left (callers that drive
    // a connection themselves rather than through the listener).
    void RunRest();
    // True when bytes have been read from the socket but not yet by the handler.
    bool HasBuffered() const;
    // True when a read would not wait: bytes have arrived (or the peer closed) within ms (0: no
    // wait at all).
    bool ReadableWithin(int ms) const;
    // The exchange has ended with its reply complete, and the client may send another request on
    // this connection: once the reply is out the listener keeps it (holding no thread) until the
    // client speaks again, closes it, or stays silent past the keep time.
    void KeepForNext() { keep_ = true; }
    bool TakeKeep() { return std::exchange(keep_, false); }
    int Fd() const { return fd_; }

private:
    bool WaitReadable();        // bytes for the next read: buffered in TLS, or on the socket
    bool WaitSocketReadable();  // bytes on the socket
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
    bool keep_ = false;
    TNext next_;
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
    // A connection kept for the client's next request waits at most this long (never longer than
    // the read timeout); kept connections count against idleLimit with the silent new ones.
    int keepMs = 5000;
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
    // A new connection (fd) or a parked one with the rest of its exchange.
    struct TJob {
        int fd = -1;
        std::unique_ptr<TConnection> conn;
        TConnection::TNext next;
    };
    struct TParked {
        std::unique_ptr<TConnection> conn;
        TConnection::TNext next;
        std::chrono::steady_clock::time_point deadline;
        bool kept = false;  // between two exchanges (kept for the next request), not inside one
    };
    void Worker();
    void Dispatch(int fd);
    void Resume(TParked parked);
    // Hands a connection whose exchange waits for its client to the event loop.
    void Park(std::unique_ptr<TConnection> conn, TConnection::TNext next);
    // Hands a connection whose exchange has ended to the event loop, for the client's next request.
    void Keep(std::unique_ptr<TConnection> conn);
    void Hand(TParked parked);
    // The first step of a request on a connection (new, or kept from an earlier exchange).
    void BeginRequest(TConnection& conn);
    void AcceptAll();

    TListenOptions opt_;
    SSL_CTX* tls_;
    Handler handler_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<TJob> queue_;
    int notifyPipe_[2] = {-1, -1};    // wakes the event loop for newly parked connections
    std::vector<TParked> parkInbox_;  // parked by pool threads, not yet watched (mu_)
    std::deque<TParked> parked_;      // watched by the Run thread until readable or past the deadline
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
