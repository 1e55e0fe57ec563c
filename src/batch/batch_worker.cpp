/*
 * Runs one batch transfer task on its own thread, and reports progress through atomics that
 * Snapshot reads and through events posted to the owner executor. StartEx creates the thread once;
 * StartEx and PauseEx set the state, move FRefCount between odd and even and signal FEvent; StopEx
 * ends everything. Execute waits while suspended, passes ScheduleGate, builds the run's file index
 * once with InitEx, then calls ProcessOneFile until the index has no file left. ProcessOneFile
 * transfers either on the worker's thread or through lane threads, whose number follows the flight
 * limit. EndOfRun logs the run and posts RunOver so the centre decides what follows. ErrorPath
 * blocks the worker until the centre answers.
 */
#include "batch/batch_worker.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "common/filetype.h"
#include "common/folders.h"
#include "common/hashes.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/textfile.h"
#include "common/unicode.h"
#include "platform/system_clock.h"

namespace zt {

namespace fs = std::filesystem;

namespace {

// TDateTime counts days, so one second is 1/86400 of a day.
constexpr double kSecond = 1.0 / 86400.0;

std::string Slashes(std::string s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
    return s;
}

// Empty text gives def; "true" and "false" match case-insensitively. An optionally signed integer
// is true unless it holds only '0' and '-': "0" and "-0" are false, "12" is true. A lone "-" or
// other text gives def.
bool BoolTag(const std::string& v, bool def) {
    std::string s = AsciiLower(TrimControl(v));
    if (s.empty()) return def;
    if (s == "true") return true;
    if (s == "false") return false;
    bool digits = !s.empty();
    for (size_t i = (s[0] == '-' ? 1 : 0); i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') digits = false;
    if (!digits || s == "-") return def;
    return s.find_first_not_of("0-") != std::string::npos;
}

bool ParseI64(const std::string& text, int64_t& out) { return TryStrToInt64(TrimControl(text), out); }

// "yyyy-mm-dd hh:mm:ss" exactly.
bool ParseExactDate(const std::string& s, TDateTime& out) {
    if (s.size() != 19) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool want = (i == 4 || i == 7)     ? c == '-'
                    : i == 10              ? c == ' '
                    : (i == 13 || i == 16) ? c == ':'
                                           : (c >= '0' && c <= '9');
        if (!want) return false;
    }
    TDateTimeParts p;
    p.Year = std::stoi(s.substr(0, 4));
    p.Month = std::stoi(s.substr(5, 2));
    p.Day = std::stoi(s.substr(8, 2));
    p.Hour = std::stoi(s.substr(11, 2));
    p.Minute = std::stoi(s.substr(14, 2));
    p.Second = std::stoi(s.substr(17, 2));
    return TryEncodeDateTime(p, out);
}

// Calls fn with each line of text (split at LF, a CR before it dropped), as views into text: a list
// of many files is never copied line by line.
template <class Fn>
void ForEachLine(std::string_view text, Fn fn) {
    // A text ending in '\n' yields a last empty line, and an empty text yields one empty line.
    size_t p = 0;
    while (p <= text.size()) {
        const size_t e = text.find('\n', p);
        std::string_view line = text.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        if (e == std::string_view::npos) break;
        p = e + 1;
    }
}

// The local path of a relative server path under the base folder, or empty when it would leave it.
std::string JoinInside(const std::string& base, std::string rel) {
    rel = Slashes(rel, '\\', '/');
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    std::string b = base;
    if (!b.empty() && b.back() != '/') b += '/';
    if (rel.empty()) return b;
    if (!IsSafeRelativePath(rel)) return {};
    return b + rel;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void TAutoEvent::Set() {
    {
        std::lock_guard<std::mutex> l(m_);
        signalled_ = true;
    }
    // The flag is set under the lock and the wakeup sent after it is released.
    cv_.notify_all();
}

void TAutoEvent::Reset() {
    std::lock_guard<std::mutex> l(m_);
    signalled_ = false;
}

// Polls stop every 200 ms. A wait that ends by stop leaves the signal untouched; a wait that ends
// by the signal consumes it.
void TAutoEvent::Wait(const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> l(m_);
    while (!signalled_) {
        if (stop && stop()) return;
        cv_.wait_for(l, std::chrono::milliseconds(200));
    }
    signalled_ = false;
}

// Unparseable text gives def; any number is clamped to 1..kMaxFilesInFlight, so "0" gives 1.
int FilesInFlightSetting(const std::string& text, int def) {
    int64_t v = 0;
    if (!TryStrToInt64(TrimControl(text), v)) return def;
    return static_cast<int>(std::clamp<int64_t>(v, 1, kMaxFilesInFlight));
}

struct TCustomBathFileDeal::TLane {
    std::thread thread;
    std::condition_variable cv;  // a job for this lane, or the lanes stop (FLaneLock)
    bool hasJob = false;         // a file is assigned (and in transfer until this clears)
    TTidyFile job;
};

// Works on backslash paths and returns what follows the first occurrence of the source folder
// name. Example: "C:\a\b\f.txt" under "C:\a" gives "\b\f.txt". Without a match, it returns what
// follows a drive "X:\", else the whole path.
std::string DownloadRelativePath(const std::string& serverPath, const std::string& sourceFolderName) {
    std::string path = Slashes(serverPath, '/', '\\');
    std::string sfn = Slashes(sourceFolderName, '/', '\\');
    if (!sfn.empty()) {
        size_t p = path.find(sfn);
        if (p != std::string::npos) return path.substr(p + sfn.size());
    }
    size_t c = path.find(":\\");
    if (c != std::string::npos) return path.substr(c + 2);
    return path;
}

// Returns the source folder's last component, without any drive prefix, with a backslash:
// "C:\data\photos\" gives "photos\". A bare "C:" gives empty.
std::string DownloadRootPart(const std::string& sourceFolderName) {
    std::string s = Slashes(sourceFolderName, '/', '\\');
    while (!s.empty() && s.back() == '\\') s.pop_back();
    size_t p = s.rfind('\\');
    std::string last = p == std::string::npos ? s : s.substr(p + 1);
    if (size_t c = last.find(':'); c != std::string::npos) last = last.substr(c + 1);
    return last.empty() ? std::string() : last + "\\";
}

// ---------------------------------------------------------------------------------------------

TCustomBathFileDeal::TCustomBathFileDeal(TBatchWorkerEnv env)
    : FEnv(std::move(env)), FClock(FEnv.clock ? FEnv.clock : &platform::SystemClock()),
      FFlight(FEnv.FilesInFlight, FEnv.FilesInFlightMax), FHS_Language(FEnv.Language),
      FOnlyTimeCheck(FEnv.OnlyTimeCheck) {
    // Languages other than HSL_CN and HSL_ENG leave every message empty.
    const bool cn = FHS_Language == HSL_CN;
    const bool none = FHS_Language != HSL_CN && FHS_Language != HSL_ENG;
    auto L = [&](const char* zh, const char* en) -> std::string { return none ? "" : cn ? zh : en; };
    WLS_TranData = L("共完成传输数据", "Completed data transfer ");
    WLS_StartSearch = L("开始搜索目录下文件...", "Start search files in the directory...");
    WLS_CompleteSearch = L("完成目录文件搜索！", "Complete files search in the directory!");
    WLS_GetList = L("从服务器得到文件列表，请等待...", "Getting list of files from the server, please wait ...");
    WLS_TaskInit = L(" 任务初始化开始...", "Task initialization...");
    WLS_InitOver = L("任务初始化完成...", "Task initialization over...");
    WLS_ImgSizeErr =
        L(" 上传失败，图片大小不符合要求！", "Upload failed because the image size does not meet the requirements!");
    WLS_FileSizeErr = L(" 上传失败，文件大小超出服务器设置的允许上传文件的大小",
                        "Upload failed, because the file size exceeds the upload file size limit");
    WLS_FileKindErr = L(" 上传失败，文件类型不在服务器端允许范围内！",
                        "Upload failed because the file type is not allowed to upload to the server!");
    WLS_TranInfo = L(" 开始传输文件\"%s\"，大小：%s", " Start Transmission '%s', size: %s");
    WLS_TranComplete = L("完成全部传输任务！", "All transfer tasks completed!");
    WLS_TranErr = L("传输失败的情况：", "Transmission failures:");
    WLS_SearchNum = L("共搜索文件%s个", "Total files %s");
    WLS_Total = L("得到文件%s个，请等待...", "Get total number of files: %s, please wait...");
    WLS_FinishedCount = L("需要处理的文件%s个", "%s files need to be processed");
}

TCustomBathFileDeal::~TCustomBathFileDeal() {
    // StopEx wakes every wait of the thread, so the join below can return.
    StopEx();
    if (FThread.joinable()) FThread.join();
}

void TCustomBathFileDeal::Emit(std::function<void(TBatchWorkerEvents&, int32_t taskId)> event) {
    // Without an owner or event sink, events are dropped. The task id is read when the event is
    // posted, and the event runs on the owner's thread.
    if (!FEnv.owner || !FEnv.events) return;
    FEnv.owner->Post([events = FEnv.events, id = TaskId(), event = std::move(event)] { event(*events, id); });
}

TBatchTaskSnapshot TCustomBathFileDeal::Snapshot() const {
    TBatchTaskSnapshot s;
    {
        std::lock_guard<std::mutex> l(FTaskLock);
        s.TaskId = FTaskInfo.Id;
        s.State = FTaskInfo.St;
    }
    s.Running = FStarted.load() && !FFinished.load();
    s.Paused = GetSuspendedEx();
    s.AllCount = FAllCount.load();
    s.FinishedCount = FFinishedCount.load();
    // Finished bytes include the bytes of files still in transfer, so the size moves during a
    // large file.
    s.FinishedSize = FFinishedSize.load() + FCurrentDone.load();
    s.Rate = FRate.load();
    s.Scale = FFinishedScale.load();
    s.FileSize = FFileSize.load();
    s.FileDone = FFileDone.load();
    s.LastLogLine = GetLastLogStr();
    return s;
}

TDateTime TCustomBathFileDeal::Now() const { return FClock->Now(); }
std::string TCustomBathFileDeal::Stamp() const { return DateTimeToText(Now()); }

TBatchTransport TCustomBathFileDeal::GetTaskInfo() const {
    std::lock_guard<std::mutex> l(FTaskLock);
    return FTaskInfo;
}
void TCustomBathFileDeal::SetTaskInfo(const TBatchTransport& task) {
    std::lock_guard<std::mutex> l(FTaskLock);
    FTaskInfo = task;
}
int32_t TCustomBathFileDeal::TaskId() const {
    std::lock_guard<std::mutex> l(FTaskLock);
    return FTaskInfo.Id;
}
uint8_t TCustomBathFileDeal::TaskState() const {
    std::lock_guard<std::mutex> l(FTaskLock);
    return FTaskInfo.St;
}
void TCustomBathFileDeal::SetSt(uint8_t st) {
    std::lock_guard<std::mutex> l(FTaskLock);
    FTaskInfo.St = st;
}

void TCustomBathFileDeal::StartEx() {
    // Both times are reset here: FLastStatDT throttles the progress refresh, and FLastStatDT2 is
    // the start of the rate's time span.
    FLastStatDT = Now();
    FLastStatDT2 = Now();
    SetSt(ST_Processing);
    int32_t v = FRefCount.load();
    // Only an even count is raised, so repeated starts leave FRefCount odd. PauseEx lowers only an
    // odd count.
    if ((v & 1) == 0) FRefCount.fetch_add(1);
    FEvent.Set();
    bool expected = false;
    // The thread is created only on the first start and never after a stop. Later calls only
    // resume through FEvent. On leaving Execute, the thread stops its lanes and cleans up before
    // it sets FFinished for WaitFinished.
    if (!Terminated() && FStarted.compare_exchange_strong(expected, true)) {
        FThread = std::jthread([this, stop = FStop.get_token()] {
            Execute(stop);
            StopLanes();
            Cleanup();
            {
                std::lock_guard<std::mutex> l(FFinishLock);
                FFinished = true;
            }
            FFinishCv.notify_all();
        });
    }
}

void TCustomBathFileDeal::PauseEx() {
    SetSt(ST_Paused);
    int32_t v = FRefCount.load();
    if ((v & 1) == 1) FRefCount.fetch_sub(1);
    FEvent.Set();
}

void TCustomBathFileDeal::StopEx() {
    FIsBreak = 1;
    FTerminated = true;
    FStop.request_stop();
    FEvent.Set();
    { std::lock_guard<std::mutex> l(FSleepLock); }  // a sleeper is either waiting or sees the flag
    FSleepCv.notify_all();
    { std::lock_guard<std::mutex> l(FLaneLock); }
    FLaneCv.notify_all();
    // A worker that never started counts as finished at once, so WaitFinished does not time out on
    // it.
    if (!FStarted.load()) {
        std::lock_guard<std::mutex> l(FFinishLock);
        FFinished = true;
    }
    FFinishCv.notify_all();
}

bool TCustomBathFileDeal::WaitFinished(int ms) {
    std::unique_lock<std::mutex> l(FFinishLock);
    // True when the thread has finished within ms.
    return FFinishCv.wait_for(l, std::chrono::milliseconds(ms), [&] { return FFinished.load(); });
}

bool TCustomBathFileDeal::SleepMs(int ms) {
    std::unique_lock<std::mutex> l(FSleepLock);
    FSleepCv.wait_for(l, std::chrono::milliseconds(ms), [&] { return Terminated(); });
    // False when the sleep ended by a stop.
    return !Terminated();
}

void TCustomBathFileDeal::Execute(std::stop_token) {
    // last holds ProcessOneFile's previous answer: true while a run goes on, false after its end
    // or a failure.
    bool last = false;
    while (!Terminated()) {
        if (GetSuspendedEx()) {
            FEvent.Wait([&] { return Terminated() || !GetSuspendedEx(); });
        } else if (ScheduleGate(last)) {
            // InitEx runs once per run; EndOfRun and a failed server list clear FInit again.
            if (!FInit) {
                FInit = true;
                InitEx();
            }
            if (Terminated()) break;
            last = ProcessOneFile();
        } else {
            SleepMs(200);
        }
    }
}

void TCustomBathFileDeal::Cleanup() {
    // Setting FIsBreak tells any transfer still in progress to stop. The index files are deleted
    // only for a completed task; otherwise the next start resumes from them.
    FIsBreak = 1;
    PSearch.reset();
    if (PIndex) {
        if (TaskState() == ST_Completed) PIndex->DeleteIndexFile();
        PIndex.reset();
    }
}

bool TCustomBathFileDeal::ScheduleGate(bool last) {
    TBatchTransport t = GetTaskInfo();
    // Only run-once tasks (TaskCyc <= 0) let lanes chain files, and they pass the gate every time.
    FLaneChain = t.TaskCyc <= 0;
    if (t.TaskCyc <= 0) {
        SetSt(ST_Processing);
        return true;
    }
    SetSt(ST_Waiting);
    TDateTime now = Now();
    // Periodic tasks wait until the time of day reaches TaskStartTime's time of day, and until
    // TaskCyc hours have passed since RunEndTime. Example: TaskCyc 0.5 needs 30 whole minutes.
    double tod = now - std::floor(now);
    double startTod = t.TaskStartTime - std::floor(t.TaskStartTime);
    if (tod + 1e-9 < startTod) return false;
    double minutesSinceEnd = std::floor((now - t.RunEndTime) * 1440.0 + 1e-7);
    if (minutesSinceEnd < t.TaskCyc * 60.0) return false;
    // While a run goes on, the minutes since TaskStartTime must also fall in the first four of a
    // period. Example: TaskCyc 1 gives period 60; 62 minutes passes (r = 2), 65 waits (r = 5).
    if (last) {
        long long period = std::llround(t.TaskCyc * 60.0);
        if (period > 0) {
            long long m = static_cast<long long>(std::floor((now - t.TaskStartTime) * 1440.0 + 1e-7));
            long long r = ((m % period) + period) % period;
            if (r >= 4) return false;
        }
    }
    SetSt(ST_Processing);
    return true;
}

void TCustomBathFileDeal::AddErr(const std::string& line) {
    std::lock_guard<std::mutex> l(FLogLock);
    FErrList.push_back(line);
}

void TCustomBathFileDeal::InitEx() {
    {
        std::lock_guard<std::mutex> l(FLogLock);
        FErrList.clear();
    }
    TDateTime now = Now();
    {
        std::lock_guard<std::mutex> l(FTaskLock);
        FTaskInfo.RunStartTime = now;
    }
    AppendLog(Stamp() + WLS_TaskInit);
    TBatchTransport t = GetTaskInfo();
    // The index is built once per worker and kept across periodic upload runs. It filters by the
    // task's size, date and type limits.
    if (!PIndex) {
        PIndex = std::make_unique<TFileIndex>();
        PIndex->FTaskId = t.Id;
        PIndex->FMinFileSize = t.MinSize;
        PIndex->FMaxFileSize = t.MaxSize;
        PIndex->FMinDT = t.FileStartDate;
        PIndex->FMaxDT = t.FileEndDate;
        PIndex->SetFileTypes(t.Types);
        PIndex->FOnAppendFile = [](const std::string&) {};
        PIndex->Init(FEnv.IndexFolder);
        PIndex->Load();
    }
    bool scan = true;
    if (t.TranStyle == TS_Upload && t.TaskCyc > 0.00001) {
        // Periodic uploads look at files changed since one period before the last run ended (the
        // key already tells changed files apart; the window only saves work). A time filter of the
        // task itself still applies: the two windows are intersected.
        TDateTime from = t.RunEndTime - t.TaskCyc / 24.0;
        TDateTime to = now;
        if (t.FileEndDate > t.FileStartDate) {
            from = std::max(from, t.FileStartDate);
            to = std::min(to, t.FileEndDate);
            if (from >= to) scan = false;
        }
        PIndex->FMinDT = from;
        PIndex->FMaxDT = to;
    }
    auto& remote = *FEnv.Remote;
    if (t.TranStyle == TS_Upload) {
        // The server's limit is in MB; a non-positive answer means 200 MB.
        int64_t mb = remote.GetMaxFileSize();
        if (mb <= 0) mb = 200;
        FServerFileMaxSize = mb * 1024 * 1024;
        TFileTypeArray types;
        // If the type query fails, the previous list stays. A list containing 42 is cleared, and
        // an empty list lets UploadOne accept any kind.
        if (remote.GetFileType(types)) {
            if (std::find(types.begin(), types.end(), 42u) != types.end()) types.clear();
            FServerFileType = types;
        }
        if (t.FF == FF_File) {
            if (scan) PIndex->AppendFileInfoEx(t.SourceFolderName);
        } else {
            AppendLog(Stamp() + WLS_StartSearch);
            PSearch = std::make_unique<TSearchFiles>();
            PSearch->SetRoots({t.SourceFolderName});
            PSearch->FIsIncludeSubFolder = t.IsIncludeSubFolder;
            TFileIndex* idx = PIndex.get();
            PSearch->FOnSaveFiles = [idx](const std::vector<std::string>& files) { idx->AppendFileInfo(files); };
            if (scan) {
                TFileIndex::TBulkAppend bulk(*PIndex);  // the scan's batches as one bulk
                PSearch->Execute();
            }
            // The count is logged even when the scan was skipped.
            AppendLog(FormatS(WLS_SearchNum, {std::to_string(PSearch->FAllFileNum)}));
            AppendLog(Stamp() + WLS_CompleteSearch);
        }
    } else if (t.TranStyle == TS_Download) {
        // A single-file download is indexed from the task's SourceFolderId, with size -1. An id of
        // 0 or less indexes nothing, so the run ends at once.
        if (t.FF == FF_File) {
            TTidyFile f{};
            f.PathHash = t.SourceFolderId;
            f.Path = t.SourceFolderName;
            f.Size = -1;
            f.Kind = 0;
            if (f.PathHash > 0) PIndex->AppendFileInfoEx(f);
        } else if (t.St == ST_Init || t.St == ST_Processing || t.St == ST_Completed || t.St == ST_Deleted) {
            LoadDownloadList();
        }
    }
    PIndex->RemoveInvalidKey();
    FFinishedSize = PIndex->FFinishedSize;
    FIsBreak = 0;
    FInit = true;
    // Example: 100 indexed with 30 still undealt gives 70 finished, and the log reports 30 files
    // to process.
    FAllCount = PIndex->GetAllCount(0);
    FFinishedCount = FAllCount - PIndex->GetUndealFileCount(0);
    AppendLog(FormatS(WLS_FinishedCount, {std::to_string(FAllCount - FFinishedCount)}));
    AppendLog(Stamp() + WLS_InitOver);
}

void TCustomBathFileDeal::LoadDownloadList() {
    TBatchTransport t = GetTaskInfo();
    AppendLog(WLS_GetList);
    // The file lines are indexed as they arrive: the list of a large tree is never held whole. A
    // list cut off midway leaves its lines so far in the index; the run fails and the next one
    // fetches the list again (lines already indexed are skipped).
    std::string errorTxt, folderInfo, fail;
    int lines = 0;
    bool fetched;
    {
        // The bulk append closes before the result is checked.
        TFileIndex::TBulkAppend bulk(*PIndex);
        fetched = FEnv.Remote->GetDownloadFiles(
            BatchTransportToText(t), [&](std::string_view raw) { IndexListedFile(t, raw, lines); }, errorTxt,
            folderInfo, fail);
    }
    if (!fetched) {
        // No list is no empty list: the run is not finished but failed like a lost connection.
        AppendLog(fail);
        AddErr(fail);
        FListFailed = true;
        return;
    }
    // Each folder line is mapped like a file path and created locally, so even empty server
    // folders exist. A folder that maps outside the target is logged and skipped.
    const std::string dest = Slashes(t.DestFolderName, '\\', '/');
    const std::string root = t.IncludeRootPath ? DownloadRootPart(t.SourceFolderName) : std::string();
    ForEachLine(folderInfo, [&](std::string_view raw) {
        std::string line = TrimControl(raw);
        if (line.empty()) return;
        std::string rel = root + DownloadRelativePath(line, t.SourceFolderName);
        std::string local = JoinInside(dest, rel);
        if (local.empty()) {
            std::string msg = "Refused server folder outside the target: " + line;
            AppendLog(msg);
            AddErr(msg);
            return;
        }
        std::error_code ec;
        fs::create_directories(local, ec);
    });
    if (!TrimControl(errorTxt).empty()) {
        AppendLog(errorTxt);
        AddErr(errorTxt);
        // Only this exact error text raises the refusal event.
        if (TrimControl(errorTxt) == "System prohibits bulk download")
            Emit([](TBatchWorkerEvents& e, int32_t id) { e.BulkDownloadRefused(id); });
    }
    AppendLog(FormatS(WLS_Total, {std::to_string(lines)}));
}

// Each list line carries tags: P path, K key (must be positive), Fd folder, Sz size, Dt time, D
// deleted. A missing Fd or Sz reads 0. Lines are counted even when their file is refused.
void TCustomBathFileDeal::IndexListedFile(const TBatchTransport& t, std::string_view raw, int& lines) {
    if (TrimControl(raw).empty()) return;
    ++lines;
    TTidyFile f{};
    int64_t v;
    std::string pathTag = GetTagValue(raw, "P");
    f.Path = Slashes(pathTag, '/', '\\');
    if (!ParseI64(GetTagValue(raw, "K"), v) || v <= 0) {
        std::string msg = "Bad file key in the server list: " + f.Path;
        AppendLog(msg);
        AddErr(msg);
        return;
    }
    f.PathHash = v;
    f.FolderId = ParseI64(GetTagValue(raw, "Fd"), v) ? static_cast<int32_t>(v) : 0;
    f.Size = ParseI64(GetTagValue(raw, "Sz"), v) ? v : 0;
    std::string dt = GetTagValue(raw, "Dt");
    TDateTime when = 0;
    if (!ParseExactDate(dt, when)) {
        // The file is still downloaded; with its time unknown it is never taken for deleted-and-
        // older, and a time check never skips it.
        AppendLog("Wrong date format" + dt + " (" + f.Path + ")");
        when = 0;
    }
    f.ModifyDT = when;
    f.DeletedOfServer = BoolTag(GetTagValue(raw, "D"), false);
    f.NameHash = static_cast<int32_t>(NameHash32(f.Path));
    size_t dot = f.Path.rfind('.');
    size_t sep = f.Path.find_last_of("\\/");
    // The extension counts only after the last separator, so "a.b\c" has none.
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep))
        f.Kind = static_cast<uint32_t>(ExtToCode(f.Path.substr(dot + 1)));
    std::string target;
    if (!DownloadTarget(f, t, target)) {
        std::string msg = f.Path + "  " + "Refused server path outside the target folder";
        AppendLog(msg);
        AddErr(msg);
        return;
    }
    PIndex->AppendFileInfoEx(f);
}

// laneDone holds the bytes this lane has reported for its current file. Each report adds only the
// difference to FCurrentDone, so several lanes add into one total. Example: reports of 100 then
// 250 add 100 then 150.
TTransferHooks TCustomBathFileDeal::MakeHooks(std::shared_ptr<std::atomic<int64_t>> laneDone) {
    TTransferHooks h;
    h.PIsBreak = &FIsBreak;
    h.OnTransmitState = [this, laneDone](int64_t all, int64_t done) {
        if (Terminated()) return;
        FCurrentDone += done - laneDone->exchange(done);  // every block: snapshots show it at once
        FFileSize = all;                                  // with several files in flight: the one that moved last
        FFileDone = done;
        TDateTime now = Now();
        // 5.787e-6 of a day is half a second, so rate and scale refresh at most twice a second.
        if (now - FLastStatDT.load() <= 5.787e-6) return;
        const int64_t sent = FFinishedSize.load() + FCurrentDone.load();
        // The rate is the average in KB/s over everything sent since StartEx.
        double secs = (now - FLastStatDT2.load()) * 86400.0;
        if (secs > 0) FRate = (sent / 1024.0) / secs;
        int64_t total = PIndex ? PIndex->AllSize() : 0;
        // The +1 keeps an empty index from dividing by zero: 0 bytes of 0 gives a scale of 0.001.
        FFinishedScale = static_cast<double>(sent) / static_cast<double>(total + 1) + 0.001;
        FLastStatDT = now;
    };
    h.OnTransmitOver = [this, laneDone](int64_t all, int64_t done) {
        if (Terminated()) return;
        FFileSize = all;
        FFileDone = done;
        // The file's final bytes move from the lane's share into the finished total.
        FFinishedSize += done;
        FCurrentDone -= laneDone->exchange(0);
        double secs = (Now() - FLastStatDT2.load()) * 86400.0;
        if (secs > 0) FRate = (FFinishedSize.load() / 1024.0) / secs;
    };
    // Transfers call this between blocks and are held here while the task is suspended.
    h.OnWorkEx = [this] {
        while (GetSuspendedEx() && !Terminated()) FEvent.Wait([&] { return Terminated() || !GetSuspendedEx(); });
    };
    return h;
}

int TCustomBathFileDeal::TransferOne(TTidyFile f, int& code) {
    const uint64_t startMs = FClock->TickMs();
    auto laneDone = std::make_shared<std::atomic<int64_t>>(0);
    TTransferHooks hooks = MakeHooks(laneDone);
    int outcome;
    // Uploads answer 1 or 0; downloads can also answer -1.
    if (GetTaskInfo().TranStyle == TS_Upload) outcome = UploadOne(f, code, hooks) ? 1 : 0;
    else outcome = DownloadOne(f, code, hooks);
    FCurrentDone -= laneDone->exchange(0);  // a transfer that ended without its last report
    Record(f, outcome, startMs);
    return outcome;
}

// Success is recorded only while no break is set, under FRecordLock, because lanes finish
// concurrently. The transfer time, at least 1 ms, feeds the flight control. Outcome 0 records
// nothing, so the file stays undealt and can be handed out again.
void TCustomBathFileDeal::Record(const TTidyFile& f, int outcome, uint64_t startMs) {
    if (outcome == 1) {
        if (FIsBreak.load()) return;
        std::lock_guard<std::mutex> l(FRecordLock);
        PIndex->UpdateState(DEALED_DONE, f.PathHash);
        FlightDone(startMs);
        const int64_t done = FFinishedCount += 1;
        Emit(
            [done, all = int64_t{FAllCount.load()}](TBatchWorkerEvents& e, int32_t id) { e.FilesDone(id, done, all); });
    } else if (outcome == -1) {
        PIndex->UpdateState(DEALED_MAX_TRIES, f.PathHash);  // not handed out again in this run; listed at its end
    }
}

void TCustomBathFileDeal::LaneLoop(TLane& lane) {
    for (;;) {
        TTidyFile f;
        {
            std::unique_lock<std::mutex> l(FLaneLock);
            // A stop with no job ends the lane; a job already assigned still runs.
            lane.cv.wait(l, [&] { return lane.hasJob || FLanesStop; });
            if (!lane.hasJob) return;
            f = lane.job;
        }
        for (;;) {
            int code = 0;
            const int outcome = TransferOne(f, code);
            if (outcome == 0 && IsStrainCode(code)) FlightStrain();
            // A run-once lane takes its next new file itself while the limit allows it.
            if (outcome == 1 && NextForLane(f)) continue;
            std::lock_guard<std::mutex> l(FLaneLock);
            // A local file problem leaves the file unrecorded: it is tried again, at most five times.
            if (outcome == 0 && !Terminated() && code != RC_LocalWrite && code != RC_LocalOpen)
                FLaneFailures.push_back(code);
            lane.hasJob = false;
            --FBusy;
            FLaneCv.notify_all();  // the worker's thread (and a stop) wait on this one
            break;
        }
    }
}

bool TCustomBathFileDeal::NextForLane(TTidyFile& f) {
    // Chaining stops on a stop, pause, break or recorded failure, or when busy lanes exceed the
    // limit. Example: limit 3 with 3 busy goes on; limit 2 with 3 busy stops. FlightLimit is
    // called before FLaneLock is taken.
    if (!FLaneChain.load()) return false;
    const int limit = FlightLimit();  // signs of strain count here as at every hand-out
    {
        std::lock_guard<std::mutex> l(FLaneLock);
        // This lane still counts as busy: it goes on only while the lanes fit the limit.
        if (FLanesStop || Terminated() || GetSuspendedEx() || FIsBreak.load() || !FLaneFailures.empty() ||
            FBusy > limit)
            return false;
        // The limit grew: the worker's thread opens another lane.
        if (FBusy < limit) FLaneCv.notify_all();
    }
    // Only new files are chained; retries are handed out by the worker's thread.
    TTidyFile next = PIndex->GetNewTidyFile(0);
    if (next.PathHash <= 0) return false;
    StartFile(next);
    f = next;
    return true;
}

void TCustomBathFileDeal::StartFile(const TTidyFile& f) {
    // Per-file progress restarts here; the logged size rounds up by one KB.
    FFileDone = 0;
    FFileSize = f.Size;
    AppendLog(Stamp() + FormatS(WLS_TranInfo, {f.Path, std::to_string(f.Size / 1024 + 1) + "K"}));
    Emit([path = f.Path](TBatchWorkerEvents& e, int32_t id) { e.FileStarted(id, path); });
}

int TCustomBathFileDeal::FlightLimit() {
    // Any thread: the worker's and the lanes that take their next file themselves.
    const int64_t strain = FEnv.Remote->StrainCount();
    std::lock_guard<std::mutex> l(FFlightLock);
    // New strain reported by the remote side counts once. The remote side hears the limit only
    // when it changes.
    if (strain > FStrainSeen) {
        FStrainSeen = strain;
        FFlight.Strain(FClock->TickMs());
    }
    const int limit = FFlight.Limit();
    FLimitNow = limit;
    if (limit != FLimitTold) {
        FLimitTold = limit;
        FEnv.Remote->SetFilesInFlight(limit);
    }
    return limit;
}

void TCustomBathFileDeal::FlightDone(uint64_t startMs) {
    std::lock_guard<std::mutex> l(FFlightLock);
    const uint64_t now = FClock->TickMs();
    FFlight.FileDone(now, std::max<uint64_t>(1, now - startMs));
    FLimitNow = FFlight.Limit();
}

void TCustomBathFileDeal::FlightStrain() {
    std::lock_guard<std::mutex> l(FFlightLock);
    FFlight.Strain(FClock->TickMs());
    FLimitNow = FFlight.Limit();
}

void TCustomBathFileDeal::WaitLanes(int n, bool toHandOut) {
    std::unique_lock<std::mutex> l(FLaneLock);
    // Before a hand-out, a limit that grew meanwhile makes room as well.
    auto room = [&] { return FBusy < (toHandOut ? std::max(n, FLimitNow.load()) : n); };
    while (!(room() || !FLaneFailures.empty() || Terminated())) FLaneCv.wait_for(l, std::chrono::milliseconds(200));
}

int TCustomBathFileDeal::BusyLanes() {
    std::lock_guard<std::mutex> l(FLaneLock);
    return FBusy;
}

void TCustomBathFileDeal::StopLanes() {
    {
        std::lock_guard<std::mutex> l(FLaneLock);
        // The flag is set and lanes woken under the lock, but they are joined outside it, since a
        // finishing lane takes FLaneLock.
        FLanesStop = true;
        for (auto& lane : FLanes) lane->cv.notify_all();
    }
    for (auto& lane : FLanes)
        if (lane->thread.joinable()) lane->thread.join();
    FLanes.clear();
}

// Returns true while the run goes on, and false at its end or after a failure.
bool TCustomBathFileDeal::ProcessOneFile() {
    // A failed server list forces a fresh InitEx, and ErrorPath waits for the centre's decision.
    if (FListFailed) {
        FListFailed = false;
        FInit = false;  // the next pass initializes the run again
        ErrorPath(RC_NetError);
        return false;
    }
    const int lanes = FlightLimit();
    auto start = [&](const TTidyFile& f) { StartFile(f); };
    auto none = [] {
        TTidyFile n{};
        n.PathHash = -1;
        return n;
    };
    // One file at a time: a new file, else one to retry.
    auto transferHere = [&](const TTidyFile& f) {
        start(f);
        int code = 0;
        const int outcome = TransferOne(f, code);
        if (outcome == 0 && IsStrainCode(code)) FlightStrain();
        if (outcome == 0 && !Terminated()) {
            if (code == RC_LocalWrite || code == RC_LocalOpen)
                ;  // a local file problem: the file stays unrecorded and is tried again, at most five times
            else ErrorPath(code);
        }
    };
    // With a maximum of one file in flight, every file, new or retried, goes through this thread.
    if (FFlight.Max() == 1) {
        TTidyFile f = PIndex ? PIndex->GetTidyFile(0) : none();
        if (f.PathHash <= 0) {
            EndOfRun();
            return false;
        }
        transferHere(f);
        return true;
    }
    // Parallel mode: wait for a free lane under the current limit.
    WaitLanes(lanes, true);
    if (Terminated()) return false;
    if (GetSuspendedEx()) return true;  // paused meanwhile: no new file until the task resumes
    // -1 marks no lane failure.
    int failed = -1;
    {
        std::lock_guard<std::mutex> l(FLaneLock);
        if (!FLaneFailures.empty()) failed = FLaneFailures.front();
    }
    if (failed >= 0) {
        // The files in flight finish first; then the centre decides once.
        while (BusyLanes() > 0 && !Terminated()) {
            std::unique_lock<std::mutex> l(FLaneLock);
            FLaneCv.wait_for(l, std::chrono::milliseconds(200), [&] { return FBusy == 0; });
        }
        if (Terminated()) return false;
        {
            std::lock_guard<std::mutex> l(FLaneLock);
            FLaneFailures.clear();
        }
        ErrorPath(failed);
        return true;
    }
    // A new file goes to a lane. Retries come only when no new file is left.
    TTidyFile f = PIndex ? PIndex->GetNewTidyFile(0) : none();
    if (f.PathHash <= 0) {
        // No new file: the lanes end their files before any retry is handed out.
        if (BusyLanes() > 0) {
            WaitLanes(1);
            return true;
        }
        f = PIndex ? PIndex->GetTidyFile(0) : none();
        if (f.PathHash <= 0) {
            EndOfRun();
            return false;
        }
        transferHere(f);
        return true;
    }
    // An idle lane is reused, or another is created. The lanes are held by unique_ptr, so lane
    // pointers stay valid as FLanes grows.
    start(f);
    std::lock_guard<std::mutex> l(FLaneLock);
    TLane* lane = nullptr;
    for (auto& candidate : FLanes)
        if (!candidate->hasJob) {
            lane = candidate.get();
            break;
        }
    if (!lane) {
        FLanes.push_back(std::make_unique<TLane>());
        lane = FLanes.back().get();
        lane->thread = std::thread([this, lane] { LaneLoop(*lane); });
    }
    lane->job = f;
    lane->hasJob = true;
    ++FBusy;
    lane->cv.notify_one();
    return true;
}

std::string TCustomBathFileDeal::UploadRelativeFolder(const std::string& localPath, const TBatchTransport& t) const {
    // Only folder tasks have subfolders. With IncludeRootPath the base is the source's parent, so
    // the root name is kept. Example: source "C:\data\" and file "C:\data\a\f.txt" give "a\", or
    // "data\a\" with the root. The match ignores ASCII case.
    if (t.FF != FF_Folder) return {};
    std::string base = Slashes(t.SourceFolderName, '/', '\\');
    if (t.IncludeRootPath) {
        std::string b = base;
        while (!b.empty() && b.back() == '\\') b.pop_back();
        size_t p = b.rfind('\\');
        base = p == std::string::npos ? std::string() : b.substr(0, p + 1);
    }
    std::string folder = Slashes(localPath, '/', '\\');
    size_t last = folder.rfind('\\');
    folder = last == std::string::npos ? std::string() : folder.substr(0, last + 1);
    if (base.empty()) return {};
    size_t p = AsciiUpper(folder).find(AsciiUpper(base));
    if (p == std::string::npos) return {};
    return folder.substr(p + base.size());
}

bool TCustomBathFileDeal::UploadOne(TTidyFile& f, int& code, const TTransferHooks& hooks) {
    TBatchTransport t = GetTaskInfo();
    f.FilePrt = t.FilePrtParams;
    f.SC = t.SC;
    // Files over the size limit, or of a kind the server refuses, are logged and answered as done,
    // so they are never retried.
    if (f.Size > FServerFileMaxSize) {
        AppendLog(f.Path + WLS_FileSizeErr + "(" + std::to_string(FServerFileMaxSize / 1024 / 1024) + " M)!");
        return true;
    }
    if (!FServerFileType.empty() &&
        std::find(FServerFileType.begin(), FServerFileType.end(), f.Kind) == FServerFileType.end()) {
        AppendLog(f.Path + WLS_FileKindErr);
        return true;
    }
    std::string rel = UploadRelativeFolder(f.Path, t);
    uint64_t startMs = FClock->TickMs();
    int64_t newKey = 0;
    std::string err;
    code = FEnv.Remote->UploadFile(t.DestOwnerId, rel, newKey, f, t.DestFolderId, hooks, err);
    // Codes 2, 5, 6, 7, 60, 13, 37, 11, 12 and 127 fail. Code 3 succeeds without a log line. Any
    // other code is logged but succeeds.
    switch (code) {
        case 2:
        case 5:
        case 6:
        case 7:
        case 60: {
            // Code 2 within 2000 ms of the start is reported as 101; ProcessOneFile's IsStrainCode
            // and ErrorPath see the new value.
            if (code == 2 && FClock->TickMs() - startMs < 2000) code = 101;
            AddErr(f.Path + "  " + FEnv.Remote->CodeText(code));
            AppendLog(err);
            return false;
        }
        case 13:
        case 37: {
            std::string text = FEnv.Remote->CodeText(code);
            AppendLog(text);
            AddErr(f.Path + "  " + text);
            return false;
        }
        case 3: break;
        case 11:
        case 12:
        case 127:
            // A local file error or an unexpected failure is no success: the file is not recorded
            // as transferred (127 goes to the centre's decision, the others are retried).
            AppendLog(err);
            AddErr(f.Path + "  " + err);
            return false;
        default:
            AppendLog(err);
            AddErr(f.Path + "  " + err);
            break;
    }
    // Each success keeps the key it returned, so EndOfRun knows to send the file message.
    if (!t.ExtInfo.empty()) FEnv.Remote->UpdateFileExtInfo(t.ExtInfo, newKey);
    std::lock_guard<std::mutex> l(FKeyLock);
    FReturnKeyList.push_back(newKey);
    return true;
}

bool TCustomBathFileDeal::DownloadTarget(const TTidyFile& f, const TBatchTransport& t, std::string& target) const {
    std::string dest = Slashes(t.DestFolderName, '\\', '/');
    if (t.FF == FF_File) {
        // The target of a single-file download is a folder when it ends in a separator or names an
        // existing folder (the file keeps its server name); otherwise it is the full target path.
        std::string name = Slashes(f.Path, '/', '\\');
        size_t p = name.rfind('\\');
        if (p != std::string::npos) name = name.substr(p + 1);
        std::error_code ec;
        // A target that neither ends in '/' nor names an existing folder is used as the file's
        // full path.
        if (!dest.empty() && dest.back() != '/' && !fs::is_directory(dest, ec)) {
            target = dest;
            return true;
        }
        if (name.empty() || name == "." || name == "..") return false;
        target = JoinInside(dest, name);
        return !target.empty();
    }
    // Folder downloads map the server path as DownloadRelativePath does, and a result ending in
    // '/' is refused.
    std::string root = t.IncludeRootPath ? DownloadRootPart(t.SourceFolderName) : std::string();
    std::string rel = root + DownloadRelativePath(f.Path, t.SourceFolderName);
    target = JoinInside(dest, rel);
    return !target.empty() && target.back() != '/';
}

int TCustomBathFileDeal::DownloadOne(const TTidyFile& f, int& code, const TTransferHooks& hooks) {
    TBatchTransport t = GetTaskInfo();
    std::string target;
    if (!DownloadTarget(f, t, target)) {
        std::string msg = f.Path + "  " + "Refused server path outside the target folder";
        AppendLog(msg);
        AddErr(msg);
        // A refused target answers -1, which Record marks so the file is not handed out again in
        // this run.
        return -1;
    }
    int64_t localSize = 0;
    TDateTime localDT = 0;
    // Only a deleted file and the time check look at the local copy first.
    const bool exists = (f.DeletedOfServer || FOnlyTimeCheck) && GetLocalFileSizeAndTime(target, localSize, localDT);
    if (f.DeletedOfServer) {
        // A file deleted on the server is moved aside unless the local copy is at least one second
        // newer. Example: "/d/a.txt" becomes "/d/a_kx0.txt", and "/d/.rc" becomes "/d/.rc_kx0".
        // Either way the answer is 1.
        bool localNewer = exists && f.ModifyDT != 0 && localDT - f.ModifyDT >= kSecond;
        if (f.ModifyDT == 0) localNewer = true;  // time unknown: never moved aside
        if (!localNewer) {
            if (exists) {
                std::string dir, file = target;
                size_t slash = target.rfind('/');
                if (slash != std::string::npos) {
                    dir = target.substr(0, slash + 1);
                    file = target.substr(slash + 1);
                }
                size_t dot = file.rfind('.');
                std::string stem = (dot == std::string::npos || dot == 0) ? file : file.substr(0, dot);
                std::string ext = (dot == std::string::npos || dot == 0) ? std::string() : file.substr(dot);
                std::string aside = dir + stem + "_kx0" + ext;
                std::error_code ec;
                // An earlier moved-aside copy is removed before the rename.
                fs::remove(aside, ec);
                fs::rename(target, aside, ec);
            }
            AppendLog("This file has been deleted of server");
        }
        return 1;
    }
    // With the time check on, matching modify times within one second count as done without a
    // transfer.
    if (FOnlyTimeCheck && exists && f.ModifyDT != 0 && std::abs(localDT - f.ModifyDT) < kSecond) return 1;
    std::string err;  // the transfer creates the target's folder when it is missing
    code = FEnv.Remote->DownloadFile(target, t.KeepClientNewFile, f.PathHash, hooks, err);
    // Codes 2, 5, 7, 11, 12 and 127 fail; 10 succeeds silently; any other code is logged but
    // succeeds.
    switch (code) {
        case 2:
        case 5:
        case 7:
            AppendLog(err);
            AddErr(f.Path + "  " + FEnv.Remote->CodeText(code));
            return 0;
        case 10: return 1;
        case 11:
        case 12:
        case 127:
            AppendLog(err);
            AddErr(f.Path + "  " + err);
            return 0;
        default:
            AppendLog(err);
            AddErr(f.Path + "  " + err);
            return 1;
    }
}

void TCustomBathFileDeal::ErrorPath(int code) {
    // The log is saved here only before the first counted error. RC_NetError and RC_BatchQuickFail
    // raise the count, and EndOfRun creates folders only while it is below 3.
    if (FCrashErrorNum.load() == 0) SaveLog();
    FLastST = code;
    if (code == RC_NetError || code == RC_BatchQuickFail) FCrashErrorNum += 1;
    FEvent.Reset();  // only a decision taken after this failure wakes the worker
    Emit([code](TBatchWorkerEvents& e, int32_t id) { e.TaskError(id, code); });
    // The worker blocks until the centre sets FEvent or a stop arrives.
    FEvent.Wait([&] { return Terminated(); });
}

void TCustomBathFileDeal::EndOfRun() {
    // Every file of the run has had its answer (the lanes are idle): that moment is the run's end,
    // whatever the folder creation, the file message and the log write below take.
    {
        std::lock_guard<std::mutex> l(FTaskLock);
        FTaskInfo.RunEndTime = Now();
    }
    TBatchTransport t = GetTaskInfo();
    // Folder uploads with subfolders recreate every local folder on the server, empty ones
    // included. Adding "x" makes each folder read as the parent of a file for
    // UploadRelativeFolder; the source folder itself maps to empty and is skipped.
    if (t.TranStyle == TS_Upload && FCrashErrorNum.load() < 3 && t.IsIncludeSubFolder && t.FF == FF_Folder &&
        !t.SourceFolderName.empty()) {
        std::vector<std::string> rels;
        for (const auto& folder : TSearchFiles::GetAllFolders(Slashes(t.SourceFolderName, '\\', '/'))) {
            std::string rel = UploadRelativeFolder(folder + "x", t);
            if (!rel.empty()) rels.push_back(rel);
        }
        if (!rels.empty()) FEnv.Remote->CreateFolders(t.DestOwnerId, t.DestFolderId, rels);
    }
    // The final count always reports all of the run's files.
    Emit([all = int64_t{FAllCount.load()}](TBatchWorkerEvents& e, int32_t id) { e.FilesDone(id, all, all); });
    PSearch.reset();
    std::vector<std::string> failed;
    // Periodic uploads reset the index states for the next scan and keep the index. Periodic
    // downloads collect the undealt files and delete the index, so the next run fetches a new
    // list.
    if (t.TaskCyc > 0) {
        SetSt(ST_Waiting);
        if (t.TranStyle == TS_Upload) {
            if (PIndex) PIndex->StateResetOfUpload();
        } else if (PIndex) {
            PIndex->GetUndealFileInfo(failed);
            PIndex->DeleteIndexFile();
            PIndex.reset();
        }
    } else {
        // The index files of a finished run-once task are deleted when the worker ends, after the
        // centre has stored the final state: a crash in between must not lose what was sent.
        // The state "completed" is the centre's to set, in the same step that stores it and ends
        // this worker: a window never shows a task as completed that the store still has running
        // (nor offers to pause it). A worker nobody decides for sets it itself.
        if (PIndex) PIndex->GetUndealFileInfo(failed);
        if (!FEnv.owner || !FEnv.events) SetSt(ST_Completed);
    }
    for (auto& p : failed) AddErr(p);
    FInit = false;
    AppendLog(WLS_TranComplete);
    std::vector<std::string> errs = GetErrList();
    if (!errs.empty()) {
        AppendLog("");
        AppendLog("//----------------------------");
        AppendLog(WLS_TranErr);
        for (auto& e : errs) AppendLog(e);
    }
    // The file message is sent only when some upload returned a key.
    if (!FReturnKeyList.empty()) FEnv.Remote->SendFileMsg(t.DestOwnerId);
    SaveLog();
    // The end of a run is delayed by EndDelaySteps steps of 100 ms, and a stop cuts the delay
    // short.
    for (int i = 0; i < FEnv.EndDelaySteps && !Terminated(); ++i) SleepMs(100);
    // The centre decides what follows (another run, or the end); a stop ends the wait.
    if (FEnv.owner && FEnv.events && !Terminated())
        SendToOwner(
            *FEnv.owner, [events = FEnv.events, id = TaskId()] { events->RunOver(id); }, FStop.get_token());
}

void TCustomBathFileDeal::RemoveFiles(const std::vector<int64_t>& keys) {
    if (PIndex) PIndex->RemoveFiles(keys);
}

void TCustomBathFileDeal::AppendLog(const std::string& text) {
    // The event is always posted. Lines are kept in memory only with FIsLog, and past MaxLogLines
    // the oldest quarter is dropped: at 1001 lines of a 1000-line limit, 250 are removed.
    Emit([text](TBatchWorkerEvents& e, int32_t id) { e.LogLine(id, text); });
    if (FIsLog) {
        std::lock_guard<std::mutex> l(FLogLock);
        PLogLst.push_back(text);
        if (PLogLst.size() > FEnv.MaxLogLines)
            PLogLst.erase(PLogLst.begin(), PLogLst.begin() + static_cast<ptrdiff_t>(PLogLst.size() / 4));
    }
}

std::string TCustomBathFileDeal::LogFileName() const {
    std::string folder = FEnv.IndexFolder.empty() ? BatchIndexFolder() : FEnv.IndexFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + std::to_string(TaskId()) + ".log";
}

void TCustomBathFileDeal::SaveLog() {
    // The file's bytes are made straight from the lines (a long log is not copied three times).
    std::string bytes = "\xFF\xFE";
    {
        std::lock_guard<std::mutex> l(FLogLock);
        size_t units = 0;
        // The reserve assumes at most one UTF-16 unit per input byte and two units for CRLF, at
        // two bytes each.
        for (const auto& line : PLogLst) units += line.size() + 2;
        bytes.reserve(2 + 2 * units);
        for (const auto& line : PLogLst) {
            size_t i = 0;
            AppendUtf16Le(bytes, line, i);
            bytes.append("\r\0\n\0", 4);
        }
    }
    std::string name = LogFileName();
    std::error_code ec;
    fs::create_directories(fs::path(name).parent_path(), ec);
    try {
        WriteFileAtomic(name, bytes, 0600);
    } catch (const std::exception&) {
    }
}

std::string TCustomBathFileDeal::GetLogText() const {
    std::lock_guard<std::mutex> l(FLogLock);
    std::string s;
    // Lines are joined with CRLF, with none after the last.
    for (size_t i = 0; i < PLogLst.size(); ++i) s += (i ? "\r\n" : "") + PLogLst[i];
    return s;
}

std::string TCustomBathFileDeal::GetErrorLog() const {
    std::lock_guard<std::mutex> l(FLogLock);
    std::string s;
    for (size_t i = 0; i < FErrList.size(); ++i) s += (i ? "\r\n" : "") + FErrList[i];
    return s;
}

std::vector<std::string> TCustomBathFileDeal::GetErrList() const {
    std::lock_guard<std::mutex> l(FLogLock);
    return FErrList;
}

std::string TCustomBathFileDeal::GetLastLogStr() const {
    std::lock_guard<std::mutex> l(FLogLock);
    return PLogLst.empty() ? std::string() : PLogLst.back();
}

}  // namespace zt
