// The owner executor: how work reaches the thread that owns an object (the UI thread for windows,
// the pumping thread without a display). Workers report through it with closures that carry copied
// values; nothing a worker posts ever runs on the worker's own thread.
//
//   Post(work)          queues work for the owner's thread and returns at once.
//   SendToOwner(...)    a worker's wait for the owner: queues work and waits until it has run,
//                       unless the worker's stop is requested first (the work is then dropped if
//                       the owner has not begun it, and finishes without the worker if it has).
//                       Never call it on the owner's thread.
//
// On Qt the executor is a queued call to a QObject (uikit/ui/qt_executor.h); without a display it is
// TQueueExecutor below, pumped by its owner.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

namespace zt {

class OwnerExecutor {
public:
    virtual ~OwnerExecutor() = default;
    // Safe from any thread. Work posted after the executor shut down is dropped.
    virtual void Post(std::function<void()> work) = 0;
};

// True when work ran on the owner's thread; false when stop was requested before it had run (or the
// executor dropped it). work must hold copies, not the caller: it may outlive the wait.
bool SendToOwner(OwnerExecutor& owner, std::function<void()> work, std::stop_token stop);

namespace platform {

// The executor without a display: one queue that the owning thread pumps.
class TQueueExecutor : public OwnerExecutor {
public:
    ~TQueueExecutor() override;
    void Post(std::function<void()> work) override;
    // Runs the queued work on the calling thread, in order, waiting up to timeoutMs for the first
    // item. Work posted while pumping runs in a later call. Returns how many ran.
    int Pump(int timeoutMs = 0);
    // Drops the queued work (a worker waiting in SendToOwner is released) and every later post.
    void Shutdown();
    bool IsShutDown() const;

private:
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FQueue;
    bool FShutDown = false;
};

}  // namespace platform
}  // namespace zt
