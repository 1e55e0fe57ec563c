// Connections opened ahead of need, for a caller that opens many short connections to one server in
// a row (a batch task: one connection per file). Over a link with a long round trip a connect costs
// one round trip (more with TLS); a connection that is already open when the next file starts saves
// it. The exchange on a connection stays what it is, byte for byte. A server may also take the next
// request on a connection whose exchange has ended (Keep): such a connection goes back to the pool
// and carries the next file instead of a new connect.
//
// The pool keeps up to a few spare connections open while they are being asked for: it refills only
// while the last request is less than kPoolIdleMs old, and closes a spare that has waited
// kPoolIdleMs unused (well inside any server's read timeout), so an idle task holds nothing open.
// A spare that the server has closed meanwhile is never handed out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/interfaces.h"
#include "protocol/transport.h"

namespace zt {

inline constexpr uint64_t kPoolIdleMs = 2000;  // an unused spare is closed after this long
inline constexpr int kPoolMaxSpares = 64;      // the most spares a pool is ever asked to keep

class TConnectionPool {
public:
    // Opens one new connection or throws (TTransferError for a refused, reset or timed-out connect).
    using TOpener = std::function<std::unique_ptr<TTcpConnection>()>;

    // clock: where "now" comes from (the system clock when null). Nothing is opened before the
    // first Take.
    explicit TConnectionPool(TOpener open, Clock* clock = nullptr);
    // Closes every spare; waits for connects in progress (each bounded by its connect timeout).
    ~TConnectionPool();
    TConnectionPool(const TConnectionPool&) = delete;
    TConnectionPool& operator=(const TConnectionPool&) = delete;

    // How many spares to keep open (0 to kPoolMaxSpares); 0 closes them and stops opening.
    void SetSpares(int n);
    int Spares() const;
    // A spare opened less than kPoolIdleMs ago whose server has not closed it, or null (the caller
    // then connects itself). Every call asks for the spares to be refilled. kept, when given, tells
    // whether the connection is a kept one (see Keep).
    std::unique_ptr<TTcpConnection> Take(bool* kept = nullptr);
    // Takes back a connection whose exchange has ended with its whole reply read, for a server that
    // takes the next request on the same connection. Take hands the most recently kept connection
    // out first (before the spares), while it is younger than kPoolIdleMs and still open; no spare
    // is opened while kept connections are being handed out. A server that has closed a kept
    // connection does not keep them: from then on Keep closes what it gets.
    void Keep(std::unique_ptr<TTcpConnection> conn);
    // Ends the keeping: the kept connections are closed and Keep closes what it gets from now on.
    // For a kept connection that failed before its answer began: the server carries one exchange
    // per connection (it closed it a moment later, or left the next request unanswered).
    void StopKeeping();
    // False once a kept connection was found closed by the server, or after StopKeeping.
    bool Keeping() const;
    // Closes the spares that have waited kPoolIdleMs or longer; returns how many. The pool calls it
    // by itself several times a second.
    int CloseIdle();
    // Spares open now.
    int IdleCount() const;
    // Connections handed out by Take, and pre-opens that failed.
    int64_t TakenCount() const;
    int64_t FailedCount() const;

    // Called (on a pool thread) when a pre-open failed: a refused or reset connection or a timeout
    // tells of a server or link under strain. Set before the first Take.
    std::function<void()> OnOpenFailed;

private:
    struct TSpare {
        std::unique_ptr<TTcpConnection> conn;
        uint64_t openedMs = 0;
    };
    void OpenerLoop();
    bool Wanted(uint64_t now) const;  // FLock held
    void StopKeepingLocked();
    uint64_t NowMs() const;

    TOpener FOpen;
    Clock* FClock;
    mutable std::mutex FLock;
    std::condition_variable FCv;
    std::deque<TSpare> FIdle;  // oldest first
    std::deque<TSpare> FKept;  // connections back from an exchange, oldest first
    bool FKeepOff = false;     // a kept connection failed: the server does not keep them
    bool FKeptTaken = false;   // a kept connection was handed out, last at FKeptTakeMs
    uint64_t FKeptTakeMs = 0;
    int FTarget = 0;
    int FOpening = 0;
    bool FStop = false;
    bool FAsked = false;  // Take was called at least once
    uint64_t FLastTakeMs = 0;
    uint64_t FBackoffUntilMs = 0;  // after a failed pre-open, no new one before this time
    int64_t FTaken = 0;
    int64_t FFailed = 0;
    std::vector<std::thread> FThreads;
};

}  // namespace zt
