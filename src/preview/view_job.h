// The job of a preview window: turns a downloaded document into what the window shows (a PDF, an
// opened help file, decoded text, pictures) on a thread of its own, and reports its end on the
// owner's thread through the owner executor. Cancel, a new Start or destruction raise the cancel
// flag, wait for the thread and drop its report.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/owner_executor.h"

namespace zt {

struct TViewResult {
    bool Ok = false;
    std::string Path;            // a file the work wrote (a PDF), when it writes one
    std::string Error;           // why it failed
    std::shared_ptr<void> Data;  // what the work built in memory, handed to the owner
};

class TViewJob {
public:
    using TWork = std::function<TViewResult(const std::atomic<bool>& cancel)>;
    using TEnd = std::function<void(const TViewResult&)>;

    explicit TViewJob(OwnerExecutor& owner) : FOwner(owner) {}
    ~TViewJob() { Cancel(); }
    TViewJob(const TViewJob&) = delete;
    TViewJob& operator=(const TViewJob&) = delete;

    // Runs work off the owner's thread; onEnd runs on the owner's thread unless cancelled first.
    void Start(TWork work, TEnd onEnd);
    // Stops waiting for the work: the flag is raised, the thread joined, no report follows.
    void Cancel();
    // Stops waiting for the work without joining its thread: for work that cannot be broken off
    // (one request to a server) and holds only copies, never its owner. The thread ends on its own
    // and touches neither the owner nor its executor again; no report follows.
    void Abandon();
    bool Running() const { return FState && FState->Running.load(); }
    // Milliseconds since Start (0 when nothing ran).
    int64_t ElapsedMs() const;

private:
    struct TState {
        std::atomic<bool> Cancel{false};
        std::atomic<bool> Running{false};
        std::mutex Lock;  // held while the thread posts its report, so that Abandon waits for that
    };
    OwnerExecutor& FOwner;
    std::shared_ptr<TState> FState;
    std::thread FThread;
    std::chrono::steady_clock::time_point FStarted{};
};

}  // namespace zt
