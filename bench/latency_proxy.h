// A TCP proxy on loopback that makes a link look far away: every byte waits half a round trip in
// each direction, optionally behind a bandwidth cap that all connections share, and a new connection's first bytes wait until a
// connect handshake over that link would have ended (one round trip after the connection came in),
// so that a client pays for every connection it opens, as it would across a network, and a
// connection opened ahead of need pays nothing more once that time has passed.
//
// One thread runs every connection through poll(); bytes are forwarded in the order they came, a
// half-close is passed on after the bytes before it, and a connection whose peer fails is closed on
// both sides.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listen.h"

namespace zt::bench {

class TLatencyProxy {
public:
    // Forwards connections to 127.0.0.1:targetPort with rttMs of round trip; bytesPerSecond > 0
    // caps each direction of the link, shared by all connections.
    TLatencyProxy(int targetPort, int rttMs, int64_t bytesPerSecond = 0)
        : FTarget(targetPort), FHalf(std::chrono::microseconds(rttMs * 500)), FRtt(std::chrono::milliseconds(rttMs)),
          FRate(bytesPerSecond) {
        FListen = ListenOnLoopback(FPort);
        fcntl(FListen, F_SETFL, fcntl(FListen, F_GETFL) | O_NONBLOCK);
        if (pipe(FWake) != 0) throw std::runtime_error("pipe");
        FThread = std::thread([this] { Loop(); });
    }
    ~TLatencyProxy() {
        FStop = true;
        char c = 1;
        [[maybe_unused]] auto n = write(FWake[1], &c, 1);
        FThread.join();
        for (auto& p : FPairs) p.CloseBoth();
        close(FListen);
        close(FWake[0]);
        close(FWake[1]);
    }
    TLatencyProxy(const TLatencyProxy&) = delete;
    TLatencyProxy& operator=(const TLatencyProxy&) = delete;

    int Port() const { return FPort; }
    // Connections taken so far.
    int64_t Accepted() const { return FAccepted.load(); }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kQueueCap = 4 << 20;  // bytes held per direction before reading stops
    static constexpr size_t kChunk = 65536;

    struct TChunk {
        Clock::time_point due;
        std::string bytes;
        size_t sent = 0;
        bool eof = false;  // a half-close to pass on, no bytes
    };
    struct TWay {
        int from = -1, to = -1;
        std::deque<TChunk> queue;
        size_t held = 0;
        bool readDone = false;   // the sender half-closed (or failed)
        bool writeDone = false;  // the half-close was passed on
    };
    struct TPair {
        int client = -1, server = -1;
        bool connecting = true;
        bool dead = false;
        Clock::time_point opened;
        TWay up, down;  // client to server, server to client
        void CloseBoth() {
            if (client >= 0) close(client);
            if (server >= 0) close(server);
            client = server = -1;
        }
    };

    void Accept() {
        for (;;) {
            int c = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) return;
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(FTarget));
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
                close(s);
                close(c);
                continue;
            }
            ++FAccepted;
            TPair& p = FPairs.emplace_back();
            p.client = c;
            p.server = s;
            p.opened = Clock::now();
            p.up.from = c;
            p.up.to = s;
            p.down.from = s;
            p.down.to = c;
        }
    }

    // Reads what the sender has and queues it for its time on the link.
    void Read(TPair& p, TWay& w, bool upward) {
        while (!w.readDone && w.held < kQueueCap) {
            char buf[kChunk];
            const ssize_t n = recv(w.from, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            auto now = Clock::now();
            // Bytes sent before the connect handshake would have ended wait for it.
            auto start = upward ? std::max(now, p.opened + FRtt) : now;
            TChunk ch;
            if (n <= 0) {
                w.readDone = true;
                ch.eof = true;
            } else {
                ch.bytes.assign(buf, static_cast<size_t>(n));
                w.held += static_cast<size_t>(n);
                if (FRate > 0) {
                    auto busy = std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(n) / static_cast<double>(FRate)));
                    // The bytes go onto the link when it is free and occupy it while they are sent.
                    Clock::time_point& linkFree = upward ? FUpFree : FDownFree;
                    start = std::max(start, linkFree) + busy;
                    linkFree = start;
                }
            }
            auto due = start + FHalf;
            if (!w.queue.empty()) due = std::max(due, w.queue.back().due);  // bytes keep their order
            ch.due = due;
            w.queue.push_back(std::move(ch));
            if (n <= 0) {
                if (n < 0) p.dead = true;  // a failed sender: the pair closes
                return;
            }
        }
    }

    // Delivers the chunks whose time has come; false when the receiver failed.
    bool Write(TPair& p, TWay& w, Clock::time_point now) {
        while (!w.queue.empty() && w.queue.front().due <= now && !p.connecting) {
            TChunk& ch = w.queue.front();
            if (ch.eof) {
                shutdown(w.to, SHUT_WR);
                w.writeDone = true;
                w.queue.pop_front();
                continue;
            }
            const ssize_t n = send(w.to, ch.bytes.data() + ch.sent, ch.bytes.size() - ch.sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            ch.sent += static_cast<size_t>(n);
            if (ch.sent == ch.bytes.size()) {
                w.held -= ch.bytes.size();
                w.queue.pop_front();
            }
        }
        return true;
    }

    static bool Blocked(const TWay& w, Clock::time_point now) { return !w.queue.empty() && w.queue.front().due <= now; }

    void Loop() {
        std::vector<pollfd> fds;
        std::vector<TPair*> owners;
        while (!FStop) {
            auto now = Clock::now();
            // Deliver what is due, then drop the pairs that are finished or failed.
            for (auto it = FPairs.begin(); it != FPairs.end();) {
                TPair& p = *it;
                if (!p.dead && !Write(p, p.up, now)) p.dead = true;
                if (!p.dead && !Write(p, p.down, now)) p.dead = true;
                const bool done = p.up.writeDone && p.down.writeDone;
                if (p.dead || done) {
                    p.CloseBoth();
                    it = FPairs.erase(it);
                } else {
                    ++it;
                }
            }
            fds.clear();
            owners.clear();
            fds.push_back({FListen, POLLIN, 0});
            fds.push_back({FWake[0], POLLIN, 0});
            owners.push_back(nullptr);
            owners.push_back(nullptr);
            auto next = now + std::chrono::seconds(1);
            for (auto& p : FPairs) {
                short ce = 0, se = 0;
                if (!p.up.readDone && p.up.held < kQueueCap) ce |= POLLIN;
                if (!p.down.readDone && p.down.held < kQueueCap) se |= POLLIN;
                if (p.connecting) se |= POLLOUT;
                if (Blocked(p.up, now)) se |= POLLOUT;
                if (Blocked(p.down, now)) ce |= POLLOUT;
                fds.push_back({p.client, ce, 0});
                fds.push_back({p.server, se, 0});
                owners.push_back(&p);
                owners.push_back(&p);
                for (TWay* w : {&p.up, &p.down})
                    if (!w->queue.empty() && w->queue.front().due > now) next = std::min(next, w->queue.front().due);
            }
            auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now);
            timespec ts{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
            if (ppoll(fds.data(), fds.size(), &ts, nullptr) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (fds[0].revents & POLLIN) Accept();
            for (size_t i = 2; i < fds.size(); i += 2) {
                TPair& p = *owners[i];
                const short cr = fds[i].revents, sr = fds[i + 1].revents;
                if (p.connecting && sr) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    getsockopt(p.server, SOL_SOCKET, SO_ERROR, &err, &len);
                    if (err != 0) {
                        p.dead = true;
                        continue;
                    }
                    p.connecting = false;
                }
                if (cr & (POLLIN | POLLHUP | POLLERR)) Read(p, p.up, true);
                if (sr & (POLLIN | POLLHUP | POLLERR)) Read(p, p.down, false);
            }
        }
    }

    int FTarget;
    Clock::duration FHalf, FRtt;
    int64_t FRate;
    int FListen = -1;
    int FPort = 0;
    int FWake[2] = {-1, -1};
    std::atomic<bool> FStop{false};
    std::atomic<int64_t> FAccepted{0};
    std::list<TPair> FPairs;
    Clock::time_point FUpFree{}, FDownFree{};  // when each direction of the link is free again
    std::thread FThread;
};

}  // namespace zt::bench
