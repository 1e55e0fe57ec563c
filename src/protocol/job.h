// A job: one operation that moves bytes, waits on the network or runs long (check-out, check-in,
// latest versions, batch download, edit transfers, uploads, the mail test). It runs on a thread of
// its own, never on its owner's thread (the UI thread for windows), and tells its owner two things,
// both delivered on the owner's thread through the owner executor:
//
//   OnProgress(TJobProgress)   the phase, files and bytes done and total, the current name, a
//                              smoothed rate and the time left; coalesced, so a fast transfer
//                              does not flood the owner;
//   OnEnd(TJobEnd)             once, last: the result code and its text.
//
// Cancel() stops the job within one block: the work function sees it on its stop token, and the
// transfer port (Transfer()) breaks the running transfer after its current block. Questions that
// the work must ask (overwrite? continue?) go to the owner's thread and wait there (Ask, Prompt());
// Cancel still ends that wait, and the question then counts as answered with its cancel value.
//
// How a window uses it:
//
//   FJob.OnProgress = [this](const TJobProgress& p) { bar->setValue(...); rate->setText(...); };
//   FJob.OnEnd = [this](const TJobEnd& e) { ... };
//   FJob.Start([model](TJobControl& job) { return model->Run(job); });   // returns at once
//   cancelButton -> FJob.Cancel();
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/interfaces.h"
#include "platform/owner_executor.h"
#include "protocol/transfer_progress.h"

namespace zt {

struct TJobProgress {
    std::string Phase;
    int64_t FilesDone = 0;
    int64_t FilesTotal = 0;  // 0: not known
    int64_t BytesDone = 0;   // every byte moved so far, the file in flight included
    int64_t BytesTotal = 0;  // 0: not known (then the time left is the current file's)
    std::string Current;     // the file (or item) in work
    int64_t CurrentDone = 0;
    int64_t CurrentSize = 0;
    double Rate = 0;          // bytes per second, smoothed
    double SecondsLeft = -1;  // -1: not known yet
};

// The result codes of a job's end that are not the operation's own.
enum : int {
    JR_Ok = 0,
    JR_Failed = -1,     // the operation failed (its text says why)
    JR_Cancelled = -2,  // Cancel stopped it
    JR_Crashed = -3,    // the work raised an exception (its text is the exception's)
};

struct TJobEnd {
    int Code = JR_Ok;
    std::string Text;
    bool Ok() const { return Code == JR_Ok; }
};

// The bytes-per-second rate of a transfer, smoothed over samples at least Step seconds apart, and
// the time left from it.
class TRateMeter {
public:
    static constexpr double Step = 0.25;
    // A sample: the running count of bytes at time now (seconds, any steady origin).
    void Sample(double now, int64_t bytes);
    double Rate() const { return FRate; }
    // Seconds for the remaining bytes at the current rate; -1 while there is no rate.
    double SecondsLeft(int64_t remaining) const;
    void Reset() { *this = TRateMeter(); }

private:
    bool FStarted = false;
    double FLastTime = 0;
    int64_t FLastBytes = 0;
    double FRate = 0;
};

// The rate and the time left as a window shows them beside its bar ("1.5 MB/s, 0:42 left");
// empty while there is no rate. language: HSL_CN Chinese, else English.
std::string JobRateText(const TJobProgress& progress, int language);

struct TJobState;

// What a job's work function is given, on the job's thread.
class TJobControl {
public:
    explicit TJobControl(std::shared_ptr<TJobState> state);
    ~TJobControl();
    TJobControl(const TJobControl&) = delete;
    TJobControl& operator=(const TJobControl&) = delete;

    std::stop_token Stop() const;
    bool Cancelled() const { return Stop().stop_requested(); }

    // ---- progress (each call may post a coalesced update to the owner)
    void SetPhase(const std::string& phase);
    void SetTotals(int64_t files, int64_t bytes);
    // A file (or item) starts: its name and size (0: not known yet).
    void StartFile(const std::string& name, int64_t size = 0);
    // The current file's bytes so far (and its size, when known only now).
    void FileBytes(int64_t done, int64_t size);
    // The current file is done (whether or not it succeeded): it counts as one file done.
    void EndFile();

    // The transfer port of the protocol's servers (TVcServer::SetProgress and kin): its blocks
    // feed FileBytes, and Cancel sets its break flag, so the transfer stops after its block.
    TTransferProgress& Transfer() { return *FTransfer; }

    // ---- the owner's thread
    // Queues work for the owner's thread, in order with the progress updates.
    void Post(std::function<void()> work);
    // Runs work on the owner's thread and waits for it; false when Cancel came first.
    bool OnOwner(std::function<void()> work);
    // A question on the owner's thread: its answer, or whenCancelled when Cancel came first.
    template <class T>
    T Ask(std::function<T()> question, T whenCancelled) {
        auto answer = std::make_shared<T>(whenCancelled);
        if (!OnOwner([answer, question = std::move(question)] { *answer = question(); })) return whenCancelled;
        return *answer;
    }

private:
    void Changed(bool now);
    std::shared_ptr<TJobState> FState;
    std::unique_ptr<TTransferProgress> FTransfer;
    std::unique_ptr<std::stop_callback<std::function<void()>>> FBreakOnCancel;
};

// Asks target on the owner's thread and waits for the answer; Cancel ends the wait (YesNo is then
// false, Ask is Cancel). target must outlive the job's owner.
class TJobPrompter : public Prompter {
public:
    TJobPrompter(TJobControl& job, Prompter& target) : FJob(job), FTarget(&target) {}
    void Info(const std::string& caption, const std::string& text) override;
    void Error(const std::string& caption, const std::string& text) override;
    bool YesNo(const std::string& caption, const std::string& text) override;
    Answer Ask(const std::string& caption, const std::string& text, const std::vector<Answer>& buttons) override;

private:
    TJobControl& FJob;
    Prompter* FTarget;
};

// Opens through target on the owner's thread (the desktop's handler is the UI's to call).
class TJobShellOpener : public ShellOpener {
public:
    TJobShellOpener(TJobControl& job, ShellOpener& target) : FJob(job), FTarget(&target) {}
    bool Open(const std::string& pathOrUrl) override;
    std::string LastRefusal() const override { return FRefusal; }

private:
    TJobControl& FJob;
    ShellOpener* FTarget;
    std::string FRefusal;  // the target's refusal of the last Open, read on the owner thread
};

class TJob {
public:
    using TWork = std::function<TJobEnd(TJobControl&)>;

    // owner: the thread that starts the job and gets its reports; it must outlive the job.
    explicit TJob(OwnerExecutor& owner);
    // Cancels a running job and waits for its thread (its work stops within one block; a question
    // it waits on is given up). Reports still queued are dropped.
    ~TJob();
    TJob(const TJob&) = delete;
    TJob& operator=(const TJob&) = delete;

    // What the job does ("check-out", "mail test"), for logs and for the watcher below.
    std::string Name;
    // Called on the owner's thread.
    std::function<void(const TJobProgress&)> OnProgress;
    std::function<void(const TJobEnd&)> OnEnd;

    // Starts work on the job's thread; false (nothing started) while a run has not ended.
    bool Start(TWork work);
    void Cancel();
    // Stops waiting for the work without joining its thread: for work that cannot be broken off
    // (a request waiting on a server) and holds only copies, never its owner. The stop flag is
    // raised, the thread ends on its own and reaches neither the owner nor its executor again; no
    // report follows.
    void Abandon();
    // Waits for the job's thread to end: only after Cancel, or for work that asks nothing of the
    // owner (the owner's thread is blocked meanwhile). Its end is still delivered.
    void Wait() { Join(); }
    // From Start until OnEnd has been delivered.
    bool Running() const { return FRunning; }
    bool CancelRequested() const;
    // The last progress delivered to the owner.
    const TJobProgress& Progress() const { return FLast; }

    // Called on each job's own thread as its work starts, with the job's name: how tests see where
    // work runs. Empty: nothing is called.
    static void SetWorkWatcher(std::function<void(const std::string& name)> watcher);

private:
    friend class TJobControl;
    void Deliver();
    void Finish(const TJobEnd& end);
    void Join();

    OwnerExecutor& FOwner;
    std::shared_ptr<TJobState> FState;
    std::jthread FThread;
    bool FRunning = false;
    TJobProgress FLast;
};

}  // namespace zt
