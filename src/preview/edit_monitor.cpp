/*
 * Runs each monitored document through its whole life. EditFile asks the server for the name and
 * folder, downloads the copy below the working root, records the checkout, opens the copy and
 * appends it to FFileList with an inotify watch on its folder. Tick and OnNotify both lead to
 * CheckFiles, which asks the probe whether a program still uses each file and passes files no
 * longer in use to Finish; Finish uploads a changed copy or releases an unchanged one. UploadNow
 * and Release take a file out of the list by the user's choice. FChecking keeps a round from
 * starting inside another, and the watches follow the folders of the listed files.
 */
#include "preview/edit_monitor.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "common/folders.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/unicode.h"
#include "files/file_operator.h"
#include "preview/edit_session.h"
#include "protocol/robot_client.h"
#include "vc/vc_paths.h"

namespace zt {

namespace {

// TDateTime counts days here, so one second is 1/86400 of a day; the 5-second wait adds 5/86400 ≈
// 0.0000579.
constexpr double kSecond = 1.0 / 86400.0;
// A copy whose time is this close to the server's is unchanged.
constexpr double kSameTime = 0.2 * kSecond;

// Builds a new client without progress reporting for the name, path and unlock requests; transfers
// use MakePreviewClient with S.Progress instead.
std::unique_ptr<TRobotTcpClient> MonitorClient(const TPreviewServer& s, int readTimeout) {
    return MakePreviewClient(s, readTimeout);
}

// The folder of a document's server path ("Owner/F1/F2/name") below root, each name a plain
// component: nothing from the server climbs out of the working root.
std::string LocalFolderFor(const std::string& root, const std::string& pathStr, const std::string& name) {
    std::vector<std::string> parts;
    std::string cur;
    // The appended '/' flushes the last component, and both separators split:
    // "Owner\F1/../doc.txt" gives the parts Owner, F1 and doc.txt, because ".." is dropped.
    for (char c : pathStr + "/") {
        if (c == '/' || c == '\\') {
            std::string t = TrimControl(cur);
            if (!t.empty() && t != "." && t != "..") parts.push_back(t);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // A server path that ends with the file's own name loses that part, so "Owner/F1/doc.txt" with
    // name "doc.txt" gives root + "Owner/F1/" and not a folder named after the file.
    if (!parts.empty() && parts.back() == name) parts.pop_back();
    std::string out = IncludeTrailingSlash(root);
    for (const std::string& p : parts) out += p + "/";
    return out;
}

// A file name from the server: its last component, never "." or "..".
std::string PlainName(const std::string& name) { return SafeLocalName(name); }

}  // namespace

// Empty folders in the setup get their defaults here. The notify descriptor is non-blocking so
// that OnNotify can read until the queue is empty; a failed init leaves FNotifyFd at -1, which
// turns off both WatchFolder and OnNotify.
TEditMonitor::TEditMonitor(TEditMonitorSetup setup, TEditMonitorHost& host)
    : S(std::move(setup)), FHost(host), T(TEditMonitorTexts::For(S.Language)) {
    if (S.DocumentsFolder.empty()) S.DocumentsFolder = GetShellFolder(SF_PERSONAL);
    if (S.FallbackFolder.empty()) S.FallbackFolder = IncludeTrailingSlash(S.IniFolder) + "DxFileEdit/";
    FNotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

TEditMonitor::~TEditMonitor() {
    if (FNotifyFd >= 0) ::close(FNotifyFd);
}

// An injected clock, when given, replaces the system time for every WatchFrom decision.
TDateTime TEditMonitor::Now() const { return S.Time ? S.Time->Now() : NowDateTime(); }

bool TEditMonitor::EditFile(const std::string& command) {
    // A missing or unparsable Key gives 0, and the request is refused; an absent VersionId becomes
    // -1.
    const int64_t key = StrToInt64Def(GetTagValue(command, "Key"), 0);
    std::string fileName = GetTagValue(command, "FileName");
    const int32_t version = StrToIntDef(GetTagValue(command, "VersionId"), -1);
    if (key == 0) return false;
    // A key already in the list is not downloaded again. The existing copy is opened again, and
    // the call still returns true because the file is watched.
    for (const TEditedFileInfo& f : FFileList) {
        if (f.FileKey != key) continue;
        // Downloading again would replace the copy being edited: the program is shown the copy again.
        FHost.AddStatusLine(f.FileName + "," + T.AlreadyEditing);
        std::string reason;
        if (S.Opener && !S.Opener(f.PathAndFile, reason) && !reason.empty())
            FHost.AddStatusLine(f.FileName + "," + reason);
        return true;
    }
    // The server is read once per request, so every call below talks to the same server.
    const TPreviewServer server = S.Server ? S.Server() : TPreviewServer{};

    std::string name;
    // An exception or a reply code other than '<' leaves the name empty; the command's FileName is
    // then used only for the status line.
    try {
        std::string text;
        if (MonitorClient(server, 30000)->GetFileName(text, key) == '<') name = PlainName(text);
    } catch (const std::exception&) {
    }
    if (name.empty()) {
        FHost.AddStatusLine(fileName + ",");
        FHost.ShowCurrentFile(T.WLS_CurrentFile);
        return false;
    }
    // The server's name replaces the one in the command, so the local copy carries the name the
    // server knows.
    fileName = name;
    FHost.ShowCurrentFile(T.WLS_CurrentFile + fileName);

    std::string pathReply;
    // A reply without PathStr gives LocalFolderFor an empty path, and the copy then lands directly
    // in the root.
    MonitorClient(server, 30000)->GetServerPath(false, pathReply, key);
    const std::string root = S.WorkRoot ? S.WorkRoot() : GetPersonalPath();
    const std::string path = LocalFolderFor(root, GetTagValue(pathReply, "PathStr"), fileName) + fileName;
    EnsureDirectory(ExtractParentPath(path));

    TDateTime serverTime = 0;
    auto client = MakePreviewClient(server, 30000, S.Progress);
    // IsReplace overwrites an existing copy at path. serverTime receives the server's time, which
    // becomes the baseline that IsChanged compares against.
    uint8_t code = client->DownloadFile(
        path, "[IsReplace]True[/IsReplace][VersionId]" + std::to_string(version) + "[/VersionId]", serverTime, key);
    // Without a downloaded copy there is nothing to edit, so the server lock is released with
    // UnLockFile.
    if (code != RC_CanDownload) {
        FHost.AddStatusLine(client->GetLastError());
        MonitorClient(server, kEditTransferTimeoutMs)->UnLockFile(true, key);
        return false;
    }
    // The record is written before the program opens the file, so it stays even when opening fails
    // below.
    RecordCheckout(S.IniFolder, key, path);
    FHost.AddStatusLine(fileName + "," + T.WLS_DownloadOK);

    std::string reason;
    if (!S.Opener || !S.Opener(path, reason)) {
        if (!reason.empty()) {
            // Refused as a type the desktop would run: nothing will edit it, so the lock goes.
            FHost.AddStatusLine(fileName + "," + reason);
            MonitorClient(server, kEditTransferTimeoutMs)->UnLockFile(true, key);
            return false;
        }
        // The copy and the record stay; the document stays locked and is not watched.
        FHost.AddStatusLine(fileName + "," + T.WLS_OpenFailed);
        return false;
    }
    FHost.AddStatusLine(fileName + "," + T.WLS_OpenOK);
    TEditedFileInfo info;
    info.FileKey = key;
    info.FileName = fileName;
    info.PathAndFile = path;
    info.LastModifyTime = serverTime;
    // For 5 seconds after the request, a file not in use is neither released nor marked undecided,
    // which gives the program time to open it; a program seen earlier still counts.
    info.WatchFrom = Now() + kWaitSeconds * kSecond;
    FFileList.push_back(info);
    WatchFolder(path);
    FHost.FilesChanged();
    return true;
}

// There is one watch per folder, shared by every listed file in that folder. Close, move-in,
// create and delete events cover saves made by renaming as well as lock files that appear or
// vanish.
void TEditMonitor::WatchFolder(const std::string& path) {
    if (FNotifyFd < 0) return;
    std::string dir = ExtractParentPath(path);
    for (const auto& [wd, folder] : FWatches)
        if (folder == dir) return;
    int wd = ::inotify_add_watch(FNotifyFd, dir.c_str(),
                                 IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE);
    if (wd >= 0) FWatches[wd] = dir;
}

// Drops the watch of every folder that no listed file lives in. erase returns the next iterator,
// which keeps the loop valid.
void TEditMonitor::UnwatchUnused() {
    for (auto it = FWatches.begin(); it != FWatches.end();) {
        bool used = std::any_of(FFileList.begin(), FFileList.end(), [&](const TEditedFileInfo& f) {
            return ExtractParentPath(f.PathAndFile) == it->second;
        });
        if (used) {
            ++it;
        } else {
            ::inotify_rm_watch(FNotifyFd, it->first);
            it = FWatches.erase(it);
        }
    }
}

// Reads every queued event until the non-blocking read returns nothing, collects the keys of the
// listed files it touches, and then checks only those files.
void TEditMonitor::OnNotify() {
    if (FNotifyFd < 0) return;
    std::set<int64_t> touched;
    alignas(inotify_event) char buf[8192];
    for (;;) {
        ssize_t n = ::read(FNotifyFd, buf, sizeof buf);
        if (n <= 0) break;
        // Each record is a fixed header followed by len bytes of name, so the next record starts
        // sizeof(inotify_event) + len bytes further on.
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            p += sizeof(inotify_event) + e->len;
            auto w = FWatches.find(e->wd);
            // Events without a name concern the watched folder itself, and unknown descriptors are
            // ignored.
            if (w == FWatches.end() || e->len == 0) continue;
            std::string name(e->name);
            // This is a substring test: "a.txt" matches ".~lock.a.txt#" and ".a.txt.swp" as well
            // as the file itself.
            for (const TEditedFileInfo& f : FFileList) {
                // The file itself or one of its lock files.
                if (ExtractParentPath(f.PathAndFile) == w->second &&
                    name.find(ExtractFileName(f.PathAndFile)) != std::string::npos)
                    touched.insert(f.FileKey);
            }
        }
    }
    if (touched.empty()) return;
    std::vector<int64_t> keys(touched.begin(), touched.end());
    CheckFiles(&keys);
}

void TEditMonitor::Tick() { CheckFiles(nullptr); }

// The copy counts as changed when its local time differs from the server's by 0.2 s or more in
// either direction; a difference of 0.1 s counts as unchanged. localTime is passed back for the
// status line.
bool TEditMonitor::IsChanged(const TEditedFileInfo& info, TDateTime& localTime) const {
    TFileOperator ops;
    localTime = ops.GetFileModifyTime(info.PathAndFile);
    TDateTime diff = localTime - info.LastModifyTime;
    return diff >= kSameTime || diff <= -kSameTime;
}

// An unknown key gives false.
bool TEditMonitor::Changed(int64_t fileKey) {
    for (const TEditedFileInfo& f : FFileList) {
        TDateTime t = 0;
        if (f.FileKey == fileKey) return IsChanged(f, t);
    }
    return false;
}

// With only null, every file is checked; otherwise only the listed keys. BeginRound comes before
// any InUse call so that the probe can gather its tables once per round.
void TEditMonitor::CheckFiles(const std::vector<int64_t>* only) {
    if (FChecking || FFileList.empty()) return;
    FChecking = true;
    if (S.Probe) S.Probe->BeginRound();
    const TDateTime now = Now();
    bool changed = false;
    // The loop runs from the end, so Finish erasing entry i leaves the indices still to visit
    // unchanged.
    for (size_t i = FFileList.size(); i-- > 0;) {
        TEditedFileInfo& f = FFileList[i];
        if (only && std::find(only->begin(), only->end(), f.FileKey) == only->end()) continue;
        f.LastSign = S.Probe ? S.Probe->InUse(f.PathAndFile, f.FileName) : TInUseSign::None;
        // changed is raised only when the state shown to the host moves: the first sighting, or a
        // file leaving the undecided state.
        if (f.LastSign != TInUseSign::None) {
            if (!f.SeenInUse || f.Undecided) changed = true;
            f.SeenInUse = true;
            f.Undecided = false;
            continue;
        }
        if (now < f.WatchFrom) continue;
        if (!f.SeenInUse) {
            // Releasing work no program was seen holding could lose it: the user decides.
            if (!f.Undecided) {
                f.Undecided = true;
                changed = true;
                FHost.AddStatusLine(f.FileName + "," + T.Undecided);
            }
            continue;
        }
        // A file seen in use earlier, idle now and past its wait, is uploaded or released.
        Finish(i);
        changed = true;
    }
    // FChecking drops before the host is told, so a check started from FilesChanged can run.
    FChecking = false;
    if (changed) {
        UnwatchUnused();
        FHost.FilesChanged();
    }
}

// The entry is copied before Remove because the erase would invalidate it. An unchanged copy is
// released; a changed one is uploaded, and the notice is shown only when the upload produced a
// text.
void TEditMonitor::Finish(size_t index) {
    TEditedFileInfo info = FFileList[index];
    Remove(index);
    TDateTime local = 0;
    if (!IsChanged(info, local)) {
        ReleaseUnchanged(info, local);
        return;
    }
    std::string text;
    bool ok = UploadMonitoredFile(info, text);
    if (!text.empty()) FHost.Notice(ok, text);
}

void TEditMonitor::Remove(size_t index) { FFileList.erase(FFileList.begin() + static_cast<ptrdiff_t>(index)); }

// Deletes the copy, unlocks the document on the server and erases the record, then reports the
// local time; the caller has already removed the entry.
void TEditMonitor::ReleaseUnchanged(const TEditedFileInfo& info, TDateTime localTime) {
    const TPreviewServer server = S.Server ? S.Server() : TPreviewServer{};
    ::unlink(info.PathAndFile.c_str());
    MonitorClient(server, kEditTransferTimeoutMs)->UnLockFile(true, info.FileKey);
    EraseCheckout(S.IniFolder, info.FileKey);
    FHost.AddStatusLine(info.FileName + "," + T.WLS_NoChange + T.WLS_FileTime + DateTimeToText(localTime));
    FHost.Notice(false, info.FileName + "," + T.WLS_NoChange);
}

bool TEditMonitor::UploadMonitoredFile(const TEditedFileInfo& info, std::string& text) {
    const TPreviewServer server = S.Server ? S.Server() : TPreviewServer{};
    auto client = MakePreviewClient(server, kEditTransferTimeoutMs, S.Progress);
    uint8_t code = client->UploadFile2(info.PathAndFile, "", info.FileKey);
    // Both a stored upload and one pending approval count as success: the copy is deleted and the
    // record erased.
    if (code == RC_CanUpload || code == RC_PendingApproval) {
        FHost.AddStatusLine(info.PathAndFile + "," + (code == RC_CanUpload ? T.WLS_UpdateOk : T.WLS_Audit));
        ::unlink(info.PathAndFile.c_str());
        text = T.WLS_UpdateOk;
        EraseCheckout(S.IniFolder, info.FileKey);
        return true;
    }
    if (code == RC_Unchanged) {
        // Saved without a change: nothing to store, the lock goes as for an unchanged file.
        TFileOperator ops;
        ReleaseUnchanged(info, ops.GetFileModifyTime(info.PathAndFile));
        text.clear();
        return false;
    }
    // Any other code keeps the copy and the record and backs the edit up to the documents or
    // fallback folder; copy stays empty when both backups fail.
    std::string copy;
    BackupEditedFile(info.PathAndFile, info.FileName, S.DocumentsFolder, S.FallbackFolder, copy);
    text = "(" + client->GetLastError() + ")" + T.WLS_UplaodError2 + copy;
    FHost.AddStatusLine(text);
    return false;
}

// Uploads at once without asking the probe, whether or not the copy changed; the list, the watches
// and the host are updated before the notice.
bool TEditMonitor::UploadNow(int64_t fileKey) {
    for (size_t i = 0; i < FFileList.size(); ++i) {
        if (FFileList[i].FileKey != fileKey) continue;
        TEditedFileInfo info = FFileList[i];
        Remove(i);
        std::string text;
        bool ok = UploadMonitoredFile(info, text);
        UnwatchUnused();
        FHost.FilesChanged();
        if (!text.empty()) FHost.Notice(ok, text);
        return true;
    }
    return false;
}

// Releases the document even when the copy has local changes, which are deleted with the file.
bool TEditMonitor::Release(int64_t fileKey) {
    for (size_t i = 0; i < FFileList.size(); ++i) {
        if (FFileList[i].FileKey != fileKey) continue;
        TEditedFileInfo info = FFileList[i];
        Remove(i);
        TFileOperator ops;
        ReleaseUnchanged(info, ops.GetFileModifyTime(info.PathAndFile));
        UnwatchUnused();
        FHost.FilesChanged();
        return true;
    }
    return false;
}

}  // namespace zt
