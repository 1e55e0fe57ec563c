/*
 * Downloads a list of server documents, chosen by key, into one local folder and reports each
 * outcome to a reporter. Init turns the key and name strings into parallel lists of keys and local
 * names. Run then walks those lists in order: it keeps any existing local file as a backup, calls
 * the server, and puts the backup back when the download fails. The job form of Run wraps the
 * reporter, the opener and the progress hooks so their calls are posted to the job's owner thread,
 * and it turns the job's stop request into the break flag. All texts come from one per-language
 * table, chosen at construction.
 */
#include "vc/batch_download.h"

#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <stop_token>

#include <cerrno>

#include "common/clientconfig.h"
#include "common/folders.h"
#include "common/strutil.h"
#include "common/unicode.h"
#include "common/vocabulary.h"
#include "protocol/job.h"
#include "vc/vc_job.h"
#include "vc/vc_paths.h"

namespace zt {

// Any language other than HSL_CN gets English. The two %s of WLS_DownloadNum take the total first
// and the done count second.
TBatchDownloadTexts TBatchDownloadTexts::For(int language) {
    TBatchDownloadTexts t;
    if (language == HSL_CN) {
        t.WLS_OpenPath = "打开所在路径";
        t.WLS_DownloadNum = "共有下载文件%s个,已经完成%s个";
        t.WLS_OpenFailed = "文件打开失败";
        t.WLS_DownlandFile = "当前下载文件”%s”";
        t.WLS_Hint = "提示";
        t.WLS_SelPath = "请选择下载路径";
        t.WLS_SelPath2 = "选择下载路径";
        t.WLS_Dowload = "已成功下载";
        t.Title = "文件下载";
        t.OpenFile = "同时打开文件";
        t.Current = "当前文件：";
        t.FileList = "下载文件列表";
        t.Backup = "原有文件已备份为：%s";
        t.BackupFailed = "原有文件无法备份，未下载";
    } else {
        t.WLS_OpenPath = "Open the path";
        t.WLS_DownloadNum = "There are %s files needed to download. %s of them have been downloaded.";
        t.WLS_OpenFailed = "Failed to open file";
        t.WLS_DownlandFile = "The currently downloading file is \"%s\"";
        t.WLS_Hint = "Hint";
        t.WLS_SelPath = "Please select the download path!";
        t.WLS_SelPath2 = "Select directory";
        t.WLS_Dowload = "Successfully downloaded";
        t.Title = "File download";
        t.OpenFile = "Open the file";
        t.Current = "Current: ";
        t.FileList = "Files to download";
        t.Backup = "The existing file was kept as: %s";
        t.BackupFailed = "The existing file could not be kept, so it was not replaced";
    }
    return t;
}

// A name that SafeLocalName empties becomes the key's decimal text, e.g. key 42 with listed name
// "" gives "42".
std::string BatchDownloadFileName(const std::string& listedName, int64_t key) {
    const std::string name = SafeLocalName(listedName);
    return name.empty() ? std::to_string(key) : name;
}

// lstat does not follow links, so a symbolic link at path is itself what gets kept. When nothing
// exists at path, the result is "" and failed is false.
std::string KeepReplacedFile(const std::string& path, bool& failed) {
    failed = false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    for (int n = 0; n < 10000; ++n) {
        // Candidates in order: path.bak, path.1.bak, path.2.bak, up to path.9999.bak. A name that
        // already exists is skipped.
        const std::string backup = path + (n == 0 ? std::string() : "." + std::to_string(n)) + ".bak";
        struct stat other {};
        if (::lstat(backup.c_str(), &other) == 0) continue;
        // A hard link never replaces a file that appeared meanwhile; then the old name goes.
        if (::link(path.c_str(), backup.c_str()) == 0 ||
            (S_ISLNK(st.st_mode) && ::rename(path.c_str(), backup.c_str()) == 0)) {
            ::unlink(path.c_str());
            return backup;
        }
        // EEXIST means the name appeared between lstat and link, so the next number is tried. Any
        // other error stops the search as a failure.
        if (errno != EEXIST) break;
    }
    // Reached when every one of the 10000 names is taken or linking failed.
    failed = true;
    return {};
}

// Example: "/home/u//dl/" becomes "/home/u//dl//" and then "/home/u/dl/". Each run of slashes
// collapses to one, so the result ends in exactly one '/'. Only the emptiness test uses
// TrimControl; the text that is kept is not trimmed.
std::string BatchDownloadTarget(const std::string& folderBox) {
    if (TrimControl(folderBox).empty()) return {};
    std::string t = folderBox + "/";
    std::string out;
    for (char c : t) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    return out;
}

std::string BatchDownloadStartFolder(TClientConfigX& config) { return config.DownloadRoot(); }

// Saves right away, so the chosen folder is written to the settings without waiting for anything
// else.
void SaveDownloadRoot(TClientConfigX& config, const std::string& folder) {
    config.SetDownloadRoot(folder);
    config.Save();
}

TBatchDownload::TBatchDownload(TVcServer& server, TVcReporter& monitor, int language, ShellOpener* opener)
    : FServer(server), FMonitor(monitor), FOpener(opener), T(TBatchDownloadTexts::For(language)) {}

// Replaces any earlier list and clears the collected keys. The keys decide the count: a name
// without a key is dropped, and a key without a name gets the BatchDownloadFileName fallback. A
// key that does not parse becomes 0.
void TBatchDownload::Init(const std::vector<std::string>& keysStr, const std::vector<std::string>& namesStr) {
    FFileKeys.clear();
    FFileNames.clear();
    FFileKey.clear();
    for (size_t i = 0; i < keysStr.size(); ++i) {
        const int64_t key = StrToInt64Def(TrimControl(keysStr[i]), 0);
        FFileKeys.push_back(key);
        FFileNames.push_back(BatchDownloadFileName(i < namesStr.size() ? namesStr[i] : "", key));
    }
}

// The done count is the literal "0" because nothing has run yet.
std::string TBatchDownload::CountLabel() const {
    return FormatS(T.WLS_DownloadNum, {std::to_string(FFileKeys.size()), "0"});
}

// One key gives OpenFile, two or more give WLS_OpenPath.
std::string TBatchDownload::OpenCaption() const { return FFileKeys.size() > 1 ? T.WLS_OpenPath : T.OpenFile; }

// Runs on the caller's thread: FMonitor, FOpener and the hooks are called directly.
TBatchDownload::TResult TBatchDownload::Run(const std::string& target, bool openFlag, const std::atomic<int>* isBreak) {
    return RunWith(FMonitor, FOpener, OnFileStart, OnFileDone, target, openFlag, isBreak);
}

TBatchDownload::TResult TBatchDownload::Run(TJobControl& job, const std::string& target, bool openFlag) {
    // These job-bound wrappers forward to FMonitor and FOpener through the job. The opener stays
    // null without an FOpener, and RunWith then reports the open as failed.
    TJobReporter monitor(job, FMonitor);
    std::unique_ptr<TJobShellOpener> opener;
    if (FOpener) opener = std::make_unique<TJobShellOpener>(job, *FOpener);
    // The window's hooks run on its thread.
    auto onStart = OnFileStart;
    // The hooks are copied, so the posted calls do not read OnFileStart or OnFileDone again when
    // they run later.
    auto onDone = OnFileDone;
    auto start = [&job, onStart](size_t index, const std::string& label) {
        if (onStart) job.Post([onStart, index, label] { onStart(index, label); });
    };
    auto done = [&job, onDone](size_t all, size_t index, const std::string& label) {
        if (onDone) job.Post([onDone, all, index, label] { onDone(all, index, label); });
    };
    // isBreak is declared before onCancel, so onCancel is destroyed first and the stop callback
    // can never write to a flag that is gone. If the job was already stopped, std::stop_callback
    // calls the lambda immediately at construction.
    std::atomic<int> isBreak{0};
    std::stop_callback onCancel(job.Stop(), [&isBreak] { isBreak = 1; });
    // Total is the number of keys, done starts at 0.
    job.SetTotals(static_cast<int64_t>(FFileKeys.size()), 0);
    return RunWith(monitor, opener.get(), start, done, target, openFlag, &isBreak);
}

TBatchDownload::TResult TBatchDownload::RunWith(TVcReporter& monitor, ShellOpener* opener,
                                                const TFileStartFn& fileStart, const TFileDoneFn& fileDone,
                                                const std::string& target, bool openFlag,
                                                const std::atomic<int>* isBreak) {
    TResult r;
    const size_t all = FFileKeys.size();
    // Index of the most recent success. When exactly one file succeeded, this is that file.
    size_t lastOk = 0;
    for (size_t j = 0; j < all; ++j) {
        // Checked only before each file; stopping a file already in progress is left to the server
        // call.
        if ((isBreak && isBreak->load() == 1) || FServer.TransferCancelled())
            break;  // cancelled: the rest are not requested
        const std::string& name = FFileNames[j];
        if (fileStart) fileStart(j, FormatS(T.WLS_DownlandFile, {name}));
        const std::string local = target + name;
        // A page chooses these names: a user's file of the same name is never lost.
        bool keepFailed = false;
        const std::string backup = KeepReplacedFile(local, keepFailed);
        if (keepFailed) {
            monitor.Report(local, T.BackupFailed);
            ++r.Failed;
        } else {
            if (!backup.empty()) monitor.Report(local, FormatS(T.Backup, {backup}));
            // Only RC_CanDownload counts as success; the condition text asks the server to replace
            // the file.
            if (FServer.DownloadFile(local, "[IsReplace]True[/IsReplace]", FFileKeys[j]) == RC_CanDownload) {
                monitor.Report(local, T.WLS_Dowload);
                // Collects the keys that succeeded as "k1,k2," with a trailing comma.
                FFileKey += std::to_string(FFileKeys[j]) + ",";
                ++r.Succeeded;
                lastOk = j;
            } else {
                monitor.Report(local, FServer.GetLastError());
                ++r.Failed;
                // The user's file comes back in place of what arrived of the failed one.
                if (!backup.empty()) ::rename(backup.c_str(), local.c_str());
            }
        }
        // Counts the files handled so far, this one included, so the last one reads "N of N".
        if (fileDone) fileDone(all, j + 1, FormatS(T.WLS_DownloadNum, {std::to_string(all), std::to_string(j + 1)}));
    }
    // An empty list leaves Close false and opens nothing.
    if (all == 0) return r;  // nothing listed: the window stays open
    if (openFlag && r.Succeeded > 0) {
        // The folder is opened by default. Example: one success "a.pdf" opens target + "a.pdf";
        // one success "setup.exe" or "X.BAT" opens the folder, because the extension is compared
        // in lower case.
        std::string what = target;
        if (r.Succeeded == 1) {
            // The file that arrived (not simply the first listed one, which may have failed); the
            // opener also refuses every other type the desktop would run.
            const std::string ext = AsciiLower(ExtractFileExtNoDot(FFileNames[lastOk]));
            if (ext != "exe" && ext != "bat" && ext != "dll") what = target + FFileNames[lastOk];
        }
        // Opened records what was tried, even when the open then fails.
        r.Opened = what;
        if (opener == nullptr || !opener->Open(what)) {
            const std::string refusal = opener ? opener->LastRefusal() : std::string();
            monitor.Report(what, refusal.empty() ? T.WLS_OpenFailed : refusal);
        }
    }
    // Any failure counts here, including a file whose backup could not be made.
    if (r.Failed > 0) {
        monitor.ShowMonitor();
        r.MonitorShown = true;
    }
    // Set whenever the list was non-empty, even after a cancel or when every file failed.
    r.Close = true;
    return r;
}

}  // namespace zt
