// The batch centre: the logic of the batch manager without its window. It owns the task store and
// one worker per active task, applies state changes, and handles the workers' messages (1236,
// 1238, 1240, 1247), which the owner delivers on its own thread through HandleMessage.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "batch/batch_transport.h"
#include "batch/batch_worker.h"
#include "platform/interfaces.h"

namespace zt {

// A message queue for the thread that owns a batch centre: Post queues, Send queues and blocks the
// sender until the owner has handled the message (or the queue was shut down).
class TBatchMessageQueue : public MessageSink {
public:
    void Post(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
    intptr_t Send(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
    // Send that gives up when cancel() holds before the owner took the message (checked every
    // 100 ms): a stopped worker must not wait for an owner that is waiting for it.
    intptr_t SendUnless(uint32_t msg, intptr_t wParam, intptr_t lParam, const std::function<bool()>& cancel);
    // Handles the queued messages on the calling thread; waits up to timeoutMs for the first one.
    // Returns the number handled.
    int ProcessMessages(const std::function<intptr_t(uint32_t, intptr_t, intptr_t)>& handler, int timeoutMs);
    // From now on Send returns at once (0) and Post drops: used while shutting down.
    void Shutdown();

private:
    struct Item {
        uint32_t msg;
        intptr_t w, l;
        bool sent;
        uint64_t seq;
    };
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Item> q_;
    uint64_t nextSeq_ = 1;
    uint64_t doneSeq_ = 0;  // every sent item up to here has been handled
    std::vector<uint64_t> handledSent_;
    bool shut_ = false;
};

struct TBatchCenterEnv {
    THS_Language Language = HSL_ENG;
    bool OnlyTimeCheck = false;
    bool IsIncludeRoot = true;                                   // settings "IsIncludeRoot"
    std::function<std::shared_ptr<TBatchRemote>()> MakeRemote;   // one per worker
    Clock* clock = nullptr;
    std::string StoreFile;                                       // empty: GetTempFolder() + "btr.sys"
    std::string IndexFolder;                                     // empty: configuration folder + "index/"
    int EndDelaySteps = 300;
    // A message for the user (message box with the caption WLS_Hint).
    std::function<void(const std::string&)> ShowMessage;
    // The task editor: returns false when the user cancelled. Empty: tasks are taken as given.
    std::function<bool(TBatchTransport&)> EditTask;
};

class TBatchCenter {
public:
    TBatchCenter(TBatchCenterEnv env, MessageSink& sink);
    // Copies every worker's task back into the store, stops the workers, waits for them (up to
    // waitMs in all) and saves the store.
    ~TBatchCenter();
    void Shutdown(int waitMs = 10000);

    // Setting a task's state: every user action goes through this.
    void SetTaskState(int32_t id, uint8_t state);
    std::shared_ptr<TCustomBathFileDeal> CreateWorker(const TBatchTransport& task);
    // Restart: deletes the task's index and log files and starts it from state 1.
    void Restart(int32_t id);
    // Delete: state 0 when already in the dustbin, else 9.
    void Delete(int32_t id);

    // The owner's message handler (1236, 1238, 1240, 1247).
    intptr_t HandleMessage(uint32_t msg, intptr_t wParam, intptr_t lParam);
    void UMRobotStartAll();
    void UMRobotOver(int32_t id);
    void UMRobotError(int32_t id);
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
    std::shared_ptr<TCustomBathFileDeal> FindWorker(int32_t id) const;
    std::vector<std::shared_ptr<TCustomBathFileDeal>> Workers() const;
    TBatchTranConfig& Store() { return *PAllTaskInfo; }
    // The failure lines last shown for a task (the window's failures page).
    std::string LastErrorLog(int32_t id) const;

    // Worker callbacks, forwarded as they arrive (on worker threads).
    std::function<void(TCustomBathFileDeal*, const std::string&)> OnStartDealFile;
    std::function<void(TCustomBathFileDeal*, const std::string&)> OnShowLogInfo;
    std::function<void(TCustomBathFileDeal*, int64_t, int64_t)> OnUploadWork;
    std::function<void(TCustomBathFileDeal*, int64_t, int64_t)> OnTaskPlan;
    // Called on the owner's thread after a message changed a task (1236, 1238).
    std::function<void(int32_t id)> OnTaskChanged;

    std::string WLS_ReConn, WLS_ErrData, WLS_SelectFolder, WLS_ProhibitsBulkDownload, WLS_TranComplete;
    bool FIsAutoRun = false;

private:
    void RemoveWorker(int32_t id);
    void Show(const std::string& text);

    TBatchCenterEnv FEnv;
    MessageSink& FSink;
    std::unique_ptr<TBatchTranConfig> PAllTaskInfo;
    mutable std::mutex FListLock;
    std::vector<std::shared_ptr<TCustomBathFileDeal>> PBatchThreadList;
    std::vector<std::shared_ptr<TCustomBathFileDeal>> FStopped;  // stopped, maybe still running
    std::map<int32_t, std::string> FErrorLogs;
    bool FShutDown = false;
};

}  // namespace zt
