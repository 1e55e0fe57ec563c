/*
 * Runs check-out, cancel of check-out and batch check-in of server documents through TVcServer,
 * one file at a time, and reports each file's outcome to TVcReporter. The Prompter is asked only
 * before a newer local copy is replaced or a missing folder is created. Each checked-out file's
 * local path is kept in the checkout INI under a section named by its decimal key; a check-in
 * later reads that path and a successful cancel or check-in erases it. Working-folder mappings go
 * to the workpath INI keyed by folder id, while folder ids of 0 and below store the work root in
 * the client configuration. TCheckoutDialog builds a fresh TVersionControl for every action from
 * its stored keys, names and folder.
 */
#include "vc/version_control.h"

#include <sys/stat.h>

#include <memory>

#include "common/clientconfig.h"
#include "common/datetime.h"
#include "common/folders.h"
#include "common/inifile.h"
#include "common/strutil.h"
#include "common/unicode.h"
#include "common/vocabulary.h"
#include "vc/vc_job.h"
#include "vc/vc_paths.h"

namespace zt {

namespace {

// Tolerance for comparing modification times: 5/86400 of a TDateTime unit, which is five seconds
// when a unit is one day.
constexpr double kFiveSeconds = 5.0 / 86400.0;

}  // namespace

// Language 2 gives the Chinese texts; every other value, including 0 and 1, gives the English
// ones.
TVcTexts TVcTexts::For(int language) {
    TVcTexts t;
    if (language == 2) {
        t.WLS_Replace = "本机的文件比服务器端文件新，是否用服务器端的文件覆盖本机文件？";
        t.WLS_Hint = "提示";
        t.WLS_SelFolder = "选择签出目录";
        t.WLS_OpenFailed = "文件打开失败";
        t.WLS_CheckOut = "已成功签出";
        t.WLS_CancelCheckOut = "已成功取消签出";
        t.WLS_Modify = "该文件正在进行修改审核";
        t.WLS_Missing = "您没有签出该文件或者本地签出信息已丢失";
        t.WLS_CheckIn = "已成功签入";
        t.WLS_BadName = "文件名无效";
    } else {
        t.WLS_Replace =
            "An newer file exists locally. Do you want to overwrite the local file with its older "
            "vision on the server?";
        t.WLS_Hint = "Hint";
        t.WLS_SelFolder = "Select the checkout directory";
        t.WLS_OpenFailed = "Failed to open file";
        t.WLS_CheckOut = "Successfully checked out";
        t.WLS_CancelCheckOut = "Checkout cancelled";
        t.WLS_Modify = "The file is in the process of Edit audit.";
        t.WLS_Missing = "Failed to check in due to a missing local file";
        t.WLS_CheckIn = "Successfully checked in";
        t.WLS_BadName = "Invalid file name";
    }
    return t;
}

TVersionControl::TVersionControl(TVcServer& server, TVcReporter& reporter, Prompter& prompter, std::string iniFolder,
                                 int language, ShellOpener* opener)
    : FServer(server), FReporter(reporter), FPrompter(prompter), FOpener(opener),
      FCheckoutIni(IncludeTrailingSlash(iniFolder) + kCheckoutRecordFile),
      FWorkpathIni(IncludeTrailingSlash(iniFolder) + kWorkpathRecordFile), T(TVcTexts::For(language)) {}

// Asks the server for the file's path (isFolder false) and maps the reply through the workpath
// INI; a failed call's empty reply is passed on as is, and the fallbacks apply whenever the
// mapping comes back empty.
std::string TVersionControl::ProposedFolder(int64_t firstKey, const std::string& lastCheckoutPath,
                                            const std::string& fileRoot) {
    const std::string reply = FServer.GetServerPath(false, firstKey);
    std::string folder = MapWorkFolder(reply, TIniFile(FWorkpathIni), nullptr, true);
    if (folder.empty()) folder = lastCheckoutPath;
    if (folder.empty()) folder = fileRoot;
    return folder;
}

// Reads value "CheckoutPath" from the section named by the key's decimal text, e.g. key 42 reads
// section "42".
std::string TVersionControl::CheckoutPath(int64_t key) const {
    return TIniFile(FCheckoutIni).ReadString(std::to_string(key), "CheckoutPath");
}

// Erases the key's whole section, not just its "CheckoutPath" value.
void TVersionControl::DelCheckoutPath(int64_t key) { TIniFile(FCheckoutIni).EraseSection(std::to_string(key)); }

bool TVersionControl::CheckoutOne(int64_t key, const std::string& name, const std::string& folder, bool keepLocal,
                                  bool openAfter) {
    // The name never places the file outside the chosen folder, nor in a sub-folder of it: only its
    // last component counts.
    const std::string plain = SafeLocalName(name);
    // An empty plain name never reaches SafeJoin, so a name with no usable last component is
    // refused before any server call.
    const std::string local = plain.empty() ? std::string() : SafeJoin(folder, plain);
    // A path ending in "/" names no file, so it is refused the same way as an empty one.
    if (local.empty() || local.back() == '/') {
        FReporter.Report(name, T.WLS_BadName);
        return false;
    }
    // Only result 1 goes on to the download; any other code falls through to the failure path
    // below with the client's error text.
    const int lock = FServer.LockFile(key);
    bool ok = false;
    if (lock == 1) {
        // The local file's read-only flag is cleared right after the lock, whether or not it is
        // then downloaded.
        ClearReadOnly(local);
        TDateTime serverTime = 0;
        const bool haveTime = FServer.GetLastModifyTime(key, serverTime);
        const bool exists = LocalFileExists(local);
        bool download = false;
        // With keepLocal and an existing file nothing is downloaded and only permission is
        // checked. Otherwise a missing file is always fetched. If the local copy is at most five
        // seconds newer (or older by any amount) it is overwritten without asking. With a local
        // copy 3 s newer there is no question; with one 10 s newer, or when either time cannot be
        // read, the user is asked.
        if (!keepLocal || !exists) {
            TDateTime localTime = 0;
            if (!exists) {
                download = true;
            } else if (haveTime && LocalFileModifyTime(local, localTime) && localTime - serverTime <= kFiveSeconds) {
                download = true;
            } else {
                // A newer local copy (or one whose age cannot be told) is only replaced on request.
                download = FPrompter.YesNo(T.WLS_Hint, T.WLS_Replace);
            }
        }
        if (download) {
            // Result 10 counts as downloaded; the condition text marks the download as a check-out
            // that replaces the local file.
            ok = FServer.DownloadFile(local, "[IsCheckout]True[/IsCheckout][IsReplace]True[/IsReplace]", key) == 10;
            // Stamping the server's time on the copy makes a later comparison see the two as equal
            // instead of treating the fresh download as a newer local edit.
            if (ok && haveTime) SetLocalFileModifyTime(local, serverTime);
        } else {
            // Keeping the local copy still needs the server's permission, so a refusal here fails
            // the check-out and gives back the lock.
            ok = FServer.CanDownloadFile(key) == 10;
        }
    }
    if (ok) {
        // The record is written only after success, so a failed file leaves no stale path for a
        // later check-in.
        TIniFile(FCheckoutIni).WriteString(std::to_string(key), "CheckoutPath", local);
        FReporter.Report(local, T.WLS_CheckOut);
        // Opening happens only when asked for one file. A null opener or a refused open is
        // reported, but the check-out still counts as done and returns true.
        if (openAfter && (FOpener == nullptr || !FOpener->Open(local))) {
            const std::string refusal = FOpener ? FOpener->LastRefusal() : std::string();
            FReporter.Report(local, refusal.empty() ? T.WLS_OpenFailed : refusal);
        }
        return true;
    }
    // The error is read before UnLockFile runs, so the unlock call cannot replace the text that
    // explains the failure.
    const std::string error = FServer.GetLastError();
    // A failed check-out gives back the lock it took; a lock held by someone else stays theirs.
    if (lock != 14) FServer.UnLockFile(true, key);
    FReporter.Report(name, error);
    return false;
}

// Resets the success count and shows the monitor before any row is reported, then checks out each
// pair in order.
bool TVersionControl::Checkout(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                               const std::string& folder, bool keepLocal, bool openFile) {
    FSucceeded = 0;
    FReporter.ShowMonitor();
    // A single file is opened after its own check-out; with several files only the folder is
    // opened, once the loop has ended.
    const bool openAfter = openFile && keys.size() == 1;
    bool succeed = false;
    // Pairs run up to the shorter of the two lists; extra keys or names are ignored.
    for (size_t i = 0; i < keys.size() && i < names.size(); ++i) {
        // A cancel asked for during one file's transfer stops the loop before the next file
        // starts.
        if (FServer.TransferCancelled()) break;
        // A key that does not parse becomes 0 and is still sent to the server.
        const int64_t key = StrToInt64Def(keys[i], 0);
        if (CheckoutOne(key, names[i], folder, keepLocal, openAfter)) {
            succeed = true;
            ++FSucceeded;
        }
    }
    // The folder is opened whether or not any file succeeded, and the opener's result is ignored.
    if (openFile && keys.size() > 1 && FOpener != nullptr) FOpener->Open(folder);
    FReporter.Refresh();
    return succeed;
}

// Shows no monitor and does not check for a cancelled transfer; each key is unlocked with isCancel
// true.
bool TVersionControl::CancelCheckout(const std::vector<std::string>& keys, const std::vector<std::string>& names) {
    bool succeed = false;
    FSucceeded = 0;
    for (size_t i = 0; i < keys.size() && i < names.size(); ++i) {
        const int64_t key = StrToInt64Def(keys[i], 0);
        // Only result 1 drops the local record; on any other result the record stays and the
        // server's error text is reported.
        if (FServer.UnLockFile(true, key) == 1) {
            DelCheckoutPath(key);
            FReporter.Report(names[i], T.WLS_CancelCheckOut);
            succeed = true;
            ++FSucceeded;
        } else {
            FReporter.Report(names[i], FServer.GetLastError());
        }
    }
    FReporter.Refresh();
    return succeed;
}

// A file is uploaded only when its record exists and the recorded file is still present; otherwise
// the server is asked whether the document waits for approval, to pick the message.
bool TVersionControl::BathCheckin(const std::vector<std::string>& keys, const std::vector<std::string>& names) {
    bool succeed = false;
    FSucceeded = 0;
    for (size_t i = 0; i < keys.size() && i < names.size(); ++i) {
        if (FServer.TransferCancelled()) break;
        const int64_t key = StrToInt64Def(keys[i], 0);
        std::string local = CheckoutPath(key);
        if (!local.empty() && LocalFileExists(local)) {
            // The path that is uploaded and reported is whatever ResolveNumberedVersion returns
            // for the recorded one.
            local = ResolveNumberedVersion(local);
            const int code = FServer.UploadFile2(local, "[IsCheckin]True[/IsCheckin]", key);
            // On success the record is dropped and continue skips the error report below.
            if (code == RC_CanUpload) {
                DelCheckoutPath(key);
                FReporter.Report(local, T.WLS_CheckIn);
                succeed = true;
                ++FSucceeded;
                continue;
            }
            // Read before UnLockFile so the reported text is the upload's error.
            const std::string error = FServer.GetLastError();
            // Codes 15 and 16 drop the record and release the lock, and the file counts as failed.
            if (code == 15 || code == 16) {
                DelCheckoutPath(key);
                FServer.UnLockFile(true, key);
            } else if (code == 29) {
                DelCheckoutPath(key);
                succeed = true;
                ++FSucceeded;
            }
            FReporter.Report(local, error);
        } else if (FServer.IsInWriteAudit(key) == 1) {
            FReporter.Report(names[i], T.WLS_Modify);
        } else {
            FReporter.Report(names[i], T.WLS_Missing);
        }
    }
    FReporter.Refresh();
    return succeed;
}

// Language 2 gives Chinese, any other value English.
TWorkPathTexts TWorkPathTexts::For(int language) {
    TWorkPathTexts t;
    if (language == 2) {
        t.Create = "不存在的本地保存路径，是否新建路径？";
        t.CreateFailed = "新建本地保存路径失败！";
        t.Hint = "提示";
        t.Saved = "成功保存，重启程序此设置才能生效！";
    } else {
        t.Create = "The local save path doesn't exist. Will you create a new one?";
        t.CreateFailed = "Failed to create a new local save path!";
        t.Hint = "Hint";
        t.Saved = "Successfully saved. \r\nThe system should be restarted so the changes can take effct!";
    }
    return t;
}

// Writes a server folder's working-folder mapping after trimming the path and, when needed,
// creating the folder. An empty path or a folder id of 0 or below shows CreateFailed and writes
// nothing.
bool SetWorkPath(const std::string& iniFolder, int64_t folderId, const std::string& path, Prompter& prompter,
                 int language) {
    const TWorkPathTexts t = TWorkPathTexts::For(language);
    std::string folder = TrimControl(path);
    if (folder.empty() || folderId <= 0) {
        prompter.Error(t.Hint, t.CreateFailed);
        return false;
    }
    // An existing folder is accepted without a question; a missing one is created only after the
    // user agrees.
    if (!LocalFolderExists(folder)) {
        if (!prompter.YesNo(t.Hint, t.Create)) return false;
        // Existence is checked again after EnsureDirectory, so a call that reports success but
        // leaves no folder still fails.
        if (!EnsureDirectory(IncludeTrailingSlash(folder)) || !LocalFolderExists(folder)) {
            prompter.Error(t.Hint, t.CreateFailed);
            return false;
        }
    }
    // Stored with a final "/" under section folderId, value "WorkPath"; unlike
    // SaveCheckOutFolder's work-root path, no Saved message is shown here.
    TIniFile(IncludeTrailingSlash(iniFolder) + kWorkpathRecordFile)
        .WriteString(std::to_string(folderId), "WorkPath", IncludeTrailingSlash(folder));
    return true;
}

std::string ProposedWorkPath(TVcServer& server, const std::string& iniFolder, int64_t folderId,
                             const std::string& fileRoot) {
    // A folder id of 0 or below asks the server nothing.
    if (folderId <= 0) return fileRoot;
    return ProposedWorkPathOf(server.GetServerPath(true, folderId), iniFolder, fileRoot);
}

// Falls back to the folder's server path under fileRoot: with no mapping, fileRoot "/w" and server
// path "A/B" the proposal is "/w/A/B/". When the reply gives no server path either, fileRoot
// itself is returned.
std::string ProposedWorkPathOf(const std::string& reply, const std::string& iniFolder, const std::string& fileRoot) {
    std::string folder = MapWorkFolder(reply, TIniFile(IncludeTrailingSlash(iniFolder) + kWorkpathRecordFile));
    if (folder.empty()) {
        const std::string serverPath = ServerPathAsLocal(reply);
        if (!serverPath.empty()) folder = IncludeTrailingSlash(fileRoot) + serverPath + "/";
    }
    if (folder.empty()) folder = fileRoot;
    return folder;
}

// The braces fill the fields in declaration order, Title first and WorkRootTarget last.
TSetCheckOutPathTexts TSetCheckOutPathTexts::For(int language) {
    TSetCheckOutPathTexts t;
    if (language == 2) {
        t = {"设置工作路径", "选择文件夹：", "选择",           "确定",
             "取消",         "选择签出目录", "服务器文件夹：", "所有服务器文件夹（工作根目录）"};
    } else {
        t = {"Set the working path",
             "Select folder:",
             "Select",
             "Confirm",
             "Cancel",
             "Select the directory",
             "Server folder: ",
             "All server folders (the work root)"};
    }
    return t;
}

// For a folder id of 0 or below the reply is ignored and the work root is shown. Otherwise an
// empty server path shows the id instead, e.g. folder 12 in English shows "Server folder: #12".
TCheckOutFolderView CheckOutFolderView(const std::string& pathReply, const std::string& iniFolder, int64_t folderId,
                                       const std::string& workRoot, int language) {
    const TSetCheckOutPathTexts t = TSetCheckOutPathTexts::For(language);
    if (!CheckOutFolderAsksServer(folderId)) return {t.WorkRootTarget, workRoot};
    std::string path = ServerPathAsLocal(pathReply);
    if (path.empty()) path = "#" + std::to_string(folderId);
    return {t.Target + path, ProposedWorkPathOf(pathReply, iniFolder, workRoot)};
}

namespace {

// The trimmed folder, created after the user agrees; empty when refused or when creating failed
// (the failure is shown).
std::string AgreedFolder(const std::string& path, Prompter& prompter, const std::string& hint,
                         const std::string& create, const std::string& failed) {
    const std::string folder = TrimControl(path);
    if (folder.empty()) {
        prompter.Error(hint, failed);
        return {};
    }
    // An existing folder is returned without asking anything.
    if (LocalFolderExists(folder)) return folder;
    if (!prompter.YesNo(hint, create)) return {};
    if (!EnsureDirectory(IncludeTrailingSlash(folder)) || !LocalFolderExists(folder)) {
        prompter.Error(hint, failed);
        return {};
    }
    return folder;
}

}  // namespace

// A positive folder id only writes the mapping, leaving the configuration untouched and showing no
// Saved message. Otherwise the agreed folder becomes the work root in the configuration, which is
// saved, and the restart notice is shown.
bool SaveCheckOutFolder(const std::string& iniFolder, int64_t folderId, const std::string& path, Prompter& prompter,
                        int language, TClientConfigX& config) {
    if (folderId > 0) return SetWorkPath(iniFolder, folderId, path, prompter, language);
    const TWorkPathTexts t = TWorkPathTexts::For(language);
    const std::string folder = AgreedFolder(path, prompter, t.Hint, t.Create, t.CreateFailed);
    if (folder.empty()) return false;
    config.SetWorkRoot(IncludeTrailingSlash(folder));
    config.Save();
    prompter.Info(t.Hint, t.Saved);
    return true;
}

// Language 2 is Chinese and 1 English; any other value leaves every field empty, unlike the other
// text tables, which fall back to English.
TWorkRootTexts TWorkRootTexts::For(int language) {
    TWorkRootTexts t;
    if (language == 2) {
        t = {"工作目录设置",
             "选择文件夹：",
             "选择",
             "保存",
             "取消",
             "选择本地上传文件夹",
             "不存在的本地保存路径，是否新建路径？",
             "新建本地保存路径失败！",
             "提示",
             "成功保存，重启客户端程序才能生效！"};
    } else if (language == 1) {
        t = {"Working directory settings",
             "Select a folder:",
             "Select",
             "Save",
             "Cancel",
             "Select a local upload folder",
             "The local save path does not exist, will you create a new path?",
             "Failed to create a new local save path!",
             "Hint",
             "Successfully saved. The client program should be restarted so the changes can take effect! "};
    }
    return t;
}

// Same path as SaveCheckOutFolder's work-root branch, with this dialog's own texts.
bool SaveWorkRoot(const std::string& path, Prompter& prompter, int language, TClientConfigX& config) {
    const TWorkRootTexts t = TWorkRootTexts::For(language);
    const std::string folder = AgreedFolder(path, prompter, t.Hint, t.Create, t.CreateFailed);
    if (folder.empty()) return false;
    config.SetWorkRoot(IncludeTrailingSlash(folder));
    config.Save();
    prompter.Info(t.Hint, t.Saved);
    return true;
}

// The braces fill the fields in declaration order, Caption first and SaveAsDefault last.
TCheckoutFrmTexts TCheckoutFrmTexts::For(int language) {
    TCheckoutFrmTexts t;
    if (language == 2) {
        t = {"签出", "签出方式", "签出并覆盖本地文件", "签出并保留本地更改", "签出到目录：", "是否打开文件", "选择",
             "确定", "取消",     "保存为默认签出路径"};
    } else {
        t = {"Check out",
             "Check-out style",
             "Check out and overwrite the local file",
             "Check out and keep local changes",
             "Check out to:",
             "open the file",
             "Select",
             "Confirm",
             "Cancel",
             "Save as default checkout path"};
    }
    return t;
}

// The reporter is held by pointer so SetReporter can redirect later reports, e.g. to the
// difference view that opened the dialog.
TCheckoutDialog::TCheckoutDialog(TVcServer& server, TVcReporter& reporter, Prompter& prompter, std::string iniFolder,
                                 int language, TClientConfigX& config, ShellOpener* opener)
    : FServer(server), FReporter(&reporter), FPrompter(prompter), FIniFolder(std::move(iniFolder)), FLanguage(language),
      FConfig(config), FOpener(opener), FVcTexts(TVcTexts::For(language)) {}

// InitLocal sets the folder without any server call; ProposeFolder then replaces it with the
// answer from command 78.
void TCheckoutDialog::Init(const std::vector<std::string>& keys, const std::vector<std::string>& names) {
    InitLocal(keys, names);
    ProposeFolder();
}

void TCheckoutDialog::InitLocal(const std::vector<std::string>& keys, const std::vector<std::string>& names) {
    FKeys = keys;
    FNames = names;
    FLastCheckoutPath = FConfig.LastCheckoutPath();
    // When a last check-out folder is set it serves as both fallbacks, so the work root is used
    // only when none was remembered.
    FFileRoot = FLastCheckoutPath.empty() ? FConfig.WorkRoot() : FLastCheckoutPath;
    FFolder = FFileRoot;
}

// With no keys the server is not asked; only the first key decides the proposal.
std::string TCheckoutDialog::ProposedFolder() const {
    if (FKeys.empty()) return FFileRoot;
    TVersionControl vc(FServer, *FReporter, FPrompter, FIniFolder, FLanguage, FOpener);
    return vc.ProposedFolder(StrToInt64Def(FKeys.front(), 0), FLastCheckoutPath, FFileRoot);
}

// The path is stored exactly as given; unlike SetFolder, no final "/" is added.
void TCheckoutDialog::SetCheckoutPath(const std::string& path) {
    FFolder = path;
    FConfig.SetLastCheckoutPath(path);
    FConfig.Save();
}

void TCheckoutDialog::SetFolder(const std::string& path) { FFolder = IncludeTrailingSlash(path); }

// Each action builds its own TVersionControl, so the success count of a dialog action is not kept
// afterwards.
bool TCheckoutDialog::Confirm(bool keepLocal, bool openFile, bool saveAsDefault) {
    TVersionControl vc(FServer, *FReporter, FPrompter, FIniFolder, FLanguage, FOpener);
    const bool ok = vc.Checkout(FKeys, FNames, FFolder, keepLocal, openFile);
    // The folder is remembered after the check-out whatever its result.
    if (saveAsDefault) SetCheckoutPath(FFolder);
    return ok;
}

bool TCheckoutDialog::CancelCheckout() {
    TVersionControl vc(FServer, *FReporter, FPrompter, FIniFolder, FLanguage, FOpener);
    return vc.CancelCheckout(FKeys, FNames);
}

bool TCheckoutDialog::BathCheckin() {
    TVersionControl vc(FServer, *FReporter, FPrompter, FIniFolder, FLanguage, FOpener);
    return vc.BathCheckin(FKeys, FNames);
}

// The job-bound reporter, prompter and opener live only for this call; with no opener set, none is
// wrapped and the operation opens nothing.
bool TCheckoutDialog::Run(TJobControl& job, TOp op, bool keepLocal, bool openFile) {
    TJobReporter reporter(job, *FReporter);
    TJobPrompter prompter(job, FPrompter);
    std::unique_ptr<TJobShellOpener> opener;
    if (FOpener) opener = std::make_unique<TJobShellOpener>(job, *FOpener);
    TVersionControl vc(FServer, reporter, prompter, FIniFolder, FLanguage, opener.get());
    // The job's total is the number of keys, set before the operation starts.
    job.SetTotals(static_cast<int64_t>(FKeys.size()), 0);
    switch (op) {
        case TOp::CheckOut: return vc.Checkout(FKeys, FNames, FFolder, keepLocal, openFile);
        case TOp::CancelCheckOut: return vc.CancelCheckout(FKeys, FNames);
        case TOp::CheckIn: return vc.BathCheckin(FKeys, FNames);
    }
    // Reached only for a TOp value outside the three listed.
    return false;
}

// Splits on commas only, through SplitText.
std::vector<std::string> SplitCommaList(const std::string& text) { return SplitText(text, ','); }

}  // namespace zt
