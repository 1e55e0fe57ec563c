/*
 * Computes what the batch manager window shows over a TBatchCenter, and carries out the user's
 * actions on it. ShowList fills FRows with the task numbers of one tree list and keeps FSelected
 * only while it stays listed. Snapshot merges a task's stored or running copy with the live values
 * in FLive, and Row and Details format that merged copy. Worker events queue on FOwner and run
 * only when Pump is called, where they touch FLive under FLiveLock. A restart of a running task
 * waits in FRestarts until its old worker has finished; until then the task reads as ST_Init and
 * its start, pause and restart are ignored.
 */
#include "batch/batch_view.h"

#include <algorithm>
#include <cmath>

#include "common/strutil.h"
#include "common/textfile.h"

namespace zt {

namespace {

// The worker writes this same line before the failure list of a run, so Details can cut a saved
// log here to fill the failures page.
const char* kErrorSeparator = "//----------------------------";

bool In(int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

// Replaces the first two "%s" in turn. The second search starts after the inserted a, so an "%s"
// inside a is not replaced. Example: " total %s, Completed %s" with "10" and "4" gives " total 10,
// Completed 4". A missing placeholder simply drops its argument.
std::string Fill2(const std::string& pattern, const std::string& a, const std::string& b) {
    std::string s = pattern;
    size_t p = s.find("%s");
    if (p != std::string::npos) s.replace(p, 2, a);
    p = s.find("%s", p == std::string::npos ? 0 : p + a.size());
    if (p != std::string::npos) s.replace(p, 2, b);
    return s;
}

}  // namespace

// Direction picks the upload or download lists, and state picks the list within them: states 1, 2,
// 3, 5 and 6 are in progress, 4 is done, and 0 and 9 are the bin. Any other state, or TN_None,
// lists nothing.
bool TaskInNode(const TBatchTransport& t, int node) {
    const int st = t.St;
    switch (node) {
        case TN_Uploading: return t.TranStyle == TS_Upload && In(st, {1, 2, 3, 5, 6});
        case TN_UploadDone: return t.TranStyle == TS_Upload && st == 4;
        case TN_UploadBin: return t.TranStyle == TS_Upload && In(st, {0, 9});
        case TN_Downloading: return t.TranStyle == TS_Download && In(st, {1, 2, 3, 5, 6});
        case TN_DownloadDone: return t.TranStyle == TS_Download && st == 4;
        case TN_DownloadBin: return t.TranStyle == TS_Download && In(st, {0, 9});
        default: return false;
    }
}

// States 0 and 4 share one image; any unlisted state gets image 0.
int StateIcon(int state) {
    switch (state) {
        case 0:
        case 4: return 5;
        case 1:
        case 2: return 1;
        case 3: return 3;
        case 5: return 2;
        case 6: return 6;
        case 9: return 4;
        default: return 0;
    }
}

// Every label is Chinese only for HSL_CN and English otherwise. HSL_NONE therefore gets English
// texts, except for the tree labels, which stay empty.
TBatchViewTexts BatchViewTexts(THS_Language language) {
    TBatchViewTexts t;
    const bool cn = language == HSL_CN;
    auto S = [cn](const char* c, const char* e) { return std::string(cn ? c : e); };
    t.WLS_ReConn = S("自动重新链接服务器....", "Automatically re-link to the server ....");
    t.WLS_Complete = S("共%s,完成%s", " total %s, Completed %s");
    t.WLS_Tran = S("已传输", " Has been transferred ");
    t.WLS_PerSecond = S("每秒 ", "Per second ");
    t.WLS_SelTask = S("先选择一个任务！", "First select a task!");
    t.WLS_Hint = S("提示", "Hint");
    t.WLS_ViewLog =
        S(" 点击传输日志查看详细错误信息", " Click transmission log to view the detailed error information");
    t.WLS_Upload = S("上传", "Upload");
    t.WLS_Download = S("下载", "Download");
    t.WLS_BulkUpload = S("文件夹文件批量上传", "Bulk upload");
    t.WLS_BulkDownload = S("文件夹文件批量下载", "Bulk download");
    t.WLS_ErrData = S("错误的任务数据！", "Incorrect task data!");
    t.WLS_SelectFolder =
        S("不能直接上传文件到组，选择组下面的目标文件夹再上传！", "Select the target folder, and then upload! ");
    t.WLS_TranComplete = S("完成全部传输任务！", "All transfer tasks completed!");
    t.WLS_ProhibitsBulkDownload = S("系统服务器端禁止批量下载文件！", "System prohibits bulk download!");
    if (language == HSL_NONE) {
        // The tree has no labels without a language.
    } else {
        t.UploadRoot = S("批量上传任务", "Bulk upload task");
        t.Uploading = S("上传任务", "Uploading list");
        t.UploadDone = S("完成上传", "Upload completed");
        t.Dustbin = S("垃圾箱", "Dustbin ");
        t.DownloadRoot = S("批量下载任务", "Bulk download task");
        t.Downloading = S("下载任务", "Downloading list");
        t.DownloadDone = S("完成下载", "Download completed");
    }
    const char* cnCols[8] = {"状态",     "源目录/文件", "目标目录/文件", "文件数量",
                             "文件空间", "开始时间",    "速度",          "结束时间"};
    const char* enCols[8] = {
        "Status",  " Source folder/file", "Target folder/file", "File number", "File space", " Start time", " Speed",
        "End Time"};
    for (int i = 0; i < 8; ++i) t.Columns[i] = cn ? cnCols[i] : enCols[i];
    t.DetailsPage = S("详细信息", "Details");
    t.FileName = S("文件名称", "File name");
    t.StateLabel = S("上传状态：", "Upload state: ");
    t.CountLabel = S("完成数量/文件总数: ", "Completed number /Total number: ");
    t.SizeLabel = S("完成大小/文件大小: ", "Completed size / File size : ");
    t.ConditionsPage = S(" 传输条件 ", "Transfer conditions");
    t.LogPage = S(" 传输日志 ", "Transfer log");
    t.FailuresPage = S(" 错误信息 ", " Error Message ");
    t.Start = S("开始", "Start");
    t.Pause = S("暂停", "Pause");
    t.Delete = S("删除", "Delete");
    t.StartAll = S("开始全部", "Start all");
    t.StopAll = S("停止全部", "Stop all");
    t.DeleteAll = S("删除全部", "Delete all");
    t.StartContinue = S("开始/续传", "Start/Continue");
    t.Restart = S("重新开始", "Restart");
    t.ModifySettings = S("修改设置", "Modify settings");
    return t;
}

// ---------------------------------------------------------------------------------------------

TBatchView::TBatchView(TBatchCenterEnv env, THS_Language language) : FLang(language), T(BatchViewTexts(language)) {
    // The centre gets its own copy of env, with the view's language and callbacks. The callbacks
    // capture this; FCenter is declared after FOwner, so it is destroyed first.
    env.Language = language;
    // With a trailing '/', Details can append "<id>.log" straight to FIndexFolder.
    FIndexFolder = env.IndexFolder.empty() ? BatchIndexFolder() : env.IndexFolder;
    if (!FIndexFolder.empty() && FIndexFolder.back() != '/') FIndexFolder += '/';
    // ShowMessage and EditTask are read at each call, so they may be set after construction.
    env.ShowMessage = [this](const std::string& s) { Message(s); };
    // Without an editor, the centre's edit of a new task is accepted unchanged.
    env.EditTask = [this](TBatchTransport& t) { return EditTask ? EditTask(t, true) : true; };
    // The events arrive on the thread that pumps FOwner (the window's), with copied values.
    env.Hooks.OnFileStarted = [this](int32_t id, const std::string& path) {
        // operator[] creates the entry on a task's first event; nothing here removes entries.
        std::lock_guard<std::mutex> l(FLiveLock);
        auto& live = FLive[id];
        live.CurrentFile = path;
    };
    env.Hooks.OnLogLine = [this](int32_t id, const std::string& line) {
        std::lock_guard<std::mutex> l(FLiveLock);
        FLive[id].LastLog = line;
    };
    // FOwner is the queue on which the centre posts worker events; Pump drains it.
    FCenter = std::make_unique<TBatchCenter>(std::move(env), FOwner);
}

// Gives the workers up to 4000 ms to end.
TBatchView::~TBatchView() { Shutdown(4000); }

void TBatchView::Shutdown(int waitMs) {
    if (!FCenter) return;
    // Every worker's task is written back before the workers are told to stop; a worker that does
    // not end in time is left to end on its own (its next start resumes from its index).
    FCenter->Shutdown(waitMs);
    // The executor is shut down only after the centre has stopped its workers.
    FOwner.Shutdown();
}

bool TBatchView::Pump() {
    // Pump(0) runs whatever is queued without waiting; any event run counts as a change.
    bool changed = FOwner.Pump(0) > 0;
    for (auto it = FRestarts.begin(); it != FRestarts.end();) {
        // A restart completes once its old worker has finished or no worker was kept. The entry is
        // erased before Restart, so from then on ShowList and Snapshot read the task's real state.
        if (!it->second || it->second->Finished()) {
            int32_t id = it->first;
            it = FRestarts.erase(it);
            FCenter->Restart(id);  // no worker left: deletes the index files and starts from state 1
            changed = true;
        } else {
            ++it;
        }
    }
    // The grid is rebuilt only when an event ran or a restart completed.
    if (changed) Relist();
    return changed;
}

// Rows follow the store's order. A running worker's state overrides the stored one, and a pending
// restart reads as ST_Init, matching Snapshot, so a task's list and its row agree.
void TBatchView::ShowList(int node, int32_t select) {
    FNode = node;
    FRows.clear();
    FSelected = 0;
    for (const auto& t : FCenter->Store().GetAllTask()) {
        TBatchTransport cur = t;
        if (auto w = FCenter->FindWorker(t.Id)) cur.St = w->TaskState();
        if (FRestarts.count(t.Id)) cur.St = ST_Init;
        if (TaskInNode(cur, node)) FRows.push_back(t.Id);
    }
    // The previous selection survives only if its task is still in the new list; otherwise nothing
    // is selected.
    if (select && std::find(FRows.begin(), FRows.end(), select) != FRows.end()) FSelected = select;
}

void TBatchView::SelectNode(int node) { ShowList(node, 0); }

void TBatchView::Relist() { ShowList(FNode, FSelected); }

// With a worker, the counters come from the centre's snapshot and the task from the worker's copy
// with the snapshot's state. Without one, the stored task is used and the counters stay at zero.
TTaskSnapshot TBatchView::Snapshot(int32_t id) {
    TTaskSnapshot s;
    auto w = FCenter->FindWorker(id);
    if (w) {
        const TBatchTaskSnapshot v = FCenter->Snapshot(id);
        s.Running = true;
        s.Task = w->GetTaskInfo();
        s.Task.St = v.State;
        s.Paused = v.Paused;
        s.AllCount = static_cast<int32_t>(v.AllCount);
        s.FinishedCount = static_cast<int32_t>(v.FinishedCount);
        s.FinishedSize = v.FinishedSize;
        s.Rate = v.Rate;
        s.Scale = v.Scale;
        s.LastLog = v.LastLogLine;
        s.FileTotal = v.FileSize;
        s.FileDone = v.FileDone;
    } else {
        s.Task = FCenter->Store().GetTask(id);
    }
    if (FRestarts.count(id)) s.Task.St = ST_Init;
    std::lock_guard<std::mutex> l(FLiveLock);
    auto it = FLive.find(id);
    // Live values apply only while a worker exists, so a stopped task shows no stale file name. A
    // non-empty event log line replaces the snapshot's last line.
    if (it != FLive.end() && w) {
        s.CurrentFile = it->second.CurrentFile;
        if (!it->second.LastLog.empty()) s.LastLog = it->second.LastLog;
    }
    return s;
}

TGridRow TBatchView::Row(int32_t id) {
    TGridRow r;
    TTaskSnapshot s = Snapshot(id);
    const auto& t = s.Task;
    r.Id = id;
    r.Icon = StateIcon(t.St);
    r.Cells[0] = std::to_string(id);
    r.Cells[1] = t.SourceFolderName;
    r.Cells[2] = t.DestFolderName;
    if (s.Running) {
        // Folder tasks show the total and completed file counts. A single file shows the bytes
        // transferred in whole KB (5000 bytes gives "4K"), and only once a byte has moved.
        if (t.FF != FF_File)
            r.Cells[3] = Fill2(T.WLS_Complete, std::to_string(s.AllCount), std::to_string(s.FinishedCount));
        else if (s.FinishedSize > 0) r.Cells[3] = T.WLS_Tran + std::to_string(s.FinishedSize / 1024) + "K";
        // The byte scale is refreshed at most twice a second inside a transfer; the file count keeps
        // the bar moving across many small files.
        double byCount = s.AllCount > 0 ? static_cast<double>(s.FinishedCount) / s.AllCount : 0.0;
        // The bar takes the larger of the byte scale and the count ratio; a non-finite scale
        // counts as 0. Example: scale 0.2 with 30 of 50 files gives 0.6.
        r.Scale = std::clamp(std::max(std::isfinite(s.Scale) ? s.Scale : 0.0, byCount), 0.0, 1.0);
        r.Cells[5] = DateTimeToText(t.RunStartTime);
        r.Cells[6] = T.WLS_PerSecond + std::to_string(std::llround(std::isfinite(s.Rate) ? s.Rate : 0)) + "K";
    } else {
        // Without a worker, states 0 and 4 show a full bar, state 9 shows no bar (-1), and any
        // other state an empty bar.
        r.Scale = (t.St == 0 || t.St == 4) ? 1.0 : (t.St == 9 ? -1 : 0.0);
        r.Cells[5] = TimeOfDayText(t.TaskStartTime);
        // An end time that was never set leaves the column empty.
        if (!RunTimeIsNever(t.RunEndTime)) r.Cells[7] = DateTimeToText(t.RunEndTime);
    }
    return r;
}

void TBatchView::SelectRow(int32_t id) {
    // An id that is not in the grid clears the selection.
    FSelected = std::find(FRows.begin(), FRows.end(), id) != FRows.end() ? id : 0;
}

TActionEnables TBatchView::Enables() {
    TActionEnables e;
    // Done and bin lists offer no start or pause, and a root node offers no bulk actions; all
    // other enables keep their default true.
    if (In(FNode, {TN_UploadDone, TN_UploadBin, TN_DownloadDone, TN_DownloadBin})) {
        e.Start = e.Pause = e.StartAll = e.StopAll = false;
    }
    if (FNode == TN_None) e.StartAll = e.StopAll = e.DeleteAll = false;
    // A running task offers either Start or Pause, depending on whether its worker is suspended,
    // and no Restart. A stopped task offers Delete and Restart only. A pending restart also blocks
    // start, pause and restart.
    if (FSelected) {
        auto w = FCenter->FindWorker(FSelected);
        if (w) {
            e.Start = e.Pause = e.Delete = true;
            e.Restart = false;
            if (w->GetSuspendedEx()) e.Pause = false;
            else e.Start = false;
        } else {
            e.Start = e.Pause = false;
            e.Delete = e.Restart = true;
        }
        if (FRestarts.count(FSelected)) e.Start = e.Pause = e.Restart = false;
        e.Modify = true;
    }
    return e;
}

TTaskDetails TBatchView::Details() {
    TTaskDetails d;
    if (!FSelected) return d;
    TTaskSnapshot s = Snapshot(FSelected);
    const auto& t = s.Task;
    d.State = TaskStateText(t.St, FLang);
    // While a file is in transfer, the state names the direction and whether it is a single or
    // bulk task. A state other than ST_Processing goes back to its plain text.
    if (s.Running && !s.CurrentFile.empty()) {
        d.State = t.FF == FF_File ? (t.TranStyle == TS_Upload ? T.WLS_Upload : T.WLS_Download)
                                  : (t.TranStyle == TS_Upload ? T.WLS_BulkUpload : T.WLS_BulkDownload);
        if (t.St != ST_Processing) d.State = TaskStateText(t.St, FLang);
    }
    d.FileName = s.CurrentFile;
    d.LastLog = s.LastLog;
    if (t.St == ST_Error) {
        d.ErrorColour = true;
        // The hint pointing to the transfer log is appended only for the error state.
        d.LastLog = s.LastLog + T.WLS_ViewLog;
    }
    if (s.FileTotal > 0 || s.FileDone > 0) {
        // Sizes round up by one KB, so 0 bytes reads "1K". Position: 500 of 1000 bytes gives
        // 500/1001*1000+0.99 ≈ 500.49, which rounds to 500, clamped to 0..1000.
        d.SizeInfo = std::to_string(s.FileDone / 1024 + 1) + "K/" + std::to_string(s.FileTotal / 1024 + 1) + "K";
        d.SizePos = static_cast<int>(std::clamp<double>(
            std::round(static_cast<double>(s.FileDone) / (static_cast<double>(s.FileTotal) + 1) * 1000 + 0.99), 0,
            1000));
    }
    if (s.Running) {
        d.NumInfo = std::to_string(s.FinishedCount) + "/" + std::to_string(s.AllCount);
        d.CountMax = s.AllCount;
        d.CountPos = std::min(s.FinishedCount, s.AllCount);
    }
    d.Conditions = TaskConditionsText(t, FLang);
    // The log comes from the live worker first. Failures fall back to the centre's last error log.
    // With no live log, the saved "<id>.log" is read; if it holds the separator, everything from
    // the separator on replaces the failures.
    if (auto w = FCenter->FindWorker(FSelected)) {
        d.Log = w->GetLogText();
        d.Failures = w->GetErrorLog();
    }
    if (d.Failures.empty()) d.Failures = FCenter->LastErrorLog(FSelected);
    if (d.Log.empty()) {
        d.Log = LoadTextFile(FIndexFolder + std::to_string(FSelected) + ".log");
        size_t p = d.Log.find(kErrorSeparator);
        if (p != std::string::npos) d.Failures = d.Log.substr(p);
    }
    return d;
}

bool TBatchView::Start() {
    if (!FSelected) {
        Message(T.WLS_SelTask);
        return false;
    }
    // A task waiting for its restart is left alone but reported as handled.
    if (FRestarts.count(FSelected)) return true;
    FCenter->SetTaskState(FSelected, ST_Processing);
    Relist();
    return true;
}

bool TBatchView::Pause() {
    if (!FSelected) {
        Message(T.WLS_SelTask);
        return false;
    }
    if (FRestarts.count(FSelected)) return true;
    FCenter->SetTaskState(FSelected, ST_Paused);
    Relist();
    return true;
}

bool TBatchView::Delete() {
    if (!FSelected) {
        Message(T.WLS_SelTask);
        return false;
    }
    int32_t id = FSelected;
    // Dropping the pending restart first keeps Pump from restarting the deleted task. The row is
    // removed locally, with no relist.
    FRestarts.erase(id);
    FCenter->Delete(id);
    FRows.erase(std::remove(FRows.begin(), FRows.end(), id), FRows.end());
    FSelected = 0;
    return true;
}

bool TBatchView::Restart() {
    if (!FSelected) {
        Message(T.WLS_SelTask);
        return false;
    }
    int32_t id = FSelected;
    if (FRestarts.count(id)) return true;
    auto w = FCenter->FindWorker(id);
    // Without a worker, the centre restarts the task at once.
    if (!w) {
        FCenter->Restart(id);
    } else {
        // The old worker is told to stop without waiting for it: the fresh start follows in Pump
        // once it has ended, so the window never blocks on a transfer in progress.
        TBatchTransport t = w->GetTaskInfo();
        FCenter->SetTaskState(id, ST_Completed);  // removes and stops the worker
        TBatchTransport stored = FCenter->Store().GetTask(id);
        // The stored copy keeps the worker's run start time.
        stored.St = ST_Init;
        stored.RunStartTime = t.RunStartTime;
        FCenter->Store().SetTask(stored);  // a crash meanwhile still restarts the task
        FCenter->Store().Save();
        // The worker is kept here so that Pump can poll Finished after the centre has let go of
        // it.
        FRestarts[id] = w;
    }
    Relist();
    return true;
}

bool TBatchView::ModifySettings() {
    if (!FSelected) {
        Message(T.WLS_SelTask);
        return false;
    }
    int32_t id = FSelected;
    TBatchTransport t = FCenter->Store().GetTask(id);
    // A stored id of 0 means no such task; a missing or cancelled editor leaves everything
    // unchanged. The id is restored in case the editor changed it.
    if (t.Id == 0 || !EditTask || !EditTask(t, false)) return false;
    t.Id = id;
    FCenter->ModifyTask(t);
    Relist();
    return true;
}

void TBatchView::StartAll() {
    // Bulk start and stop apply only to the two in-progress lists.
    if (FNode != TN_Uploading && FNode != TN_Downloading) return;
    // The loop runs over a copy, so a change to FRows during the centre's calls cannot disturb it.
    for (int32_t id : std::vector<int32_t>(FRows))
        if (!FRestarts.count(id)) FCenter->SetTaskState(id, ST_Processing);
    Relist();
}

void TBatchView::StopAll() {
    if (FNode != TN_Uploading && FNode != TN_Downloading) return;
    for (int32_t id : std::vector<int32_t>(FRows))
        if (!FRestarts.count(id)) FCenter->SetTaskState(id, ST_Paused);
    Relist();
}

void TBatchView::DeleteAll() {
    if (FNode == TN_None) return;
    // Tasks in a bin list get ST_Unknown; tasks in any other list get ST_Deleted.
    const uint8_t s = (FNode == TN_UploadBin || FNode == TN_DownloadBin) ? ST_Unknown : ST_Deleted;
    for (int32_t id : std::vector<int32_t>(FRows)) {
        FRestarts.erase(id);
        FCenter->SetTaskState(id, s);
    }
    // Rows and selection are cleared directly, with no relist.
    FRows.clear();
    FSelected = 0;
}

int32_t TBatchView::AppendTask(const TBatchTransport& task) {
    int32_t id = FCenter->AppendTask(task);
    // A positive id means the task was added. The list of its direction is shown and the task
    // selected when it is listed there.
    if (id > 0) {
        TBatchTransport t = FCenter->Store().GetTask(id);
        ShowList(t.TranStyle == TS_Download ? TN_Downloading : TN_Uploading, id);
    }
    return id;
}

int32_t TBatchView::AppendTask(const std::string& handOffText) {
    int32_t id = FCenter->AppendTask(handOffText);
    if (id > 0) {
        TBatchTransport t = FCenter->Store().GetTask(id);
        ShowList(t.TranStyle == TS_Download ? TN_Downloading : TN_Uploading, id);
    }
    return id;
}

void TBatchView::StartStored() {
    FCenter->UMRobotStartAll();
    ShowList(TN_Uploading, 0);
    // The first uploading row, if any, becomes the selection.
    if (!FRows.empty()) FSelected = FRows.front();
}

}  // namespace zt
