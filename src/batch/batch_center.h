// The batch centre: the logic of the batch manager without its window. It owns the task store and
// one worker per active task (their threads included), applies state changes, and handles the
// workers' events, which arrive on the owner's thread through the owner executor. Every method is
// called on the owner's thread; none of them waits for a worker that may be waiting for the owner.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "batch/batch_events.h"
#include "batch/batch_transport.h"
#include "batch/batch_worker.h"
#include "platform/interfaces.h"
#include "platform/owner_executor.h"

namespace zt {

struct TBatchCenterEnv {
    THS_Language Language = HSL_ENG;
    bool OnlyTimeCheck = false;
    bool IsIncludeRoot = true;                                  // settings "IsIncludeRoot"
    std::function<std::shared_ptr<TBatchRemote>()> MakeRemote;  // one per worker
    Clock* clock = nullptr;
    std::string StoreFile;    // empty: GetTempFolder() + "btr.sys"
    std::string IndexFolder;  // empty: configuration folder + "index/"
    // 100 ms steps a worker waits at a run's end before the centre takes it. None by default: the
    // store, the lists and the menus follow the end at once.
    int EndDelaySteps = 0;
    int FilesInFlight = kDefaultFilesInFlight;        // files of a task transferred at once at the start
    int FilesInFlightMax = kDefaultFilesInFlightMax;  // ... and at most
    // A message for the user (message box with the caption WLS_Hint).
    std::function<void(const std::string&)> ShowMessage;
    // The task editor: returns false when the user cancelled. Empty: tasks are taken as given.
    std::function<bool(TBatchTransport&)> EditTask;
    // The owner's hooks, on the owner's thread.
    TBatchCenterHooks Hooks;
};

class TBatchCenter {
public:
    // owner: the executor of the thread that calls the centre and receives its events.
    TBatchCenter(TBatchCenterEnv env, OwnerExecutor& owner);
    // Copies every worker's task back into the store, stops the workers, waits for them (up to
    // waitMs in all) and saves the store. A worker stopped while waiting for the owner ends at once.
    ~TBatchCenter();
    TBatchCenter(const TBatchCenter&) = delete;
    TBatchCenter& operator=(const TBatchCenter&) = delete;
    void Shutdown(int waitMs = 10000);

    // Setting a task's state: every user action goes through this.
    void SetTaskState(int32_t id, uint8_t state);
    std::shared_ptr<TCustomBathFileDeal> CreateWorker(const TBatchTransport& task);
    // Restart: stops the task's worker, deletes the task's index and log files and starts it from
    // state 1.
    void Restart(int32_t id);
    // Replaces a task's settings with edited ones; its state and run times stay as they are.
    void ModifyTask(const TBatchTransport& edited);
    // Delete: state 0 when already in the dustbin, else 9.
    void Delete(int32_t id);

    // Starts a worker for every stored task that wants one (once per centre).
    void UMRobotStartAll();
    // The workers' events.
    void UMRobotOver(int32_t id);
    void UMRobotError(int32_t id, int32_t lastCode);
    void UMRobotProhibitsBulkDownload();

    // A new task prepared by the caller: edited, stored and started. Returns its number or 0.
    int32_t AppendTask(TBatchTransport task);
    // A new task from the batch hand-off text. Returns its number or 0 (a message was shown).
    int32_t AppendTask(const std::string& handOffText);

    // Workers whose task state is 1, 2 or 5 (runOnceOnly: only tasks that do not repeat).
    int GetUnOverTaskNum(bool runOnceOnly = false) const;
    // Workers of tasks that do not repeat and are neither paused nor stopped by an error: a worker
    // whose run has ended stays counted until its end message (1238) was handled.
    int ActiveRunOnceCount() const;
    // The values of a task for a window: its worker's snapshot, or the stored task's state when it
    // has no worker (TaskId 0 for an unknown task).
    TBatchTaskSnapshot Snapshot(int32_t id) const;
    // The worker of a task (tests and tools; windows read Snapshot).
    std::shared_ptr<TCustomBathFileDeal> FindWorker(int32_t id) const;
    std::vector<std::shared_ptr<TCustomBathFileDeal>> Workers() const;
    TBatchTranConfig& Store() { return *PAllTaskInfo; }
    // The failure lines last shown for a task (the window's failures page).
    std::string LastErrorLog(int32_t id) const;

    std::string WLS_ReConn, WLS_ErrData, WLS_SelectFolder, WLS_ProhibitsBulkDownload, WLS_TranComplete;
    bool FIsAutoRun = false;

private:
    class TLink;
    void RemoveWorker(int32_t id);
    void Show(const std::string& text);

    TBatchCenterEnv FEnv;
    OwnerExecutor& FOwner;
    std::shared_ptr<TLink> FLink;  // the workers' events target; outlives the centre in the queue
    std::unique_ptr<TBatchTranConfig> PAllTaskInfo;
    mutable std::mutex FListLock;
    std::vector<std::shared_ptr<TCustomBathFileDeal>> PBatchThreadList;
    std::vector<std::shared_ptr<TCustomBathFileDeal>> FStopped;  // stopped, maybe still running
    std::map<int32_t, std::string> FErrorLogs;
    bool FShutDown = false;
};

}  // namespace zt
