#include "protocol/connection_pool.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "platform/system_clock.h"

namespace zt {

namespace {

constexpr uint64_t kFailPauseMs = 250;  // after a failed pre-open, the next waits this long
constexpr auto kJanitorStep = std::chrono::milliseconds(250);

// True when the server has closed (or reset) a connection that has not been used yet. Bytes waiting
// on it are no sign: a TLS server may send session tickets after its handshake.
bool PeerGone(const TTcpConnection& c) {
    if (!c.Connected()) return true;
    pollfd p{c.Fd(), POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

TConnectionPool::TConnectionPool(TOpener open, Clock* clock)
    : FOpen(std::move(open)), FClock(clock ? clock : &platform::SystemClock()) {}

TConnectionPool::~TConnectionPool() {
    {
        std::lock_guard<std::mutex> l(FLock);
        FStop = true;
    }
    FCv.notify_all();
    for (auto& t : FThreads) t.join();
    for (auto& s : FIdle) s.conn->Close();
}

uint64_t TConnectionPool::NowMs() const { return FClock->TickMs(); }

void TConnectionPool::SetSpares(int n) {
    n = std::clamp(n, 0, kPoolMaxSpares);
    std::lock_guard<std::mutex> l(FLock);
    FTarget = n;
    while (static_cast<int>(FIdle.size()) > n) {
        FIdle.back().conn->Close();
        FIdle.pop_back();
    }
    // One opener thread per spare kept: connects of a far server then overlap.
    while (static_cast<int>(FThreads.size()) < n) FThreads.emplace_back([this] { OpenerLoop(); });
    FCv.notify_all();
}

int TConnectionPool::Spares() const {
    std::lock_guard<std::mutex> l(FLock);
    return FTarget;
}

bool TConnectionPool::Wanted(uint64_t now) const {
    return !FStop && FAsked && now - FLastTakeMs < kPoolIdleMs && now >= FBackoffUntilMs &&
           static_cast<int>(FIdle.size()) + FOpening < FTarget;
}

std::unique_ptr<TTcpConnection> TConnectionPool::Take() {
    std::unique_ptr<TTcpConnection> out;
    {
        std::lock_guard<std::mutex> l(FLock);
        const uint64_t now = NowMs();
        FAsked = true;
        FLastTakeMs = now;
        while (!FIdle.empty() && !out) {
            TSpare s = std::move(FIdle.front());
            FIdle.pop_front();
            if (now - s.openedMs >= kPoolIdleMs || PeerGone(*s.conn)) {
                s.conn->Close();
                continue;
            }
            out = std::move(s.conn);
            ++FTaken;
        }
    }
    FCv.notify_one();
    return out;
}

int TConnectionPool::CloseIdle() {
    std::lock_guard<std::mutex> l(FLock);
    const uint64_t now = NowMs();
    int closed = 0;
    // Oldest first: the spares past their time are at the front.
    while (!FIdle.empty() && now - FIdle.front().openedMs >= kPoolIdleMs) {
        FIdle.front().conn->Close();
        FIdle.pop_front();
        ++closed;
    }
    return closed;
}

int TConnectionPool::IdleCount() const {
    std::lock_guard<std::mutex> l(FLock);
    return static_cast<int>(FIdle.size());
}

int64_t TConnectionPool::TakenCount() const {
    std::lock_guard<std::mutex> l(FLock);
    return FTaken;
}

int64_t TConnectionPool::FailedCount() const {
    std::lock_guard<std::mutex> l(FLock);
    return FFailed;
}

void TConnectionPool::OpenerLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> l(FLock);
            FCv.wait_for(l, kJanitorStep, [&] { return FStop || Wanted(NowMs()); });
            if (FStop) return;
            const uint64_t now = NowMs();
            if (!Wanted(now)) {
                l.unlock();
                CloseIdle();
                continue;
            }
            ++FOpening;
        }
        std::unique_ptr<TTcpConnection> conn;
        try {
            conn = FOpen();
        } catch (const std::exception&) {
            conn.reset();
        }
        bool failed = false;
        {
            std::lock_guard<std::mutex> l(FLock);
            --FOpening;
            if (conn && conn->Connected()) {
                if (FStop || static_cast<int>(FIdle.size()) >= FTarget) conn->Close();
                else FIdle.push_back({std::move(conn), NowMs()});
            } else {
                failed = true;
                ++FFailed;
                FBackoffUntilMs = NowMs() + kFailPauseMs;
            }
        }
        if (failed && OnOpenFailed) OnOpenFailed();
    }
}

}  // namespace zt
