/*
 * Runs one piece of work at a time on a thread of its own and hands the result to the owner's
 * thread through the owner executor. Start cancels any earlier job first. The cancel flag lives in
 * a shared TState rather than in the job, so a thread left running after Abandon still finds it.
 */
#include "preview/view_job.h"

namespace zt {

void TViewJob::Start(TWork work, TEnd onEnd) {
    Cancel();
    auto state = std::make_shared<TState>();
    state->Running = true;
    FState = state;
    FStarted = std::chrono::steady_clock::now();
    OwnerExecutor* owner = &FOwner;
    FThread = std::thread([state, owner, work = std::move(work), onEnd = std::move(onEnd)]() mutable {
        TViewResult result;
        try {
            // Exceptions become a failed result, so the thread never ends by throwing and the
            // report always carries a TViewResult.
            result = work(state->Cancel);
        } catch (const std::exception& e) {
            result.Ok = false;
            result.Error = e.what();
        } catch (...) {
            result.Ok = false;
            result.Error = "unexpected failure";
        }
        std::lock_guard<std::mutex> l(state->Lock);
        if (state->Cancel.load()) return;  // abandoned: the owner may be gone
        owner->Post([state, onEnd = std::move(onEnd), result = std::move(result)] {
            // Checked again on the owner's thread, so a Cancel raised after the post but before
            // this runs still drops the report.
            if (state->Cancel.load()) return;
            state->Running = false;
            onEnd(result);
        });
    });
}

void TViewJob::Cancel() {
    if (FState) {
        FState->Cancel = true;
        FState->Running = false;
    }
    if (FThread.joinable()) FThread.join();
}

// Unlike Cancel, this takes the lock, so it waits out a post already under way; that report is
// then dropped by the check on the owner's thread.
void TViewJob::Abandon() {
    if (FState) {
        std::lock_guard<std::mutex> l(FState->Lock);
        FState->Cancel = true;
        FState->Running = false;
    }
    if (FThread.joinable()) FThread.detach();
}

int64_t TViewJob::ElapsedMs() const {
    if (!FState) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStarted).count();
}

}  // namespace zt
