/*
 * Runs the batch tasks: it keeps the task store, makes one TCustomBathFileDeal worker per task
 * that should run, and turns state changes and worker events into store writes and worker start,
 * pause or stop calls. A state change first takes the worker's copy of the task when there is a
 * worker, then writes and saves the store, then acts on the worker. Worker events reach the centre
 * through TLink, which the workers hold by shared pointer, and the destructor detaches it so that
 * late events do nothing. Workers leaving the active list wait in FStopped until they report
 * Finished, or until Shutdown waits for them.
 */
#include "batch/batch_center.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/unicode.h"

namespace zt {

namespace {

bool ParseI64(const std::string& text, int64_t& out) { return TryStrToInt64(TrimControl(text), out); }

// Any text that fails to parse yields def, and AppendTask relies on this for missing or malformed
// tags.
int64_t I64Def(const std::string& s, int64_t def) {
    int64_t v;
    return ParseI64(s, v) ? v : def;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

// The workers' events target: forwards to the centre while it lives. Closures still queued when
// the centre is gone find it detached (both happen on the owner's thread).
class TBatchCenter::TLink : public TBatchWorkerEvents {
public:
    explicit TLink(TBatchCenter* center) : FCenter(center) {}
    void Detach() { FCenter = nullptr; }
    // Each owner hook is optional: when it is empty, the event is dropped.
    void FileStarted(int32_t id, const std::string& path) override {
        if (FCenter && FCenter->FEnv.Hooks.OnFileStarted) FCenter->FEnv.Hooks.OnFileStarted(id, path);
    }
    void LogLine(int32_t id, const std::string& line) override {
        if (FCenter && FCenter->FEnv.Hooks.OnLogLine) FCenter->FEnv.Hooks.OnLogLine(id, line);
    }
    void FilesDone(int32_t id, int64_t finished, int64_t all) override {
        if (FCenter && FCenter->FEnv.Hooks.OnFilesDone) FCenter->FEnv.Hooks.OnFilesDone(id, finished, all);
    }
    // Errors and run ends change a task's state, so they go to the centre's handlers rather than
    // straight to a hook.
    void TaskError(int32_t id, int32_t lastCode) override {
        if (FCenter) FCenter->UMRobotError(id, lastCode);
    }
    void RunOver(int32_t id) override {
        if (FCenter) FCenter->UMRobotOver(id);
    }
    // The task number is ignored, so the same message is shown for any task that raises this.
    void BulkDownloadRefused(int32_t) override {
        if (FCenter) FCenter->UMRobotProhibitsBulkDownload();
    }

private:
    // Valid only until Detach, which is why every forwarding method checks it for null first.
    TBatchCenter* FCenter;
};

TBatchCenter::TBatchCenter(TBatchCenterEnv env, OwnerExecutor& owner)
    : FEnv(std::move(env)), FOwner(owner), FLink(std::make_shared<TLink>(this)) {
    // An empty StoreFile uses TBatchTranConfig's default constructor; otherwise the store is built
    // from the given path.
    PAllTaskInfo = FEnv.StoreFile.empty() ? std::make_unique<TBatchTranConfig>()
                                          : std::make_unique<TBatchTranConfig>(FEnv.StoreFile);
    // Only HSL_CN selects the Chinese texts; every other language value, HSL_NONE included, gets
    // English.
    const bool cn = FEnv.Language == HSL_CN;
    WLS_ReConn = cn ? "自动重新链接服务器...." : "Automatically re-link to the server ....";
    WLS_ErrData = cn ? "错误的任务数据！" : "Incorrect task data!";
    WLS_SelectFolder =
        cn ? "不能直接上传文件到组，选择组下面的目标文件夹再上传！" : "Select the target folder, and then upload! ";
    WLS_ProhibitsBulkDownload = cn ? "系统服务器端禁止批量下载文件！" : "System prohibits bulk download!";
    WLS_TranComplete = cn ? "完成全部传输任务！" : "All transfer tasks completed!";
}

// Shutdown runs first, so no worker is listed when the link is detached; events still queued on
// the owner then find a null centre and are ignored.
TBatchCenter::~TBatchCenter() {
    Shutdown();
    FLink->Detach();
}

void TBatchCenter::Shutdown(int waitMs) {
    // FShutDown makes repeat calls do nothing, so the destructor may call this after an explicit
    // Shutdown.
    if (FShutDown) return;
    FShutDown = true;
    std::vector<std::shared_ptr<TCustomBathFileDeal>> all;
    {
        std::lock_guard<std::mutex> l(FListLock);
        for (auto& w : PBatchThreadList) {
            // Each worker's task is copied into the store before the worker is stopped, so the run
            // times the worker updated are kept.
            PAllTaskInfo->SetTask(w->GetTaskInfo());
            w->StopEx();
        }
        // Active and already stopped workers are gathered so that all of them are waited for; both
        // lists are emptied under the lock before any wait starts.
        all = PBatchThreadList;
        all.insert(all.end(), FStopped.begin(), FStopped.end());
        PBatchThreadList.clear();
        FStopped.clear();
    }
    // The store is saved before the waits, so it is written even when the waits use up the whole
    // time budget.
    PAllTaskInfo->Save();
    // One deadline is shared by all waits, so waitMs bounds the total. With 10000 ms and a first
    // wait of 7000 ms, the next worker gets about 3000 ms; once the deadline has passed, each
    // remaining wait gets 0.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (auto& w : all) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        w->WaitFinished(static_cast<int>(std::max<int64_t>(0, left.count())));
    }
    // The workers are released here; a thread still inside a server call is joined when its
    // worker goes (it waits for nothing of the owner's).
}

void TBatchCenter::Show(const std::string& text) {
    if (FEnv.ShowMessage) FEnv.ShowMessage(text);
}

// Searches only the active list, so a worker moved to FStopped is no longer found.
std::shared_ptr<TCustomBathFileDeal> TBatchCenter::FindWorker(int32_t id) const {
    std::lock_guard<std::mutex> l(FListLock);
    for (auto& w : PBatchThreadList)
        if (w->TaskId() == id) return w;
    return nullptr;
}

// Returns a copy, so callers can iterate without holding FListLock.
std::vector<std::shared_ptr<TCustomBathFileDeal>> TBatchCenter::Workers() const {
    std::lock_guard<std::mutex> l(FListLock);
    return PBatchThreadList;
}

// The worker goes to FStopped instead of being released at once, because its thread may still be
// running; every call also drops the stopped workers that report Finished.
void TBatchCenter::RemoveWorker(int32_t id) {
    std::lock_guard<std::mutex> l(FListLock);
    for (auto it = PBatchThreadList.begin(); it != PBatchThreadList.end(); ++it)
        if ((*it)->TaskId() == id) {
            FStopped.push_back(*it);
            PBatchThreadList.erase(it);
            break;
        }
    FStopped.erase(std::remove_if(FStopped.begin(), FStopped.end(), [](auto& w) { return w->Finished(); }),
                   FStopped.end());
}

std::shared_ptr<TCustomBathFileDeal> TBatchCenter::CreateWorker(const TBatchTransport& task) {
    // Returns null and lists nothing for ST_Unknown, ST_Deleted, a completed task whose TaskCyc is
    // not positive, or when no remote can be made.
    if (task.St == ST_Unknown || task.St == ST_Deleted) return nullptr;
    if (task.St == ST_Completed && !(task.TaskCyc > 0)) return nullptr;
    TBatchWorkerEnv we;
    we.Language = FEnv.Language;
    we.OnlyTimeCheck = FEnv.OnlyTimeCheck;
    we.Remote = FEnv.MakeRemote ? FEnv.MakeRemote() : nullptr;
    if (!we.Remote) return nullptr;
    we.clock = FEnv.clock;
    we.owner = &FOwner;
    // Workers raise events on FLink and never on the centre itself, so an event queued after
    // destruction finds a detached link.
    we.events = FLink;
    we.IndexFolder = FEnv.IndexFolder;
    we.EndDelaySteps = FEnv.EndDelaySteps;
    we.FilesInFlight = FEnv.FilesInFlight;
    we.FilesInFlightMax = FEnv.FilesInFlightMax;
    auto w = std::make_shared<TCustomBathFileDeal>(std::move(we));
    w->FIsLog = true;
    w->SetTaskInfo(task);
    {
        std::lock_guard<std::mutex> l(FListLock);
        // The worker is listed before StartEx, so FindWorker finds it for any event it raises.
        PBatchThreadList.push_back(w);
    }
    // Other states, ST_Paused and ST_Error among them, get a worker that is listed but not
    // started.
    if (task.St == ST_Init || task.St == ST_Processing || task.St == ST_Completed || task.St == ST_Waiting)
        w->StartEx();
    return w;
}

void TBatchCenter::SetTaskState(int32_t id, uint8_t s) {
    TBatchTransport t = PAllTaskInfo->GetTask(id);
    // The store returns Id 0 for an unknown task, and nothing is changed then.
    if (t.Id == 0) return;
    auto w = FindWorker(id);
    if (w) {
        // The worker's copy is the fresher one (run times).
        TBatchTransport wt = w->GetTaskInfo();
        if (wt.Id == id) t = wt;
    }
    t.St = s;
    // ST_Unknown erases the task from the store; any other state overwrites the stored task.
    if (s == ST_Unknown) {
        PAllTaskInfo->DelTask(id);
    } else {
        PAllTaskInfo->SetTask(t);
    }
    PAllTaskInfo->Save();
    if (w) {
        if (s == ST_Unknown || s == ST_Completed || s == ST_Deleted) {
            // RemoveWorker comes before StopEx, so later events for this id find no worker and are
            // dropped.
            RemoveWorker(id);
            w->StopEx();
        } else if (s == ST_Init || s == ST_Processing || s == ST_Waiting) {
            w->StartEx();
        } else if (s == ST_Paused || s == ST_Error) {
            w->PauseEx();
            // After the pause, the worker's own copy is also marked ST_Error, so Snapshot and the
            // counters show the error.
            if (s == ST_Error) {
                TBatchTransport cur = w->GetTaskInfo();
                cur.St = ST_Error;
                w->SetTaskInfo(cur);
            }
        }
    } else if (s == ST_Init || s == ST_Processing || s == ST_Paused || s == ST_Waiting || s == ST_Error) {
        CreateWorker(t);
    }
}

void TBatchCenter::Restart(int32_t id) {
    if (auto w = FindWorker(id)) {
        RemoveWorker(id);
        w->StopEx();
        // The old worker is stopped and waited for (up to 10 s) before the index and log files are
        // removed.
        w->WaitFinished(10000);
    }
    TBatchTranConfig::DeleteIndexFiles(id, false);
    if (!FEnv.IndexFolder.empty()) {
        // A '/' is added only when IndexFolder lacks one: id 7 in folder "idx" gives "idx/7", then
        // "idx/7.fln", "idx/7.std" and so on.
        std::string base = FEnv.IndexFolder + (FEnv.IndexFolder.back() == '/' ? "" : "/") + std::to_string(id);
        // Failures of std::remove, such as a file that does not exist, are ignored.
        for (const char* ext : {".fln", ".std", ".ivd", ".log"}) std::remove((base + ext).c_str());
    }
    // No worker is listed by now, so SetTaskState creates a new one and starts it.
    SetTaskState(id, ST_Init);
}

void TBatchCenter::ModifyTask(const TBatchTransport& edited) {
    TBatchTransport cur = PAllTaskInfo->GetTask(edited.Id);
    if (cur.Id == 0) return;
    auto w = FindWorker(edited.Id);
    if (w) {
        TBatchTransport wt = w->GetTaskInfo();
        if (wt.Id == edited.Id) cur = wt;  // the worker's copy is the fresher one
    }
    // Everything comes from edited except the state and run times. These come from the worker's
    // copy when there is one, else from the store.
    TBatchTransport t = edited;
    t.St = cur.St;
    t.RunStartTime = cur.RunStartTime;
    t.RunEndTime = cur.RunEndTime;
    PAllTaskInfo->SetTask(t);
    PAllTaskInfo->Save();
    // The worker gets the new settings too; otherwise Shutdown, which copies every worker's task
    // into the store, would write the old ones back.
    if (w) w->SetTaskInfo(t);
}

TBatchTaskSnapshot TBatchCenter::Snapshot(int32_t id) const {
    if (auto w = FindWorker(id)) return w->Snapshot();
    // A task without a worker reports only its number and state; counts and rates stay zero.
    TBatchTaskSnapshot s;
    const TBatchTransport t = PAllTaskInfo->GetTask(id);
    s.TaskId = t.Id;
    s.State = t.St;
    return s;
}

void TBatchCenter::Delete(int32_t id) {
    TBatchTransport t = PAllTaskInfo->GetTask(id);
    if (t.Id == 0) return;
    // Goes through SetTaskState, so any worker is removed and stopped and, for ST_Unknown, the
    // stored task is erased.
    SetTaskState(id, t.St == ST_Deleted ? ST_Unknown : ST_Deleted);
}

void TBatchCenter::UMRobotStartAll() {
    // FIsAutoRun makes this run once per centre; it is public, so the owner can reset it.
    if (FIsAutoRun) return;
    FIsAutoRun = true;
    TBatchTransportArray all = PAllTaskInfo->GetAllTask();
    // Optimize works on the copy before workers are made; CreateWorker itself skips tasks that
    // should not run.
    PAllTaskInfo->Optimize(all);
    for (const auto& t : all) CreateWorker(t);
}

void TBatchCenter::UMRobotOver(int32_t id) {
    auto w = FindWorker(id);
    // Events from a worker that was already removed (stopped or deleted) are dropped.
    if (!w) return;
    // The error log is saved before any restart, so LastErrorLog still returns the ended run's
    // failures.
    FErrorLogs[id] = w->GetErrorLog();
    TBatchTransport t = w->GetTaskInfo();
    // A repeating task goes back to ST_Processing and the same worker starts again. A one-off task
    // is marked ST_Completed on the worker and in the store, then removed and stopped.
    if (t.TaskCyc > 0) {
        t.St = ST_Processing;
        PAllTaskInfo->SetTask(t);
        PAllTaskInfo->Save();
        w->StartEx();
    } else {
        t.St = ST_Completed;
        w->SetTaskInfo(t);
        PAllTaskInfo->SetTask(t);
        PAllTaskInfo->Save();
        RemoveWorker(id);
        w->StopEx();
    }
    if (FEnv.Hooks.OnTaskChanged) FEnv.Hooks.OnTaskChanged(id);
}

void TBatchCenter::UMRobotError(int32_t id, int32_t last) {
    auto w = FindWorker(id);
    if (!w) return;
    // Network, quick-fail and other errors restart the same worker while CrashErrorCount is 0, 1
    // or 2. At a count of 3, or for any other code, the task is paused and saved as ST_Error.
    if ((last == RC_NetError || last == RC_BatchQuickFail || last == RC_OtherError) && w->CrashErrorCount() < 3) {
        w->AppendLog(WLS_ReConn);
        w->StartEx();
    } else {
        w->PauseEx();
        TBatchTransport t = w->GetTaskInfo();
        t.St = ST_Error;
        w->SetTaskInfo(t);
        PAllTaskInfo->SetTask(t);
        PAllTaskInfo->Save();
    }
    if (FEnv.Hooks.OnTaskChanged) FEnv.Hooks.OnTaskChanged(id);
}

void TBatchCenter::UMRobotProhibitsBulkDownload() { Show(WLS_ProhibitsBulkDownload); }

int32_t TBatchCenter::AppendTask(TBatchTransport task) {
    // EditTask may change the task, its Id included. A cancelled edit, or an Id that is not above
    // zero, stores nothing and returns 0.
    if (FEnv.EditTask && !FEnv.EditTask(task)) return 0;
    if (task.Id <= 0) return 0;
    PAllTaskInfo->AddTask(task);
    PAllTaskInfo->Save();
    // CreateWorker may still decline, for example when there is no remote; the task stays stored
    // and its number is returned.
    CreateWorker(task);
    return task.Id;
}

int32_t TBatchCenter::AppendTask(const std::string& text) {
    TBatchTransport t;
    InitBatchTransport(t);
    // TranStyle defaults to 1 and FF to 2. Values outside 0..255 fall back to these defaults, so a
    // TranStyle of 300 becomes 1.
    int64_t style = I64Def(GetTagValue(text, "TranStyle"), 1);
    int64_t ff = I64Def(GetTagValue(text, "FF"), 2);
    t.TranStyle = static_cast<TTranStyle>(style >= 0 && style <= 255 ? style : 1);
    t.FF = static_cast<uint8_t>(ff >= 0 && ff <= 255 ? ff : 2);
    t.IsIncludeSubFolder = true;
    t.IncludeRootPath = FEnv.IsIncludeRoot;
    int64_t owner = I64Def(GetTagValue(text, "OwnerId"), 0);
    // An owner outside the int32 range becomes 0, which the owner check below refuses for uploads
    // and downloads.
    if (owner < INT32_MIN || owner > INT32_MAX) owner = 0;
    int64_t source = I64Def(GetTagValue(text, "SourceId"), 0);
    std::string name = GetTagValue(text, "SourceName");
    // Owner and folder fill the destination for uploads and the source for downloads; any other
    // style leaves both as InitBatchTransport set them.
    if (t.TranStyle == TS_Upload) {
        t.DestOwnerId = static_cast<int32_t>(owner);
        t.DestFolderId = source;
        t.DestFolderName = name.empty() ? "..." : name;
    } else if (t.TranStyle == TS_Download) {
        t.SourceOwnerId = static_cast<int32_t>(owner);
        t.SourceFolderId = source;
        t.SourceFolderName = name;
    }
    if ((t.TranStyle == TS_Download && t.SourceOwnerId <= 0) || (t.TranStyle == TS_Upload && t.DestOwnerId <= 0)) {
        Show(WLS_ErrData);
        return 0;
    }
    // An upload that does not include the root path must name a folder, so DestFolderId 0 is
    // refused.
    if (t.TranStyle == TS_Upload && !t.IncludeRootPath && t.DestFolderId == 0) {
        Show(WLS_SelectFolder);
        return 0;
    }
    // The other overload still runs EditTask, which may change or cancel the task.
    return AppendTask(t);
}

// Only listed workers count, judged by the worker's copy of the task state.
int TBatchCenter::GetUnOverTaskNum(bool runOnceOnly) const {
    std::lock_guard<std::mutex> l(FListLock);
    int n = 0;
    for (auto& w : PBatchThreadList) {
        TBatchTransport t = w->GetTaskInfo();
        if (runOnceOnly && t.TaskCyc > 0) continue;
        if (t.St == ST_Init || t.St == ST_Processing || t.St == ST_Waiting) ++n;
    }
    return n;
}

int TBatchCenter::ActiveRunOnceCount() const {
    std::lock_guard<std::mutex> l(FListLock);
    int n = 0;
    for (auto& w : PBatchThreadList) {
        TBatchTransport t = w->GetTaskInfo();
        // A non-repeating task in any other state counts, ST_Completed included, while its worker
        // is still listed.
        if (t.TaskCyc > 0 || t.St == ST_Paused || t.St == ST_Error) continue;
        ++n;
    }
    return n;
}

std::string TBatchCenter::LastErrorLog(int32_t id) const {
    // Empty for a task whose run has not ended through UMRobotOver.
    auto it = FErrorLogs.find(id);
    return it == FErrorLogs.end() ? std::string() : it->second;
}

}  // namespace zt
