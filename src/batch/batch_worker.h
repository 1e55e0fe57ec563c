// The batch transfer worker: one thread per running task, owned by the worker object (joined when
// it is destroyed; StopEx requests the stop). It builds or reloads the task's file index, transfers
// the files, records each result, keeps a log and reports to the batch centre through
// TBatchWorkerEvents on the centre's thread. Windows read a task through Snapshot().
//
// Several files of a task may be in flight at once, each on its own connection (FilesInFlight, a
// small number): the worker's thread hands files out, lane threads transfer them, and a file is
// recorded as transferred only once its reply has come. A failure stops the hand-out; the files in
// flight finish (and are recorded) first, then the failure goes to the centre for its decision, once.
// Retries of files that failed earlier in the run go one at a time, as with one file in flight.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/batch_events.h"
#include "batch/batch_remote.h"
#include "batch/batch_transport.h"
#include "batch/file_index.h"
#include "batch/in_flight.h"
#include "common/clientconfig.h"
#include "common/vocabulary.h"
#include "platform/interfaces.h"
#include "platform/owner_executor.h"

namespace zt {

// An auto-reset event.
class TAutoEvent {
public:
    void Set();
    void Reset();
    // Waits until signalled (and consumes the signal) or until stop() holds; stop is re-checked
    // every 200 ms.
    void Wait(const std::function<bool()>& stop);

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

// Files of one batch task in flight at once: where a run starts ("BatchFilesInFlight", default 8)
// and how far it may grow while the rate grows ("BatchFilesInFlightMax", default 32); no setting
// goes beyond kMaxFilesInFlight.
inline constexpr int kDefaultFilesInFlight = 8;
inline constexpr int kDefaultFilesInFlightMax = 64;
inline constexpr int kMaxFilesInFlight = 64;
inline constexpr const char* kFilesInFlightKey = "BatchFilesInFlight";
inline constexpr const char* kFilesInFlightMaxKey = "BatchFilesInFlightMax";
// A setting's text as a number of files: def when empty or unreadable, else clamped to 1 ..
// kMaxFilesInFlight.
int FilesInFlightSetting(const std::string& text, int def = kDefaultFilesInFlight);

// What a worker takes from its surroundings.
struct TBatchWorkerEnv {
    THS_Language Language = HSL_ENG;
    bool OnlyTimeCheck = false;
    std::shared_ptr<TBatchRemote> Remote;
    Clock* clock = nullptr;          // the system clock when null
    OwnerExecutor* owner = nullptr;  // the centre's thread; no events without it
    std::shared_ptr<TBatchWorkerEvents> events;
    std::string IndexFolder;                          // empty: the configuration folder + "index/"
    int EndDelaySteps = 0;                            // 100 ms steps slept at a run's end before RunOver
    size_t MaxLogLines = 20000;                       // older log lines are dropped beyond this
    int FilesInFlight = kDefaultFilesInFlight;        // files transferred at once at the start
    int FilesInFlightMax = kDefaultFilesInFlightMax;  // ... and at most (1: one file after the other)
};

class TCustomBathFileDeal : public std::enable_shared_from_this<TCustomBathFileDeal> {
public:
    explicit TCustomBathFileDeal(TBatchWorkerEnv env);
    ~TCustomBathFileDeal();

    // Resume (the thread starts on the first call); pause; stop (the thread ends at its next check,
    // a paused or waiting thread included).
    void StartEx();
    void PauseEx();
    void StopEx();
    bool GetSuspendedEx() const { return (FRefCount.load() & 1) == 0; }
    // True once the thread has ended (or was never started and was stopped).
    bool Finished() const { return FFinished.load(); }
    // Waits up to ms milliseconds for the thread to end.
    bool WaitFinished(int ms);

    void InitEx();
    void RemoveFiles(const std::vector<int64_t>& keys);
    void AppendLog(const std::string& text);
    void SaveLog();
    std::string GetLogText() const;
    std::string GetErrorLog() const;
    std::string GetLastLogStr() const;
    std::vector<std::string> GetErrList() const;

    TBatchTransport GetTaskInfo() const;
    void SetTaskInfo(const TBatchTransport& task);
    int32_t TaskId() const;
    uint8_t TaskState() const;

    // The text of one of the worker's messages (tests and front ends).
    std::string LogFileName() const;

    // The task's values for a window; any thread.
    TBatchTaskSnapshot Snapshot() const;

    bool FIsLog = false;
    // Connection failures decided on in a row (the centre restarts the task up to three times).
    int32_t CrashErrorCount() const { return FCrashErrorNum.load(); }

    // Messages.
    std::string WLS_TranData, WLS_StartSearch, WLS_CompleteSearch, WLS_GetList, WLS_TaskInit, WLS_InitOver,
        WLS_ImgSizeErr, WLS_FileSizeErr, WLS_FileKindErr, WLS_TranInfo, WLS_TranComplete, WLS_TranErr, WLS_SearchNum,
        WLS_Total, WLS_FinishedCount;

    // Exposed for tests: one pass of the schedule gate and one processed file (handed out to a lane,
    // or transferred at once with one file in flight).
    bool ScheduleGate(bool last);
    bool ProcessOneFile();

private:
    // Written by the worker thread; windows read them through Snapshot().
    std::atomic<int32_t> FRefCount{0};
    std::atomic<int32_t> FIsBreak{0};
    std::atomic<int32_t> FCrashErrorNum{0};
    std::atomic<int32_t> FLastST{0};
    std::atomic<int32_t> FAllCount{0};
    std::atomic<int32_t> FFinishedCount{0};
    std::atomic<int64_t> FFinishedSize{0};
    std::atomic<double> FRate{0};
    std::atomic<double> FFinishedScale{0};
    int64_t FServerFileMaxSize = 200ll * 1024 * 1024;
    TFileTypeArray FServerFileType;
    std::vector<int64_t> FReturnKeyList;

    struct TLane;
    // Transfers one file; 1 success, 0 failure, -1 refused. Records a success itself.
    int TransferOne(TTidyFile f, int& code);
    // Records what a transfer gave: the state of the file and, for a success, the counters.
    void Record(const TTidyFile& f, int outcome, uint64_t startMs);
    void LaneLoop(TLane& lane);
    // Waits until fewer than n lanes are busy (toHandOut: or than the limit, if it grew meanwhile),
    // a lane reported a failure, or the worker is stopped.
    void WaitLanes(int n, bool toHandOut = false);
    int BusyLanes();
    void StopLanes();
    void Execute(std::stop_token stop);
    void Emit(std::function<void(TBatchWorkerEvents&, int32_t taskId)> event);
    void Cleanup();
    TDateTime Now() const;
    std::string Stamp() const;
    void SetSt(uint8_t st);
    void ErrorPath(int code);
    void EndOfRun();
    bool UploadOne(TTidyFile& f, int& code, const TTransferHooks& hooks);
    // 1 success, 0 failure, -1 refused (unsafe target; listed as a failure, not retried).
    int DownloadOne(const TTidyFile& f, int& code, const TTransferHooks& hooks);
    void LoadDownloadList();
    // One line of the download list into the index (lines counts the lines that are not blank).
    void IndexListedFile(const TBatchTransport& t, std::string_view raw, int& lines);
    std::string UploadRelativeFolder(const std::string& localPath, const TBatchTransport& t) const;
    bool DownloadTarget(const TTidyFile& f, const TBatchTransport& t, std::string& target) const;
    void AddErr(const std::string& line);
    TTransferHooks MakeHooks(std::shared_ptr<std::atomic<int64_t>> laneDone);
    bool Terminated() const { return FTerminated.load(); }
    bool SleepMs(int ms);  // false when termination was requested

    TBatchWorkerEnv FEnv;
    Clock* FClock;
    mutable std::mutex FTaskLock;
    TBatchTransport FTaskInfo;
    mutable std::mutex FLogLock;
    std::vector<std::string> PLogLst;
    std::vector<std::string> FErrList;
    std::unique_ptr<TFileIndex> PIndex;
    std::unique_ptr<TSearchFiles> PSearch;
    TAutoEvent FEvent;
    std::mutex FSleepLock;
    std::condition_variable FSleepCv;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::mutex FFinishLock;
    std::condition_variable FFinishCv;
    bool FInit = false;
    bool FListFailed = false;  // the download list could not be fetched: the run is retried
    std::atomic<double> FLastStatDT{0};
    std::atomic<double> FLastStatDT2{0};
    std::atomic<int64_t> FCurrentDone{0};  // bytes of the files in flight
    // The file that moved last (or was last done): its size and its bytes moved (every block).
    std::atomic<int64_t> FFileSize{0};
    std::atomic<int64_t> FFileDone{0};
    std::mutex FRecordLock;  // one result recorded (and reported) at a time
    std::mutex FKeyLock;     // FReturnKeyList
    std::mutex FLaneLock;
    std::condition_variable FLaneCv;
    std::vector<std::unique_ptr<TLane>> FLanes;
    int FBusy = 0;                   // lanes with a file
    std::vector<int> FLaneFailures;  // codes of files that failed in lanes, not yet decided on
    bool FLanesStop = false;
    // Files in flight, adapted to the link (FFlightLock): rates of finished files and signs of strain.
    std::mutex FFlightLock;
    TInFlightControl FFlight;
    int64_t FStrainSeen = 0;  // the remote's count of strain signs already applied (FFlightLock)
    int FLimitTold = 0;       // the limit the remote was last told (FFlightLock)
    std::atomic<int> FLimitNow{kDefaultFilesInFlight};  // FFlight.Limit() as last seen
    // A lane that ends a file well takes the next new file itself (no hand-out through the worker's
    // thread) while nothing asks for the worker's attention; only where every pass of the schedule
    // gate passes anyway (a task that does not repeat).
    std::atomic<bool> FLaneChain{false};
    bool NextForLane(TTidyFile& f);
    void StartFile(const TTidyFile& f);  // log line and event of a file handed out
    int FlightLimit();                   // the limit now (strain applied, the remote told); any thread
    void FlightDone(uint64_t startMs);   // a file that started at startMs finished well
    void FlightStrain();
    THS_Language FHS_Language;
    bool FOnlyTimeCheck;
    std::stop_source FStop;  // requested by StopEx, before the thread exists too
    // Last member: destroyed (stopped and joined) before everything the thread uses.
    std::jthread FThread;
};

// Server path made relative to the source folder: the text after its first occurrence, else after
// ":\", else the whole path ("/" taken as "\").
std::string DownloadRelativePath(const std::string& serverPath, const std::string& sourceFolderName);
// The root part of a download: the last component of the source folder with a trailing separator.
std::string DownloadRootPart(const std::string& sourceFolderName);

}  // namespace zt
