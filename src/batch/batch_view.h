// The batch manager window's logic without its widgets: the task tree's lists, the grid's cell
// values, the details pages, the menu rules and the user actions, all over a batch centre. The
// window reads per-task snapshots (plain values copied under locks) on its own thread; the workers'
// callbacks only store values here and never reach a widget.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_center.h"
#include "platform/owner_executor.h"

namespace zt {

// The lists of the task tree (0: a root node, nothing listed).
enum TTaskNode : int {
    TN_None = 0,
    TN_Uploading = 1,
    TN_UploadDone = 2,
    TN_UploadBin = 3,
    TN_Downloading = 4,
    TN_DownloadDone = 5,
    TN_DownloadBin = 6,
};

// Whether a task belongs to a list.
bool TaskInNode(const TBatchTransport& task, int node);

struct TBatchViewTexts {
    std::string WLS_ReConn, WLS_Complete, WLS_Tran, WLS_PerSecond, WLS_SelTask, WLS_Hint, WLS_ViewLog, WLS_Upload,
        WLS_Download, WLS_BulkUpload, WLS_BulkDownload, WLS_ErrData, WLS_SelectFolder, WLS_TranComplete,
        WLS_ProhibitsBulkDownload;
    std::string UploadRoot, Uploading, UploadDone, Dustbin, DownloadRoot, Downloading, DownloadDone;
    std::string Columns[8];
    std::string DetailsPage, FileName, StateLabel, CountLabel, SizeLabel, ConditionsPage, LogPage, FailuresPage;
    std::string Start, Pause, Delete, StartAll, StopAll, DeleteAll, StartContinue, Restart, ModifySettings;
};
TBatchViewTexts BatchViewTexts(THS_Language language);

// What a window shows of one task, copied at one moment.
struct TTaskSnapshot {
    TBatchTransport Task;  // the worker's copy when running, else the stored one
    bool Running = false;  // a worker exists
    bool Paused = false;
    int32_t AllCount = 0, FinishedCount = 0;
    int64_t FinishedSize = 0;
    double Rate = 0, Scale = 0;
    std::string LastLog, CurrentFile;
    int64_t FileTotal = 0, FileDone = 0;  // bytes of the file in transfer
};

// One grid row's cells.
struct TGridRow {
    int32_t Id = 0;
    int Icon = 0;  // state image index
    std::string Cells[8];
    double Scale = -1;  // the progress bar (0..1); negative: none
};

// The details of the selected task.
struct TTaskDetails {
    std::string State, FileName, SizeInfo, NumInfo, LastLog;
    bool ErrorColour = false;  // state 6: state and log lines in the error colour
    int SizePos = 0;           // 0..1000
    int CountMax = 0, CountPos = 0;
    std::string Conditions, Log, Failures;
};

// Menu and button enables.
struct TActionEnables {
    bool Start = true, Pause = true, Delete = true, Restart = true, Modify = true, StartAll = true, StopAll = true,
         DeleteAll = true;
};

// The image index of a state.
int StateIcon(int state);

class TBatchView {
public:
    TBatchView(TBatchCenterEnv env, THS_Language language);
    ~TBatchView();

    TBatchCenter& Center() { return *FCenter; }
    const TBatchViewTexts& Texts() const { return T; }

    // Runs the workers' queued events (file started, log line, files done, error, end of run) on the
    // calling thread and finishes restarts whose old worker has ended. Never waits. Returns true
    // when something changed.
    bool Pump();

    // The tree.
    void SelectNode(int node);
    int Node() const { return FNode; }
    const std::vector<int32_t>& Rows() const { return FRows; }  // task numbers of the grid, in order
    // The grid's row for a task.
    TGridRow Row(int32_t id);
    TTaskSnapshot Snapshot(int32_t id);

    // Selection and the rules that follow it.
    void SelectRow(int32_t id);  // 0: none
    int32_t Selected() const { return FSelected; }
    TActionEnables Enables();
    TTaskDetails Details();

    // User actions on the selected task. False (message shown) when nothing is selected.
    bool Start();
    bool Pause();
    bool Delete();
    bool Restart();
    bool ModifySettings();
    void StartAll();
    void StopAll();
    void DeleteAll();

    // New tasks: edited, stored, started; the list of their direction is shown. Returns the number.
    int32_t AppendTask(const TBatchTransport& task);
    int32_t AppendTask(const std::string& handOffText);

    // Message 1240: the stored tasks start once; the first list is shown every time.
    void StartStored();

    // Stops every worker and saves; returns after at most waitMs.
    void Shutdown(int waitMs);

    // Restarts waiting for their old worker to end.
    bool RestartPending(int32_t id) const { return FRestarts.count(id) != 0; }

    // Messages for the user (caption WLS_Hint).
    std::function<void(const std::string&)> ShowMessage;
    // The task editor (new tasks and "Modify settings"); false when the user cancelled.
    std::function<bool(TBatchTransport& task, bool isNew)> EditTask;

private:
    struct Live {
        std::string CurrentFile, LastLog;
    };
    void Message(const std::string& s) {
        if (ShowMessage) ShowMessage(s);
    }
    void Relist();
    void ShowList(int node, int32_t select);

    THS_Language FLang;
    TBatchViewTexts T;
    platform::TQueueExecutor FOwner;
    std::unique_ptr<TBatchCenter> FCenter;
    int FNode = TN_Uploading;
    std::vector<int32_t> FRows;
    int32_t FSelected = 0;
    std::mutex FLiveLock;
    std::map<int32_t, Live> FLive;
    std::map<int32_t, std::shared_ptr<TCustomBathFileDeal>> FRestarts;
    std::string FIndexFolder;
    bool FEditingNew = false;
};

}  // namespace zt
