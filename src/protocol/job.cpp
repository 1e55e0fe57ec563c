/*
 * Runs a job's work function on a thread of its own and carries its progress, questions and end
 * back to the owner's thread. TJob::Start makes a fresh TJobState that is shared by the thread, by
 * the TJobControl given to the work and by every lambda posted to the owner. The control updates
 * Now under the state's lock and posts coalesced Deliver calls, questions go through OnOwner, and
 * the thread's last post calls Finish. Setting state->Job to null cuts a run off from its job, so
 * lambdas still queued find no job and do nothing.
 */
#include "protocol/job.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "common/language.h"

namespace zt {

namespace {

// Progress reaches the owner at most this often, unless a file or phase changed.
constexpr auto kProgressEvery = std::chrono::milliseconds(40);

std::mutex gWatcherLock;
std::function<void(const std::string&)> gWatcher;

// Copied under the lock and called outside it, so a watcher that calls SetWorkWatcher does not
// deadlock, and replacing the watcher does not race a call in progress.
void WorkStarts(const std::string& name) {
    std::function<void(const std::string&)> watcher;
    {
        std::lock_guard<std::mutex> l(gWatcherLock);
        watcher = gWatcher;
    }
    if (watcher) watcher(name);
}

double SecondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- TRateMeter

void TRateMeter::Sample(double now, int64_t bytes) {
    // The first sample only sets the base; no rate exists until a later sample at least Step
    // seconds on.
    if (!FStarted) {
        FStarted = true;
        FLastTime = now;
        FLastBytes = bytes;
        return;
    }
    const double dt = now - FLastTime;
    if (dt < Step) return;
    const double instant = static_cast<double>(bytes - FLastBytes) / dt;
    // Exponential smoothing: a rate of 1000 B/s and an instant rate of 2000 B/s give 0.7*1000 +
    // 0.3*2000 = 1300 B/s. A rate of zero or less takes the instant value outright.
    FRate = FRate <= 0 ? instant : 0.7 * FRate + 0.3 * instant;
    // A falling byte count gives a negative instant rate; the rate is floored at 0, so the next
    // sample takes its instant value afresh.
    if (FRate < 0) FRate = 0;
    FLastTime = now;
    FLastBytes = bytes;
}

double TRateMeter::SecondsLeft(int64_t remaining) const {
    if (FRate <= 0 || remaining < 0) return -1;
    return static_cast<double>(remaining) / FRate;
}

std::string JobRateText(const TJobProgress& p, int language) {
    if (p.Rate <= 0) return std::string();
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double v = p.Rate;
    int u = 0;
    while (v >= 1024 && u < 4) v /= 1024, ++u;
    char rate[48];
    std::snprintf(rate, sizeof rate, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
    const bool cn = language == HSL_CN;
    std::string text = std::string(rate) + (cn ? "/秒" : "/s");
    if (p.SecondsLeft < 0) return text;
    const long long s = std::llround(p.SecondsLeft);
    char left[48];
    // s = 3725 gives 1:02:05; below an hour, s = 42 gives 0:42.
    if (s >= 3600) std::snprintf(left, sizeof left, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(left, sizeof left, "%lld:%02lld", s / 60, s % 60);
    return text + (cn ? "，剩余 " + std::string(left) : ", " + std::string(left) + " left");
}

// ---- the state a job's thread and its owner share

struct TJobState {
    explicit TJobState(OwnerExecutor& owner) : Owner(owner) {}
    OwnerExecutor& Owner;
    std::stop_source Stop;
    TJob* Job = nullptr;  // read and written on the owner's thread only

    std::mutex Lock;  // guards what follows
    TJobProgress Now;
    int64_t FinishedBytes = 0;  // bytes of the files ended so far
    TRateMeter Meter;
    // True while a Deliver is queued; Changed then only refreshes Now, and Deliver clears the flag
    // as it copies Now.
    bool PostPending = false;
    std::chrono::steady_clock::time_point LastPost{};

    // Held while the thread hands something to the owner, so that Abandon waits for that; once
    // abandoned the owner (and its executor) may be gone and nothing reaches it.
    std::mutex OwnerLock;
    bool Abandoned = false;
    // Posts to the owner unless abandoned.
    void ToOwner(std::function<void()> work) {
        std::lock_guard<std::mutex> l(OwnerLock);
        if (!Abandoned) Owner.Post(std::move(work));
    }
};

// ---- TJobControl

TJobControl::TJobControl(std::shared_ptr<TJobState> state)
    : FState(std::move(state)), FTransfer(std::make_unique<TTransferProgress>()) {
    // Both callbacks report (all, done), which FileBytes takes in the reverse order, as (done,
    // size).
    FTransfer->OnBlock = [this](int64_t all, int64_t done) { FileBytes(done, all); };
    FTransfer->OnEnd = [this](int64_t all, int64_t done) { FileBytes(done, all); };
    TTransferProgress* transfer = FTransfer.get();
    // The callback runs on the thread that requests stop (Cancel on the owner's) and breaks the
    // transfer after its current block. Being declared after FTransfer, it is destroyed first, so
    // it never reaches a destroyed transfer.
    FBreakOnCancel = std::make_unique<std::stop_callback<std::function<void()>>>(
        FState->Stop.get_token(), std::function<void()>([transfer] { transfer->Cancel(); }));
}

TJobControl::~TJobControl() = default;

std::stop_token TJobControl::Stop() const { return FState->Stop.get_token(); }

void TJobControl::SetPhase(const std::string& phase) {
    {
        std::lock_guard<std::mutex> l(FState->Lock);
        FState->Now.Phase = phase;
    }
    Changed(true);
}

void TJobControl::SetTotals(int64_t files, int64_t bytes) {
    {
        std::lock_guard<std::mutex> l(FState->Lock);
        FState->Now.FilesTotal = files;
        FState->Now.BytesTotal = bytes;
    }
    Changed(true);
}

void TJobControl::StartFile(const std::string& name, int64_t size) {
    {
        std::lock_guard<std::mutex> l(FState->Lock);
        FState->Now.Current = name;
        FState->Now.CurrentSize = size;
        FState->Now.CurrentDone = 0;
    }
    Changed(true);
}

void TJobControl::FileBytes(int64_t done, int64_t size) {
    {
        std::lock_guard<std::mutex> l(FState->Lock);
        FState->Now.CurrentDone = done;
        // A size of 0 or less keeps the size given to StartFile.
        if (size > 0) FState->Now.CurrentSize = size;
    }
    Changed(false);
}

void TJobControl::EndFile() {
    {
        std::lock_guard<std::mutex> l(FState->Lock);
        // The ended file's bytes move into FinishedBytes, so BytesDone does not drop when the next
        // file starts at 0.
        FState->FinishedBytes += FState->Now.CurrentDone;
        FState->Now.CurrentDone = 0;
        FState->Now.CurrentSize = 0;
        ++FState->Now.FilesDone;
    }
    Changed(true);
}

void TJobControl::Changed(bool now) {
    // Copied so that the lambda posted below keeps the state alive after this control is gone.
    std::shared_ptr<TJobState> state = FState;
    {
        std::lock_guard<std::mutex> l(state->Lock);
        TJobProgress& p = state->Now;
        p.BytesDone = state->FinishedBytes + p.CurrentDone;
        state->Meter.Sample(SecondsNow(), p.BytesDone);
        p.Rate = state->Meter.Rate();
        // Taken from the job's total when known, else from the current file; -1 makes SecondsLeft
        // -1.
        const int64_t remaining = p.BytesTotal > 0    ? p.BytesTotal - p.BytesDone
                                  : p.CurrentSize > 0 ? p.CurrentSize - p.CurrentDone
                                                      : -1;
        p.SecondsLeft = state->Meter.SecondsLeft(remaining);
        if (state->PostPending) return;  // the queued update reads these values when it runs
        const auto t = std::chrono::steady_clock::now();
        // A forced update (file or phase change) skips the 40 ms throttle, but not a queued post,
        // which reads the refreshed values anyway.
        if (!now && t - state->LastPost < kProgressEvery) return;
        state->PostPending = true;
        state->LastPost = t;
    }
    state->ToOwner([state] {
        if (TJob* job = state->Job) job->Deliver();
    });
}

void TJobControl::Post(std::function<void()> work) {
    std::shared_ptr<TJobState> state = FState;
    state->ToOwner([state, work = std::move(work)] {
        if (state->Job && work) work();
    });
}

bool TJobControl::OnOwner(std::function<void()> work) {
    if (Cancelled()) return false;
    std::shared_ptr<TJobState> state = FState;
    std::lock_guard<std::mutex> l(state->OwnerLock);  // Abandon raises the stop flag first: this wait ends
    if (state->Abandoned) return false;
    return SendToOwner(
        state->Owner,
        [state, work = std::move(work)] {
            if (state->Job && work) work();
        },
        Stop());
}

// ---- TJobPrompter, TJobShellOpener

void TJobPrompter::Info(const std::string& caption, const std::string& text) {
    Prompter* target = FTarget;
    FJob.OnOwner([target, caption, text] { target->Info(caption, text); });
}

void TJobPrompter::Error(const std::string& caption, const std::string& text) {
    Prompter* target = FTarget;
    FJob.OnOwner([target, caption, text] { target->Error(caption, text); });
}

bool TJobPrompter::YesNo(const std::string& caption, const std::string& text) {
    Prompter* target = FTarget;
    return FJob.Ask<bool>([target, caption, text] { return target->YesNo(caption, text); }, false);
}

Prompter::Answer TJobPrompter::Ask(const std::string& caption, const std::string& text,
                                   const std::vector<Answer>& buttons) {
    Prompter* target = FTarget;
    return FJob.Ask<Answer>([target, caption, text, buttons] { return target->Ask(caption, text, buttons); },
                            Answer::Cancel);
}

bool TJobShellOpener::Open(const std::string& pathOrUrl) {
    ShellOpener* target = FTarget;
    // Shared: after a Cancel the question may still run on the owner while this has returned.
    auto refusal = std::make_shared<std::string>();
    const bool opened = FJob.Ask<bool>(
        [target, pathOrUrl, refusal] {
            const bool ok = target->Open(pathOrUrl);
            *refusal = target->LastRefusal();
            return ok;
        },
        false);
    // After a cancel, refusal keeps whatever it held: empty unless the target had already run.
    FRefusal = opened ? std::string() : *refusal;
    return opened;
}

// ---- TJob

TJob::TJob(OwnerExecutor& owner) : FOwner(owner) {}

void TJob::SetWorkWatcher(std::function<void(const std::string& name)> watcher) {
    std::lock_guard<std::mutex> l(gWatcherLock);
    gWatcher = std::move(watcher);
}

TJob::~TJob() {
    if (FState) {
        // Cleared before stopping and joining, so the thread's final Finish post, if the owner
        // runs it later, finds no job.
        FState->Job = nullptr;  // reports still queued find no job
        FState->Stop.request_stop();
    }
    Join();
}

void TJob::Abandon() {
    if (!FState) return;
    FState->Stop.request_stop();
    {
        std::lock_guard<std::mutex> l(FState->OwnerLock);
        // From here on, ToOwner and OnOwner post nothing, so the detached thread never reaches the
        // executor again.
        FState->Abandoned = true;
    }
    FState->Job = nullptr;
    FRunning = false;
    // The thread holds its own shared_ptr to the state, so the state lives until the thread ends.
    if (FThread.joinable()) FThread.detach();
}

void TJob::Join() {
    if (FThread.joinable()) FThread.join();
}

bool TJob::CancelRequested() const { return FState && FState->Stop.stop_requested(); }

void TJob::Cancel() {
    if (FState) FState->Stop.request_stop();
}

bool TJob::Start(TWork work) {
    if (FRunning) return false;
    Join();  // the last run's thread has posted its end and is leaving
    // The previous run's state is cut off, so its posts that are still queued are ignored.
    if (FState) FState->Job = nullptr;
    FState = std::make_shared<TJobState>(FOwner);
    FState->Job = this;
    FLast = TJobProgress();
    FRunning = true;
    std::shared_ptr<TJobState> state = FState;
    // Captures the state and a copy of Name, never this, so an abandoned thread needs nothing from
    // the TJob.
    FThread = std::jthread([state, name = Name, work = std::move(work)] {
        WorkStarts(name);
        TJobEnd end;
        {
            // Scoped so the control's stop callback and transfer are destroyed before the end is
            // posted.
            TJobControl control(state);
            try {
                end = work ? work(control) : TJobEnd{};
            } catch (const std::exception& e) {
                end = TJobEnd{JR_Crashed, e.what()};
            } catch (...) {
                end = TJobEnd{JR_Crashed, "unexpected exception"};
            }
        }
        state->ToOwner([state, end] {
            if (TJob* job = state->Job) job->Finish(end);
        });
    });
    return true;
}

void TJob::Deliver() {
    {
        std::lock_guard<std::mutex> l(FState->Lock);
        // Cleared together with the copy, so the next Changed posts again instead of counting on
        // this delivery.
        FState->PostPending = false;
        FLast = FState->Now;
    }
    if (OnProgress) OnProgress(FLast);
}

void TJob::Finish(const TJobEnd& end) {
    std::shared_ptr<TJobState> state = FState;
    {
        std::lock_guard<std::mutex> l(state->Lock);
        // A Deliver still queued is dropped once Job is cleared below, so this copy gives the
        // owner the last values before OnEnd.
        FLast = state->Now;
    }
    state->Job = nullptr;  // nothing of this run reaches the owner after its end
    FRunning = false;
    if (OnProgress) OnProgress(FLast);
    // The owner may destroy this job in OnEnd: nothing here touches it afterwards.
    if (auto onEnd = OnEnd) onEnd(end);
}

}  // namespace zt
