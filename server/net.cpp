#include "net.h"

#include "protocol/tls_identity.h"
#include "srv_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace zt::srv {

TConnection::TConnection(int fd, int readTimeoutMs) : fd_(fd), timeoutMs_(readTimeoutMs) {
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{};
    tv.tv_sec = 30;
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);  // a peer that never reads cannot pin us
}

TConnection::~TConnection() {
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    if (fd_ >= 0) {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
    }
}

void TConnection::SetDeadline(int msFromNow) {
    hasDeadline_ = true;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(msFromNow);
}

bool TConnection::WaitReadable() {
    if (ssl_ && SSL_has_pending(ssl_)) return true;
    // A reply still held here goes out before the wait: the client may be waiting for it.
    if (!outBuf_.empty()) Flush();
    return WaitSocketReadable();
}

bool TConnection::WaitSocketReadable() {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        int wait = timeoutMs_;
        if (hasDeadline_) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return false;
            wait = static_cast<int>(std::min<long long>(wait, left));
        }
        int r = poll(&p, 1, wait);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

long TConnection::RawRead(void* buf, size_t n) {
    if (!ssl_) {
        // Data that is there already needs no wait (within the deadline, when there is one).
        if (hasDeadline_ && std::chrono::steady_clock::now() >= deadline_) return -1;
        for (;;) {
            ssize_t r = recv(fd_, buf, n, MSG_DONTWAIT);
            if (r > 0) return r;
            if (r == 0) return -1;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            break;
        }
    }
    if (ssl_) {
        if (!WaitReadable()) return -1;
        for (;;) {
            int r = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(n, 1 << 20)));
            if (r > 0) return r;
            int e = SSL_get_error(ssl_, r);
            // OpenSSL has used what it holds (at most part of a record) and needs the socket's bytes.
            if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && WaitSocketReadable()) continue;
            return -1;
        }
    }
    for (;;) {
        if (!WaitReadable()) return -1;
        ssize_t r = recv(fd_, buf, n, 0);
        if (r > 0) return r;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
}

bool TConnection::RawWrite(const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        if (ssl_) {
            errno = 0;
            int r = SSL_write(ssl_, p, static_cast<int>(std::min<size_t>(n, 1 << 20)));
            if (r <= 0) {
                // Only an interrupted write is tried again: a send that timed out (a peer that stopped
                // reading) ends the connection.
                int e = SSL_get_error(ssl_, r);
                if ((e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) && errno == EINTR) continue;
                return false;
            }
            p += r;
            n -= static_cast<size_t>(r);
        } else {
            ssize_t r = send(fd_, p, n, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
    }
    return true;
}

bool TConnection::MaybeStartTls(SSL_CTX* ctx) {
    if (!ctx) return true;
    unsigned char first = 0;
    // Most connections reach us with their first bytes in: no wait for them then.
    ssize_t r = recv(fd_, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!WaitReadable()) return false;
        r = recv(fd_, &first, 1, MSG_PEEK);
    }
    if (r != 1) return false;
    if (first != 0x16) return true;  // not a handshake record: plain text on the same port
    // OpenSSL reads a record to its end with the socket blocking: a peer that stops in the middle of
    // one (in the handshake or later) would hold this thread for good. The receive timeout bounds
    // each of those reads as poll bounds the wait for a first byte.
    timeval tv{};
    tv.tv_sec = timeoutMs_ / 1000;
    tv.tv_usec = (timeoutMs_ % 1000) * 1000;
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssl_ = SSL_new(ctx);
    if (!ssl_) return false;
    SSL_set_fd(ssl_, fd_);
    SSL_set_read_ahead(ssl_, 1);
    for (;;) {
        int a = SSL_accept(ssl_);
        if (a == 1) return true;
        int e = SSL_get_error(ssl_, a);
        if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && WaitSocketReadable()) continue;
        return false;
    }
}

bool TConnection::ReadExact(void* buf, size_t n) {
    char* out = static_cast<char*>(buf);
    while (n > 0) {
        size_t avail = inBuf_.size() - inPos_;
        if (avail) {
            size_t take = std::min(avail, n);
            std::memcpy(out, inBuf_.data() + inPos_, take);
            inPos_ += take;
            out += take;
            n -= take;
            continue;
        }
        if (n >= 16384) {
            long r = RawRead(out, n);
            if (r <= 0) return false;
            out += r;
            n -= static_cast<size_t>(r);
            continue;
        }
        // Small reads (integers of a data phase) take what has arrived in one go.
        char tmp[16384];
        long r = RawRead(tmp, sizeof tmp);
        if (r <= 0) return false;
        inBuf_.assign(tmp, static_cast<size_t>(r));
        inPos_ = 0;
    }
    return true;
}

size_t TConnection::ReadSome(void* buf, size_t n) {
    size_t avail = inBuf_.size() - inPos_;
    if (avail) {
        size_t take = std::min(avail, n);
        std::memcpy(buf, inBuf_.data() + inPos_, take);
        inPos_ += take;
        return take;
    }
    long r = RawRead(buf, n);
    return r > 0 ? static_cast<size_t>(r) : 0;
}

size_t TConnection::ReadAvailable(void* buf, size_t n) {
    char* out = static_cast<char*>(buf);
    size_t got = ReadSome(out, n);
    while (got > 0 && got < n) {
        if (ssl_) {
            if (SSL_pending(ssl_) <= 0) break;
            int r = SSL_read(ssl_, out + got, static_cast<int>(std::min<size_t>(n - got, 1 << 20)));
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        } else {
            ssize_t r = recv(fd_, out + got, n - got, MSG_DONTWAIT);
            if (r <= 0) break;  // nothing more yet (or an error that the next read reports)
            got += static_cast<size_t>(r);
        }
    }
    return got;
}

bool TConnection::ReadLine(std::string& line, size_t maxLen) {
    line.clear();
    for (;;) {
        while (inPos_ < inBuf_.size()) {
            char c = inBuf_[inPos_++];
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (inPos_ == inBuf_.size()) {
                    inBuf_.clear();
                    inPos_ = 0;
                }
                return true;
            }
            if (line.size() >= maxLen) return false;
            line.push_back(c);
        }
        inBuf_.clear();
        inPos_ = 0;
        char tmp[4096];
        // Read no more than the line may still need, so that data after it stays for ReadExact.
        long r = RawRead(tmp, std::min<size_t>(sizeof tmp, maxLen - line.size() + 2));
        if (r <= 0) return false;
        inBuf_.assign(tmp, static_cast<size_t>(r));
    }
}

bool TConnection::ReadU32(uint32_t& v) {
    unsigned char b[4];
    if (!ReadExact(b, 4)) return false;
    v = GetU32(b);
    return true;
}

bool TConnection::ReadI64(int64_t& v) {
    unsigned char b[8];
    if (!ReadExact(b, 8)) return false;
    v = GetI64(b);
    return true;
}

bool TConnection::WriteAll(const void* buf, size_t n) {
    if (outBuf_.size() + n <= 65536) {
        outBuf_.append(static_cast<const char*>(buf), n);
        return true;
    }
    if (!Flush()) return false;
    if (n >= 65536) return RawWrite(buf, n);
    outBuf_.append(static_cast<const char*>(buf), n);
    return true;
}

bool TConnection::Flush() {
    if (outBuf_.empty()) return true;
    bool ok = RawWrite(outBuf_.data(), outBuf_.size());
    outBuf_.clear();
    if (!ok) healthy_ = false;
    return ok;
}

bool TConnection::SendFileRange(int fd, int64_t offset, int64_t count) {
    if (!Flush()) return false;
    if (!ssl_) {
        off_t off = static_cast<off_t>(offset);
        while (count > 0) {
            ssize_t n = sendfile(fd_, fd, &off, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // A file that cannot be read, or a connection that failed: tell them apart.
                int e = errno;
                if (e == EPIPE || e == ECONNRESET || e == EAGAIN || e == EWOULDBLOCK || e == ETIMEDOUT)
                    healthy_ = false;
                return false;
            }
            if (n == 0) return false;  // the file ends early
            count -= n;
        }
        return true;
    }
    constexpr size_t kChunk = 256 * 1024;
    std::unique_ptr<char[]> buf(new char[kChunk]);
    while (count > 0) {
        ssize_t n = pread(fd, buf.get(), static_cast<size_t>(std::min<int64_t>(count, kChunk)), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (!RawWrite(buf.get(), static_cast<size_t>(n))) {
            healthy_ = false;
            return false;
        }
        offset += n;
        count -= n;
    }
    return true;
}

void TConnection::RunRest() {
    while (auto next = TakeNext()) {
        if (!healthy_) return;
        Flush();
        next(*this);
    }
}

bool TConnection::HasBuffered() const { return inPos_ < inBuf_.size() || (ssl_ && SSL_has_pending(ssl_)); }

bool TConnection::ReadableWithin(int ms) const {
    if (HasBuffered()) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

std::string TConnection::PeerText() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
    char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
    getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, serv, sizeof serv,
                NI_NUMERICHOST | NI_NUMERICSERV);
    return std::string(host) + ":" + serv;
}

TListener::TListener(TListenOptions opt, SSL_CTX* tls, Handler handler)
    : opt_(std::move(opt)), tls_(tls), handler_(std::move(handler)) {
    for (int* p : {wakePipe_, notifyPipe_}) {
        if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) p[0] = p[1] = -1;
    }
}

TListener::~TListener() {
    Stop();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    for (auto& j : queue_)
        if (j.fd >= 0) close(j.fd);
    queue_.clear();
    parkInbox_.clear();
    parked_.clear();
    if (listenFd_ >= 0) close(listenFd_);
    for (int fd : {wakePipe_[0], wakePipe_[1], notifyPipe_[0], notifyPipe_[1]})
        if (fd >= 0) close(fd);
}

int TListener::Open(std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    std::string port = std::to_string(opt_.port);
    int rc = getaddrinfo(opt_.host.empty() ? nullptr : opt_.host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        error = std::string("cannot resolve ") + opt_.host + ": " + gai_strerror(rc);
        return -1;
    }
    for (addrinfo* a = res; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Connections reach accept() once their first bytes are in (every peer speaks first), so
        // that most go straight to the pool; a peer silent for longer still arrives, and waits here.
        int defer = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 512) == 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            listenFd_ = fd;
            break;
        }
        error = std::string("cannot listen on ") + opt_.host + ":" + port + ": " + std::strerror(errno);
        close(fd);
    }
    freeaddrinfo(res);
    if (listenFd_ < 0) return -1;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
    int bound = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    // Silent peers hold a descriptor each: keep room for the pool's connections and the store's files.
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        size_t room = lim.rlim_cur > 2 * 64 + static_cast<rlim_t>(opt_.threads) * 2
                          ? static_cast<size_t>(lim.rlim_cur) - 64 - static_cast<size_t>(opt_.threads) * 2
                          : 16;
        opt_.idleLimit = std::min(opt_.idleLimit, room);
    }
    for (int i = 0; i < std::max(1, opt_.threads); ++i) workers_.emplace_back([this] { Worker(); });
    return bound;
}

void TListener::Dispatch(int fd) {
    std::lock_guard<std::mutex> lk(mu_);
    if (queue_.size() >= opt_.queueLimit) {
        close(fd);  // overloaded: refuse rather than queue without bound
        return;
    }
    queue_.push_back(TJob{fd, nullptr, nullptr});
    cv_.notify_one();
}

void TListener::Resume(TParked parked) {
    // The rest of an exchange already under way is never refused for a full queue.
    std::lock_guard<std::mutex> lk(mu_);
    queue_.push_back(TJob{-1, std::move(parked.conn), std::move(parked.next)});
    cv_.notify_one();
}

void TListener::Park(std::unique_ptr<TConnection> conn, TConnection::TNext next) {
    Hand(TParked{std::move(conn), std::move(next),
                 std::chrono::steady_clock::now() + std::chrono::milliseconds(opt_.readTimeoutMs), false});
}

void TListener::Keep(std::unique_ptr<TConnection> conn) {
    const int ms = std::min(opt_.keepMs, opt_.readTimeoutMs);
    if (ms <= 0) return;  // keeping is off: the connection closes here
    Hand(TParked{std::move(conn), [this](TConnection& c) { BeginRequest(c); },
                 std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), true});
}

void TListener::Hand(TParked parked) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (stop_) return;  // shutting down: the connection closes here
        parkInbox_.push_back(std::move(parked));
    }
    char c = 1;
    [[maybe_unused]] auto n = write(notifyPipe_[1], &c, 1);
}

void TListener::BeginRequest(TConnection& conn) {
    conn.SetDeadline(std::min(opt_.readTimeoutMs, opt_.headTimeoutMs));
    handler_(conn);
}

void TListener::AcceptAll() {
    for (;;) {
        // Connections are served blocking with poll-bounded reads: accepted so (the peek below
        // alone must not wait), with no flag to change afterwards.
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: a silent peer makes room, else wait a moment rather than spin.
                if (!idle_.empty()) {
                    close(idle_.front().fd);
                    idle_.pop_front();
                    continue;
                }
                poll(nullptr, 0, 50);
            }
            return;  // EAGAIN: nothing more waiting (other errors: try again at the next wake-up)
        }
        // A peer that sent its request with the connection (the usual case) goes to the pool at
        // once; the others wait here for their first byte.
        char first;
        const ssize_t ready = recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (ready > 0) {
            Dispatch(fd);
            continue;
        }
        if (idle_.size() >= std::max<size_t>(1, opt_.idleLimit)) {
            close(idle_.front().fd);  // the longest-waiting silent peer makes room
            idle_.pop_front();
        }
        idle_.push_back({fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(opt_.readTimeoutMs)});
    }
}

void TListener::Run() {
    std::vector<pollfd> fds;
    while (!stop_) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            for (auto& p : parkInbox_) parked_.push_back(std::move(p));
            parkInbox_.clear();
        }
        auto now = std::chrono::steady_clock::now();
        // Silent peers past their time are dropped; idle_ is in accept order, so deadlines ascend.
        while (!idle_.empty() && idle_.front().deadline <= now) {
            close(idle_.front().fd);
            idle_.pop_front();
        }
        // So are parked connections whose client has not spoken again within the read timeout, and
        // kept ones past the keep time. Kept connections share the room of the silent new ones: the
        // longest kept make room first.
        size_t kept = 0;
        for (auto& p : parked_) kept += p.kept;
        size_t keptOver = kept + idle_.size() > opt_.idleLimit ? kept + idle_.size() - opt_.idleLimit : 0;
        auto soonest = now + std::chrono::seconds(1);
        for (auto it = parked_.begin(); it != parked_.end();) {
            if (it->deadline <= now || (it->kept && keptOver > 0)) {
                if (it->kept && keptOver > 0) --keptOver;
                it = parked_.erase(it);
            } else {
                soonest = std::min(soonest, it->deadline);
                ++it;
            }
        }
        if (!idle_.empty()) soonest = std::min(soonest, idle_.front().deadline);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count() + 1;
        const int wait = static_cast<int>(std::clamp<long long>(left, 1, 1000));
        fds.clear();
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({wakePipe_[0], POLLIN, 0});
        fds.push_back({notifyPipe_[0], POLLIN, 0});
        for (auto& c : idle_) fds.push_back({c.fd, POLLIN, 0});
        for (auto& p : parked_) fds.push_back({p.conn->Fd(), POLLIN, 0});
        int r = poll(fds.data(), fds.size(), wait);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (fds[1].revents) {
            char b[16];
            while (read(wakePipe_[0], b, sizeof b) > 0) {
            }
            break;  // a wake-up means stop (Stop or a signal)
        }
        if (stop_) break;
        if (fds[2].revents) {
            char b[64];
            while (read(notifyPipe_[0], b, sizeof b) > 0) {
            }
        }
        // Connections with bytes (or a hang-up) go to the pool; the others keep waiting here.
        constexpr size_t kFirst = 3;
        std::deque<TParked> waiting;
        for (size_t i = 0; i < parked_.size(); ++i) {
            if (!fds[kFirst + idle_.size() + i].revents) {
                waiting.push_back(std::move(parked_[i]));
                continue;
            }
            // A kept connection that its client has closed ends here, without a pool thread.
            if (parked_[i].kept) {
                char b;
                const ssize_t r = recv(parked_[i].conn->Fd(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) continue;
            }
            Resume(std::move(parked_[i]));
        }
        parked_.swap(waiting);
        std::deque<TIdle> still;
        for (size_t i = 0; i < idle_.size(); ++i) {
            if (fds[kFirst + i].revents) Dispatch(idle_[i].fd);
            else still.push_back(idle_[i]);
        }
        idle_.swap(still);
        if (fds[0].revents & POLLIN) AcceptAll();
    }
    for (auto& c : idle_) close(c.fd);
    idle_.clear();
    parked_.clear();
    Stop();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
}

void TListener::Stop() {
    bool was = stop_.exchange(true);
    if (!was) {
        if (wakePipe_[1] >= 0) {
            char c = 1;
            [[maybe_unused]] auto n = write(wakePipe_[1], &c, 1);
        }
    }
    std::lock_guard<std::mutex> lk(mu_);
    cv_.notify_all();
}

void TListener::Worker() {
    // Requests of one kept connection served back to back on a thread before it goes through the
    // event loop (the other connections' turn).
    constexpr int kInlineRequests = 64;
    constexpr int kInlineWaitMs = 2;
    for (;;) {
        TJob job;
        {
            std::unique_lock<std::mutex> lk(mu_);
            cv_.wait(lk, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            std::unique_ptr<TConnection> conn = std::move(job.conn);
            TConnection::TNext step = std::move(job.next);
            if (!conn) {
                conn = std::make_unique<TConnection>(job.fd, opt_.readTimeoutMs);
                conn->SetDeadline(std::min(opt_.readTimeoutMs, opt_.headTimeoutMs));
                if (conn->MaybeStartTls(tls_)) step = handler_;
            }
            int served = 0;
            while (step) {
                step(*conn);
                step = conn->TakeNext();
                if (!conn->Healthy()) break;
                if (!step) {
                    // An exchange that ended on a connection its client may use again. A client
                    // with more to ask sends its next request as soon as it has dealt with the
                    // reply: a request that comes within kInlineWaitMs is served on this thread
                    // (no hand-off), else the connection waits in the event loop, holding no
                    // thread.
                    if (!conn->TakeKeep() || std::min(opt_.keepMs, opt_.readTimeoutMs) <= 0 || !conn->Flush()) break;
                    if (++served >= kInlineRequests || !conn->ReadableWithin(kInlineWaitMs)) {
                        Keep(std::move(conn));
                        break;
                    }
                    step = [this](TConnection& c) { BeginRequest(c); };
                    continue;
                }
                // The client's next bytes may be here already: the step goes on at once, and what it
                // has written leaves with its next reply or before it waits for a read. Otherwise
                // the reply goes out and the loop waits for the client.
                if (!conn->HasBuffered()) {
                    if (!conn->Flush()) break;
                    Park(std::move(conn), std::move(step));
                    break;
                }
            }
            if (conn) conn->Flush();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ztserver: connection failed: %s\n", e.what());
        }
        ERR_clear_error();
    }
}

static bool GenerateSelfSigned(const std::string& certPath, const std::string& keyPath, std::string& error) {
    TTlsIdentity id("ztserver", 3650);
    if (!id.Valid()) {
        error = "cannot generate a key";
        return false;
    }
    if (!id.WritePem(certPath, keyPath)) {
        error = "cannot write the self-signed certificate";
        return false;
    }
    return true;
}

SSL_CTX* MakeServerTlsContext(const std::string& certFile, const std::string& keyFile, const std::string& tlsDir,
                              std::string& error) {
    std::string cert = certFile, key = keyFile;
    if (cert.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(tlsDir, ec);
        cert = tlsDir + "/server.crt";
        key = tlsDir + "/server.key";
        if (!std::filesystem::exists(cert) || !std::filesystem::exists(key)) {
            if (!GenerateSelfSigned(cert, key, error)) return nullptr;
        }
    } else if (key.empty()) {
        key = cert;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        error = "cannot create a TLS context";
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        error = "cannot load the certificate " + cert + " and key " + key;
        SSL_CTX_free(ctx);
        return nullptr;
    }
    // A batch opens a connection per file: a client that kept the session skips the full handshake.
    AllowSessionResumption(ctx);
    return ctx;
}

}  // namespace zt::srv
