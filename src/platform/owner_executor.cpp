#include "platform/owner_executor.h"

#include <chrono>
#include <memory>

namespace zt {

namespace {

// The meeting point of one SendToOwner: the worker waits on it, the owner's closure reports on it.
struct TSendState {
    enum Phase { Queued, Running, Done, Dropped };
    std::mutex Lock;
    std::condition_variable_any Changed;
    Phase Now = Queued;
};

// Releases the waiting worker when the closure is destroyed without having run (the executor
// dropped it at shutdown).
struct TSendTicket {
    std::shared_ptr<TSendState> State;
    std::function<void()> Work;
    ~TSendTicket() {
        if (!State) return;
        std::lock_guard<std::mutex> l(State->Lock);
        if (State->Now == TSendState::Queued) State->Now = TSendState::Dropped;
        State->Changed.notify_all();
    }
};

}  // namespace

bool SendToOwner(OwnerExecutor& owner, std::function<void()> work, std::stop_token stop) {
    auto state = std::make_shared<TSendState>();
    auto ticket = std::make_shared<TSendTicket>();
    ticket->State = state;
    ticket->Work = std::move(work);
    owner.Post([ticket] {
        {
            std::lock_guard<std::mutex> l(ticket->State->Lock);
            if (ticket->State->Now != TSendState::Queued) return;  // the sender gave up
            ticket->State->Now = TSendState::Running;
        }
        if (ticket->Work) ticket->Work();
        std::lock_guard<std::mutex> l(ticket->State->Lock);
        ticket->State->Now = TSendState::Done;
        ticket->State->Changed.notify_all();
    });
    ticket.reset();  // from here the queue holds the only reference
    std::unique_lock<std::mutex> l(state->Lock);
    state->Changed.wait(l, stop, [&] { return state->Now == TSendState::Done || state->Now == TSendState::Dropped; });
    if (state->Now == TSendState::Queued) state->Now = TSendState::Dropped;  // stopped before the owner began
    // Stopped while the owner runs the work: the work goes on without this thread (it holds copies
    // only), so that work which stops or waits for this thread cannot deadlock with it.
    return state->Now == TSendState::Done;
}

namespace platform {

TQueueExecutor::~TQueueExecutor() { Shutdown(); }

void TQueueExecutor::Post(std::function<void()> work) {
    bool wake;
    {
        std::lock_guard<std::mutex> l(FLock);
        if (FShutDown) return;
        // A pump takes the whole queue: it needs waking only for the first item of a new batch.
        wake = FQueue.empty();
        FQueue.push_back(std::move(work));
    }
    if (wake) FWake.notify_all();
}

int TQueueExecutor::Pump(int timeoutMs) {
    std::deque<std::function<void()>> batch;
    {
        std::unique_lock<std::mutex> l(FLock);
        FWake.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return !FQueue.empty() || FShutDown; });
        batch.swap(FQueue);
    }
    int n = 0;
    for (auto& work : batch) {
        if (work) work();
        work = nullptr;  // a send ticket releases its sender here, not at the end of the batch
        ++n;
    }
    return n;
}

void TQueueExecutor::Shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> l(FLock);
        FShutDown = true;
        dropped.swap(FQueue);
    }
    FWake.notify_all();
    // dropped is destroyed here, outside the lock: waiting senders are released.
}

bool TQueueExecutor::IsShutDown() const {
    std::lock_guard<std::mutex> l(FLock);
    return FShutDown;
}

}  // namespace platform
}  // namespace zt
