/*
 * Brings the latest server versions of a folder's documents into a local target folder. TGetNewVer
 * is used in order: BeginInit or Init stores owner and folder, ApplyServerPath proposes the target
 * and sets FPathStep, and Prepare or Confirm checks the target. GetAllLatest then fetches the
 * list, places each entry's server path under the target by dropping its first FPathStep names,
 * compares file times and downloads. The job overload swaps in job-routed monitor and prompter for
 * the length of the run.
 */
#include "latest/get_new_ver.h"

#include <cmath>

#include "common/folders.h"
#include "common/inifile.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/unicode.h"
#include "common/vocabulary.h"
#include "protocol/job.h"
#include "vc/vc_job.h"
#include "vc/vc_paths.h"

namespace zt {

namespace {

constexpr double kSameTime = 1.0417e-5;  // 0.9 seconds in days

// The first n UTF-16 code units of a UTF-8 text.
std::string LeftUtf16(const std::string& s, size_t n) {
    // Each lead byte gives its sequence length, and only four-byte sequences count as two UTF-16
    // units. For n = 3 and "a😀b" the loop takes a (1 unit) and the emoji (3 units in all), then
    // stops before b.
    size_t units = 0, i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const size_t u = len == 4 ? 2 : 1;
        if (units + u > n) break;
        units += u;
        i += len;
    }
    // The min keeps the length in range when the text ends inside a multi-byte sequence and i runs
    // past its size.
    return s.substr(0, std::min(i, s.size()));
}

}  // namespace

TFileInFo ParseFileInfoLine(const std::string& line) {
    TFileInFo f;
    std::string rest = line;
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
    // Each field is the text up to the next "*", and substr with npos takes the rest. So "5*7"
    // gives Key 5 and FolderId 7 and returns with Date 0. Numbers that do not parse become 0.
    size_t p = rest.find('*');
    f.Key = StrToInt64Def(TrimControl(rest.substr(0, p)), 0);
    if (p == std::string::npos) return f;
    rest = rest.substr(p + 1);
    p = rest.find('*');
    f.FolderId = StrToInt64Def(TrimControl(rest.substr(0, p)), 0);
    if (p == std::string::npos) return f;
    rest = rest.substr(p + 1);
    p = rest.find('*');
    f.Date = TicksToDateTime(StrToInt64Def(TrimControl(rest.substr(0, p)), 0));
    if (p == std::string::npos) return f;
    rest = rest.substr(p + 1);
    p = rest.find('*');
    // The name is not trimmed, unlike the numeric fields.
    f.Name = rest.substr(0, p);
    if (p == std::string::npos) return f;
    // The path is everything after the fourth "*", further "*" included.
    f.Path = ReplaceText(LeftUtf16(rest.substr(p + 1), 1024), "/", "\\");
    return f;
}

TNewVerTexts TNewVerTexts::For(int language) {
    TNewVerTexts t;
    if (language == HSL_CN) {
        t.Title = "获取最新版本";
        t.Caption = "获得最近版本";
        t.FolderLabel = "获取到：";
        t.IncludeSub = "包含子目录";
        t.WLS_SelFolder = "选择获取目录";
        t.WLS_SelFolder2 = "请选择正确的服务器目录！";
        t.WLS_Hint = "提示";
        t.WLS_ProcessOk = "处理完成";
        t.WLS_GetOK = "获取成功";
        t.WLS_NewFolder = "不存在的本地保存路径，是否新建路径？";
        t.WLS_NewFolderFailed = "新建本地保存路径失败！";
        t.AskTitle = "获取最新版本提示";
        t.AskFileLabel = "文件名：";
        t.AskQuestion = "本地存在更新的版本，是否覆盖？";
        t.WLS_NoPlace = "服务器路径无法对应到本地目录";
    } else {
        t.Title = "Get the latest version";
        t.Caption = "Get the latest version";
        t.FolderLabel = "Get to:";
        t.IncludeSub = "Include subdirectories";
        t.WLS_SelFolder = "Select a directory";
        t.WLS_SelFolder2 = "Please select the correct directory on the server!";
        t.WLS_Hint = "Hint";
        t.WLS_ProcessOk = "Process completed";
        t.WLS_GetOK = "Successfully obtained";
        t.WLS_NewFolder = "The local save path doesn't exist. Will you create a new one?";
        t.WLS_NewFolderFailed = "Failed to create a new local save path!";
        t.AskTitle = "Get the latest version";
        t.AskFileLabel = "File name:";
        t.AskQuestion = "An newer file exists locally. Will you replace it?";
        t.WLS_NoPlace = "The server path has no place in the local folder";
    }
    return t;
}

TGetNewVer::TGetNewVer(TVcServer& server, TVcReporter& monitor, Prompter& prompter, std::string iniFolder,
                       std::string fileRoot, int language)
    : FServer(server), FMonitor(&monitor), FPrompter(&prompter), FIniFilePath(std::move(iniFolder)),
      FFileRoot(IncludeTrailingSlash(std::move(fileRoot))), T(TNewVerTexts::For(language)) {}

std::string TGetNewVer::MapWorkFolder(const std::string& pathReply) {
    int names = 0;
    const std::string mapped =
        zt::MapWorkFolder(pathReply, TIniFile(IncludeTrailingSlash(FIniFilePath) + kWorkpathRecordFile), &names);
    // FPathStep is one less than the number of mapped names and never below 0: three names give 2,
    // none gives 0.
    FPathStep = std::max(0, names - 1);
    // The mapping is computed first, so FPathStep is set even when the reply lacks a tag and no
    // folder is proposed.
    if (GetTagValue(pathReply, "PathStr").empty() || GetTagValue(pathReply, "PathIdStr").empty()) return {};
    return mapped.empty() ? FFileRoot : mapped;
}

std::string TGetNewVer::Init(int32_t ownerId, int64_t folderId) {
    BeginInit(ownerId, folderId);
    return ApplyServerPath(FServer.GetServerPath(true, folderId));
}

void TGetNewVer::BeginInit(int32_t ownerId, int64_t folderId) {
    FOwnerId = ownerId;
    FFolderId = folderId;
}

std::string TGetNewVer::ApplyServerPath(const std::string& reply) {
    std::string edit = MapWorkFolder(reply);
    // The order of choice is the working-folder mapping, then the server path under the work root,
    // then the work root alone.
    if (edit.empty()) {
        const std::string serverPath = ServerPathAsLocal(reply);
        if (!serverPath.empty()) edit = FFileRoot + serverPath + "/";
    }
    if (edit.empty()) edit = FFileRoot;
    return edit;
}

bool TGetNewVer::CheckTargetFolder(const std::string& targetText) {
    const std::string t = TrimControl(targetText);
    if (t.empty()) {
        // No folder is no place to put files: refused like a folder that cannot be made.
        FPrompter->Error(T.WLS_Hint, T.WLS_NewFolderFailed);
        return false;
    }
    FPath = IncludeTrailingSlash(t);
    if (LocalFolderExists(FPath)) return true;
    if (!FPrompter->YesNo(T.WLS_Hint, T.WLS_NewFolder)) return false;
    // Existence is checked again after EnsureDirectory, so a reported success that left no folder
    // still counts as a failure.
    if (!EnsureDirectory(FPath) || !LocalFolderExists(FPath)) {
        FPrompter->Error(T.WLS_Hint, T.WLS_NewFolderFailed);
        return false;
    }
    return true;
}

bool TGetNewVer::Prepare(const std::string& targetText, bool includeSubFolder) {
    if (!CheckTargetFolder(targetText)) return false;
    // With the work root as target, nothing is dropped from the server paths: each one lands whole
    // under the root.
    if (FPath == FFileRoot) FPathStep = 0;
    FMonitor->ShowMonitor();
    FIsIncludeSubFolder = includeSubFolder;
    return true;
}

bool TGetNewVer::Confirm(const std::string& targetText, bool includeSubFolder) {
    if (!Prepare(targetText, includeSubFolder)) return false;
    GetAllLatest();
    return true;
}

void TGetNewVer::GetAllLatest() {
    // A zero owner or folder means no server folder was chosen, so nothing is fetched.
    if (FOwnerId == 0 || FFolderId == 0) {
        FPrompter->Info(T.WLS_Hint, T.WLS_SelFolder2);
        return;
    }
    // Each run starts without a replace-all answer and with an empty folder cache.
    FIsReplaceAll = false;
    FTmpFolderId = -1;
    FTmpPath.clear();
    for (const auto& e : GetFileList()) {
        // Cancel is seen only between files, so the file in progress finishes first.
        if (FServer.TransferCancelled() || FStop.stop_requested()) break;
        GetLatestFile(e);
    }
    FMonitor->Report(T.WLS_ProcessOk, "");
}

void TGetNewVer::GetAllLatest(TJobControl& job) {
    TJobReporter monitor(job, *FMonitor);
    TJobPrompter prompter(job, *FPrompter);
    TVcReporter* ownMonitor = FMonitor;
    Prompter* ownPrompter = FPrompter;
    // The job's reporter, prompter and stop token stand in only for this run; the window's own are
    // put back afterwards.
    FMonitor = &monitor;
    FPrompter = &prompter;
    FStop = job.Stop();
    GetAllLatest();
    FStop = std::stop_token();
    FMonitor = ownMonitor;
    FPrompter = ownPrompter;
}

TFileInfoArray TGetNewVer::GetFileList() {
    TFileInfoArray out;
    const std::string text = FServer.GetNewVer(FOwnerId, FIsIncludeSubFolder, FFolderId);
    if (text.empty()) return out;
    size_t pos = 0;
    // Lines end in "\n" with an optional "\r". Blank lines are skipped, so a trailing newline adds
    // no entry.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (TrimControl(line).empty()) continue;
        out.push_back(ParseFileInfoLine(line));
    }
    return out;
}

std::string TGetNewVer::LocalFolderFor(const std::string& path, int64_t folderId) {
    // Entries of one folder usually follow each other, so the last placed folder is reused. A path
    // that could not be placed is not cached.
    if (folderId == FTmpFolderId) return FTmpPath;
    std::string rest;
    bool placed = false;
    int count = 0;
    // The backslash count reaches FPathStep just at the backslash after the names to drop. With
    // FPathStep 2, "A\B\C\D" reaches 2 at index 3 and keeps "C\D". With FPathStep 0 the first
    // character already matches, unless the path starts with a backslash, and the whole path is
    // kept.
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\') ++count;
        if (count == FPathStep) {
            if (count > 0) {
                rest = path.substr(i + 1);
            } else {
                rest = path;
                // The path ends in "\": that one goes (a last name character never does).
                if (!rest.empty() && rest.back() == '\\') rest.pop_back();
            }
            placed = true;
            break;
        }
    }
    // An empty path, or one with fewer backslashes than FPathStep, has no place.
    if (!placed) return {};
    std::string folder = FPath;
    if (!TrimControl(rest).empty()) {
        folder = SafeJoin(FPath, rest);
        if (folder.empty()) return {};  // ".." or an absolute path: no place inside the target
    }
    folder = IncludeTrailingSlash(folder);
    FTmpPath = folder;
    FTmpFolderId = folderId;
    return folder;
}

void TGetNewVer::GetLatestFile(const TFileInFo& entry) {
    const std::string folder = LocalFolderFor(entry.Path, entry.FolderId);
    const std::string local = folder.empty() ? std::string() : SafeJoin(folder, entry.Name);
    // A name with a separator could leave the folder, and a result ending in "/" is no file; both
    // are reported as having no place.
    if (local.empty() || local.back() == '/' || entry.Name.find_first_of("/\\") != std::string::npos) {
        FMonitor->Report(entry.Path + "\\" + entry.Name, T.WLS_NoPlace);
        return;
    }
    TDateTime localTime = 0;
    // If the local time cannot be read, the file is downloaded without a question.
    if (LocalFileExists(local) && LocalFileModifyTime(local, localTime)) {
        // d is in days and positive when the local copy is newer. A local copy 2 seconds newer
        // gives about 2.3e-5, above kSameTime, so the user is asked; an older local copy is
        // replaced without asking.
        const double d = localTime - entry.Date;
        if (std::fabs(d) < kSameTime) return;
        if (!FIsReplaceAll && d > kSameTime) {
            const Prompter::Answer a =
                FPrompter->Ask(T.WLS_Hint, T.AskFileLabel + local + "\n" + T.AskQuestion,
                               {Prompter::Answer::Ok, Prompter::Answer::All, Prompter::Answer::Cancel});
            // All replaces this file and every later newer copy in the run. Cancel, or any other
            // answer, skips only this file and the loop goes on.
            if (a == Prompter::Answer::All) FIsReplaceAll = true;
            else if (a != Prompter::Answer::Ok) return;
        }
    }
    if (FServer.DownloadFile(local, "[IsReplace]True[/IsReplace]", entry.Key) == RC_CanDownload) {
        // After a successful download, the file named like the target with ".1" added is deleted.
        DeleteLocalFile(local + ".1");
        FMonitor->Report(local, T.WLS_GetOK);
    } else {
        FMonitor->Report(local, FServer.GetLastError());
    }
}

}  // namespace zt
