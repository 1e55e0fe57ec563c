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
    for (auto& s : FKept) s.conn->Close();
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
    // While kept connections serve the files, connections opened ahead would only wait unused.
    const bool keptServe = FKeptTaken && now - FKeptTakeMs < kPoolIdleMs;
    return !FStop && FAsked && !keptServe && now - FLastTakeMs < kPoolIdleMs && now >= FBackoffUntilMs &&
           static_cast<int>(FIdle.size()) + FOpening < FTarget;
}

std::unique_ptr<TTcpConnection> TConnectionPool::Take(bool* kept) {
    std::unique_ptr<TTcpConnection> out;
    if (kept) *kept = false;
    bool refill = false;
    {
        std::lock_guard<std::mutex> l(FLock);
        const uint64_t now = NowMs();
        FAsked = true;
        FLastTakeMs = now;
        while (!FKept.empty() && !out) {
            TSpare s = std::move(FKept.back());
            FKept.pop_back();
            if (now - s.openedMs >= kPoolIdleMs) {
                s.conn->Close();
                continue;
            }
            if (PeerGone(*s.conn)) {
                // This server closes its connections after an exchange: keeping them is no use.
                s.conn->Close();
                StopKeepingLocked();
                break;
            }
            out = std::move(s.conn);
            if (kept) *kept = true;
            ++FTaken;
            FKeptTaken = true;
            FKeptTakeMs = now;
        }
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
        refill = Wanted(now);
    }
    // The opener threads are woken only for work: a take that leaves enough spares (or none wanted)
    // costs no thread switch.
    if (refill) FCv.notify_one();
    return out;
}

void TConnectionPool::Keep(std::unique_ptr<TTcpConnection> conn) {
    if (!conn) return;
    std::lock_guard<std::mutex> l(FLock);
    const uint64_t now = NowMs();
    while (!FKept.empty() &&
           (now - FKept.front().openedMs >= kPoolIdleMs || static_cast<int>(FKept.size()) >= kPoolMaxSpares)) {
        FKept.front().conn->Close();
        FKept.pop_front();
    }
    if (FStop || FKeepOff || !conn->Connected()) {
        conn->Close();
        return;
    }
    FKept.push_back({std::move(conn), now});
}

void TConnectionPool::StopKeepingLocked() {
    FKeepOff = true;
    FKeptTaken = false;  // spares are opened again at once
    for (auto& k : FKept) k.conn->Close();
    FKept.clear();
}

void TConnectionPool::StopKeeping() {
    bool refill = false;
    {
        std::lock_guard<std::mutex> l(FLock);
        StopKeepingLocked();
        refill = Wanted(NowMs());
    }
    if (refill) FCv.notify_one();
}

bool TConnectionPool::Keeping() const {
    std::lock_guard<std::mutex> l(FLock);
    return !FKeepOff;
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
    while (!FKept.empty() && now - FKept.front().openedMs >= kPoolIdleMs) {
        FKept.front().conn->Close();
        FKept.pop_front();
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
