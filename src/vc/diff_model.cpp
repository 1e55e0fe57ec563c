/*
 * Compares one server folder with its local folder as two aligned row lists and runs
 * version-control actions on selected rows. Init resolves the local folder and pushes the folder
 * onto a navigation stack. Refresh fetches both listings, sorts them and merges them into row
 * pairs, where a default row stands for the missing side; ShowDifference filters those rows and
 * ShowAll rebuilds them. Upload and GetLatest act row by row and update both rows on success,
 * while check-out, check-in and cancel gather keys and hand them to TVersionControl with this view
 * as its reporter. RunOn swaps in job-bound prompter, opener and memo hook around one operation.
 */
#include "vc/diff_model.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "common/folders.h"
#include "common/inifile.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/unicode.h"
#include "common/vocabulary.h"
#include "protocol/job.h"
#include "vc/vc_paths.h"
#include "vc/version_control.h"

namespace zt {

namespace {

// 2/86400 of a day, which is two seconds where times count days. Times closer than this count as
// the same.
constexpr double kTwoSeconds = 2.0 / 86400.0;

// Examples: "TRUE" gives true, " 0 " gives false, "2" gives true, and "yes" gives def.
bool ParseBool(const std::string& s, bool def) {
    const std::string t = AsciiLower(TrimControl(s));
    if (t == "true") return true;
    if (t == "false") return false;
    int64_t n = 0;
    if (TryStrToInt64(t, n)) return n != 0;
    return def;
}

// <0 when a sorts before b, 0 when they share a place, >0 after.
int CompareItems(const TFileItem& a, const TFileItem& b) {
    // Folders come before files, then ".." before other names of the same kind, then names in
    // ASCII case-insensitive order. So "A.txt" and "a.txt" compare equal and MergeEntries pairs
    // them into one row.
    if (a.IsFolder != b.IsFolder) return a.IsFolder ? -1 : 1;
    const bool ap = a.Name == "..", bp = b.Name == "..";
    if (ap != bp) return ap ? -1 : 1;
    const std::string la = AsciiLower(a.Name), lb = AsciiLower(b.Name);
    return la < lb ? -1 : (la == lb ? 0 : 1);
}

TDiffRow Row(const TFileItem& item, int code) {
    // Marks a real entry, as opposed to the default row used for a missing side.
    TDiffRow r;
    r.Filler = false;
    r.Item = item;
    r.DrawType = code;
    r.TimeText = DateTimeToText(item.ModifyTime);
    return r;
}

}  // namespace

TDiffTexts TDiffTexts::For(int language) {
    TDiffTexts t;
    if (language == HSL_CN) {
        t.Caption = "显示差异";
        t.WLS_SelPath = "选择本地路径";
        t.WLS_NotSel = "您未选中任何文件";
        t.WLS_Hint = "提示";
        t.WLS_UploadOK = ": 上传成功";
        t.WLS_Replace = "本地存在更新的文件，是否替换？";
        t.WLS_GetOK = ": 获取成功";
        t.WLS_ReplaceService = "服务器存在更新的文件，是否用本地旧文件替换服务新文件？";
        t.WLS_NoChecked = "服务器端没有签出此文件，是否继续上传文件？";
        t.WLS_UseCheckin = "请用使用签入操作签入此文件";
        t.WLS_BadName = "文件名无效";
        t.Legend = {"黑色表示服务器与本地文件一样", "红色表示服务器有而本地没有的文件",
                    "绿色表示本地有而服务器没有的文件", "蓝色表示服务器的文件比本地的新",
                    "橘黄色表示本地的文件比服务器新"};
    } else {
        t.Caption = "Differences display";
        t.WLS_SelPath = "Select local path";
        t.WLS_NotSel = "You did not select any file";
        t.WLS_Hint = "Hint";
        t.WLS_UploadOK = ": Upload successful";
        t.WLS_Replace = "An newer file exists locally. Will you replace it?";
        t.WLS_GetOK = ": Get successful";
        t.WLS_ReplaceService =
            "File server for updates, and whether to replace the old file with the local service of "
            "new documents?";
        t.WLS_NoChecked = "The server does not check out this document, whether to continue uploading files?";
        t.WLS_UseCheckin = "Please use the \"Check in\" operation to check in this file";
        t.WLS_BadName = "Invalid file name";
        t.Legend = {"Black: server file exists same as local.", "Red: local not exist this file.",
                    "Green: not exist on the server.", "Blue: server is newer than local.",
                    "Orange: local is newer than server."};
    }
    return t;
}

// Each line reads id*ticks*name, optionally followed by *check-out user and *folder flag; fields
// are trimmed. Example: "12*T*a.txt**true" gives Id 12, name a.txt, no check-out user, and a
// folder. A line with fewer than three fields or an empty name is skipped, an id or ticks that
// does not parse becomes 0, and an empty reply or "no power" in any case gives an empty list.
TFileItemArray ParseServerEntries(const std::string& reply) {
    TFileItemArray out;
    if (TrimControl(reply).empty() || AsciiLower(TrimControl(reply)) == "no power") return out;
    size_t pos = 0;
    while (pos < reply.size()) {
        size_t end = reply.find('\n', pos);
        if (end == std::string::npos) end = reply.size();
        const std::string line = reply.substr(pos, end - pos);
        // A last line without a trailing newline is still read, and pos then passes the end and
        // the loop stops.
        pos = end + 1;
        std::vector<std::string> f = SplitByString(line, "*");
        for (auto& s : f) s = TrimControl(s);
        if (f.size() < 3 || f[2].empty()) continue;
        TFileItem it;
        it.Id = StrToInt64Def(f[0], 0);
        it.ModifyTime = TicksToDateTime(StrToInt64Def(f[1], 0));
        it.Name = f[2];
        if (f.size() > 3) it.CheckOutUser = f[3];
        if (f.size() > 4) it.IsFolder = ParseBool(f[4], false);
        out.push_back(it);
    }
    return out;
}

// A missing or unreadable folder gives an empty list. The entries come back in readdir order, so
// SortItems must run before merging.
TFileItemArray LoadLocalEntries(const std::string& folder) {
    TFileItemArray out;
    if (folder.empty()) return out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = IncludeTrailingSlash(folder) + name;
        TFileItem it;
        it.Name = name;
        it.IsFolder = LocalFolderExists(full);
        LocalFileModifyTime(full, it.ModifyTime);
        out.push_back(it);
    }
    ::closedir(d);
    return out;
}

// Stable, so entries that compare equal keep their relative order.
void SortItems(TFileItemArray& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const TFileItem& a, const TFileItem& b) { return CompareItems(a, b) < 0; });
}

// A merge-join that needs both inputs sorted by CompareItems; otherwise matching names are missed.
// Example: server [a, c] and local [b, c] give the pairs (a | -), (- | b), (c | c).
void MergeEntries(const TFileItemArray& server, const TFileItemArray& local, std::vector<TDiffRow>& serverRows,
                  std::vector<TDiffRow>& localRows, int& lastFolderIndex) {
    serverRows.clear();
    localRows.clear();
    lastFolderIndex = -1;
    size_t s = 0, l = 0;
    while (s < server.size() || l < local.size()) {
        int c;
        if (s >= server.size()) c = 1;       // only local entries remain
        else if (l >= local.size()) c = -1;  // only server entries remain
        else c = CompareItems(server[s], local[l]);
        bool folder = false;
        if (c > 0) {
            serverRows.push_back(TDiffRow{});
            localRows.push_back(Row(local[l], DT_LocalOnly));
            folder = local[l].IsFolder;
            ++l;
        } else if (c < 0) {
            serverRows.push_back(Row(server[s], DT_ServerOnly));
            localRows.push_back(TDiffRow{});
            folder = server[s].IsFolder;
            ++s;
        } else {
            // Example: server newer by three seconds gives DT_ServerNewer; a difference of one
            // second either way gives DT_Same.
            const double diff = server[s].ModifyTime - local[l].ModifyTime;
            const int code = diff > kTwoSeconds ? DT_ServerNewer : (diff < -kTwoSeconds ? DT_LocalNewer : DT_Same);
            serverRows.push_back(Row(server[s], code));
            localRows.push_back(Row(local[l], code));
            folder = server[s].IsFolder;
            ++s;
            ++l;
        }
        // Folders sort first, so rows 0 through lastFolderIndex are the folder rows, and -1 means
        // there are none.
        if (folder) lastFolderIndex = static_cast<int>(serverRows.size()) - 1;
    }
}

TDiffView::TDiffView(TVcServer& server, Prompter& prompter, std::string iniFolder, std::string fileRoot, int language,
                     ShellOpener* opener)
    : FServer(server), FPrompter(&prompter), FOpener(opener), FIniFilePath(std::move(iniFolder)),
      FFileRoot(std::move(fileRoot)), FLanguage(language), T(TDiffTexts::For(language)) {}

// FFolderIdList is the navigation stack, newest first; element [1] is the parent that ".." leads
// to. Initialising again with the current folder does not push it twice.
void TDiffView::Init(int32_t ownerId, int64_t folderId) {
    FOwnerId = ownerId;
    FFolderId = folderId;
    if (FFolderIdList.empty() || FFolderIdList.front() != folderId)
        FFolderIdList.insert(FFolderIdList.begin(), folderId);
    const std::string reply = FServer.GetServerPath(true, folderId);
    FServerPathText = ReplaceText(GetTagValue(reply, "PathStr"), "/", "\\");
    // Local folder in order of preference: the work path recorded in the ini file, then fileRoot
    // plus the server path, then fileRoot itself.
    std::string local = MapWorkFolder(reply, TIniFile(IncludeTrailingSlash(FIniFilePath) + kWorkpathRecordFile));
    if (local.empty()) {
        const std::string serverPath = ServerPathAsLocal(reply);
        if (!serverPath.empty()) local = IncludeTrailingSlash(FFileRoot) + serverPath + "/";
    }
    if (local.empty()) local = FFileRoot;
    FLocalPath = local;
}

void TDiffView::SetLocalPath(const std::string& path) { FLocalPath = IncludeTrailingSlash(path); }

// Lets TVersionControl log through this view, as "name: text" lines in the memo.
void TDiffView::Report(const std::string& name, const std::string& text) { AddMemo(name + ": " + text); }

void TDiffView::AddMemo(const std::string& line) {
    // FMemo keeps every line; OnMemoLine shows each one as it arrives.
    FMemo.push_back(line);
    if (OnMemoLine) OnMemoLine(line);
}

void TDiffView::Merge() { MergeEntries(FServerList, FLocalList, FServerRows, FLocalRows, FLastFolderIndex); }

void TDiffView::Refresh() {
    const bool sub = FFolderIdList.size() > 1;
    FServerList = ParseServerEntries(FServer.GetFolderFiles(FOwnerId, FFolderId));
    // Only a subfolder gets "..". The server's ".." carries the parent id so OpenFolder can go up;
    // the local one has id 0. Both sides get one so the two pair into a single row.
    if (sub) FServerList.push_back(TFileItem{FFolderIdList[1], "..", "", 0, true});
    FLocalList = LoadLocalEntries(FLocalPath);
    if (sub) FLocalList.push_back(TFileItem{0, "..", "", 0, true});
    SortItems(FServerList);
    SortItems(FLocalList);
    Merge();
    // Marks the full view, as ShowAll does; ShowDifference sets the opposite pair.
    FN7 = true;
    FN8 = false;
}

// Keeps every row unless both sides are DT_Same. A missing side never counts as the same, so
// one-sided entries stay.
void TDiffView::ShowDifference() {
    std::vector<TDiffRow> s, l;
    for (size_t i = 0; i < FServerRows.size(); ++i) {
        const bool sameS = !FServerRows[i].Filler && FServerRows[i].DrawType == DT_Same;
        const bool sameL = !FLocalRows[i].Filler && FLocalRows[i].DrawType == DT_Same;
        if (sameS && sameL) continue;
        s.push_back(FServerRows[i]);
        l.push_back(FLocalRows[i]);
    }
    FServerRows = std::move(s);
    FLocalRows = std::move(l);
    // Recomputed by scanning, because the filtered rows have new indices.
    FLastFolderIndex = -1;
    for (size_t i = 0; i < FServerRows.size(); ++i)
        if ((!FServerRows[i].Filler && FServerRows[i].Item.IsFolder) ||
            (!FLocalRows[i].Filler && FLocalRows[i].Item.IsFolder))
            FLastFolderIndex = static_cast<int>(i);
    FN7 = false;
    FN8 = true;
}

void TDiffView::ShowAll() {
    // Rebuilt from the lists of the last Refresh, so DT_Same marks set by Upload or GetLatest
    // since then give way to the merged codes.
    Merge();
    FN7 = true;
    FN8 = false;
}

// Example: selected {5, 2, 5} with the last folder row at 2 gives {5}. Folder rows, negative
// indices and rows past the end are all dropped.
std::vector<int> TDiffView::FileRows(const std::vector<int>& selected) const {
    std::vector<int> out;
    for (int r : selected)
        if (r > FLastFolderIndex && r < static_cast<int>(FServerRows.size())) out.push_back(r);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool TDiffView::UploadOne(int row) {
    TDiffRow& srow = FServerRows[static_cast<size_t>(row)];
    TDiffRow& lrow = FLocalRows[static_cast<size_t>(row)];
    const std::string path = IncludeTrailingSlash(FLocalPath) + lrow.Item.Name;
    // Asks only when the server copy is more than two seconds newer; answering No returns false
    // without uploading.
    if (!srow.Filler && srow.Item.ModifyTime - lrow.Item.ModifyTime > kTwoSeconds &&
        !FPrompter->YesNo(T.WLS_Hint, T.WLS_ReplaceService))
        return false;
    int64_t key = 0;
    FServer.UploadFile(FOwnerId, FFolderId, path, key);
    // Success is judged by the new key being above 0, not by the return code.
    if (key > 0) {
        srow.Filler = false;
        // The server row now mirrors the local file under the new key, so both sides read as the
        // same.
        srow.Item = TFileItem{key, lrow.Item.Name, "", lrow.Item.ModifyTime, false};
        srow.TimeText = DateTimeToText(lrow.Item.ModifyTime);
        srow.DrawType = DT_Same;
        lrow.DrawType = DT_Same;
        AddMemo(path + T.WLS_UploadOK);
        return true;
    }
    AddMemo(path + ": " + FServer.GetLastError());
    return false;
}

void TDiffView::Upload(const std::vector<int>& selected) {
    const std::vector<int> rows = FileRows(selected);
    if (rows.empty()) {
        FPrompter->Info(T.WLS_Hint, T.WLS_NotSel);
        return;
    }
    bool refresh = false;
    for (int r : rows) {
        const TDiffRow& lrow = FLocalRows[static_cast<size_t>(r)];
        const TDiffRow& srow = FServerRows[static_cast<size_t>(r)];
        // Only real local files are uploaded.
        if (lrow.Filler || lrow.Item.Name.empty() || lrow.Item.Name == ".." || lrow.Item.IsFolder) continue;
        // A file missing on the server is uploaded without any question.
        if (srow.Filler || srow.Item.Name.empty()) {
            UploadOne(r);
        } else if (!srow.Item.CheckOutUser.empty()) {
            AddMemo(IncludeTrailingSlash(FLocalPath) + lrow.Item.Name + ": " + T.WLS_UseCheckin);
        } else if (FPrompter->YesNo(T.WLS_Hint, T.WLS_NoChecked)) {
            UploadOne(r);
            refresh = true;
        }
    }
    if (refresh) Refresh();
}

void TDiffView::GetLatest(const std::vector<int>& selected) {
    const std::vector<int> rows = FileRows(selected);
    if (rows.empty()) {
        FPrompter->Info(T.WLS_Hint, T.WLS_NotSel);
        return;
    }
    for (int r : rows) {
        TDiffRow& srow = FServerRows[static_cast<size_t>(r)];
        TDiffRow& lrow = FLocalRows[static_cast<size_t>(r)];
        if (srow.Filler || srow.Item.Name.empty() || srow.Item.Name == ".." || srow.Item.IsFolder) continue;
        // Answering No returns from the method, so the remaining rows are not fetched either.
        if (!lrow.Filler && !lrow.Item.Name.empty() && lrow.Item.Name != ".." &&
            srow.Item.ModifyTime - lrow.Item.ModifyTime < -kTwoSeconds && !FPrompter->YesNo(T.WLS_Hint, T.WLS_Replace))
            return;
        // A server name never places the file outside the local folder.
        const std::string path = SafeJoin(FLocalPath, srow.Item.Name);
        // A result that is empty or ends in '/' is treated as an unusable name, and the row is
        // skipped.
        if (path.empty() || path.back() == '/') {
            AddMemo(IncludeTrailingSlash(FLocalPath) + srow.Item.Name + ": " + T.WLS_BadName);
            continue;
        }
        if (FServer.DownloadFile(path, "[IsReplace]True[/IsReplace]", srow.Item.Id) == RC_CanDownload) {
            DeleteLocalFile(path + ".1");
            lrow.Filler = false;
            // The local row now mirrors the server entry, so both sides read as the same.
            lrow.Item = TFileItem{0, srow.Item.Name, "", srow.Item.ModifyTime, false};
            lrow.TimeText = srow.TimeText;
            lrow.DrawType = DT_Same;
            srow.DrawType = DT_Same;
            AddMemo(path + T.WLS_GetOK);
        } else {
            AddMemo(path + ": " + FServer.GetLastError());
        }
    }
}

bool TDiffView::CheckoutSelection(const std::vector<int>& selected, std::vector<std::string>& keys,
                                  std::vector<std::string>& names) {
    // Appends to keys and names without clearing them first.
    for (int r : FileRows(selected)) {
        const TDiffRow& srow = FServerRows[static_cast<size_t>(r)];
        if (srow.Filler || srow.Item.Name.empty() || srow.Item.Name == "..") continue;
        keys.push_back(std::to_string(srow.Item.Id));
        names.push_back(srow.Item.Name);
    }
    if (keys.empty()) FPrompter->Info(T.WLS_Hint, T.WLS_NotSel);
    return !keys.empty();
}

bool TDiffView::Checkout(const std::vector<int>& selected, bool keepLocal, bool openFile) {
    std::vector<std::string> keys, names;
    if (!CheckoutSelection(selected, keys, names)) return false;
    // Passing this view as the reporter sends TVersionControl's lines into the memo; the local
    // folder is the check-out target.
    TVersionControl vc(FServer, *this, *FPrompter, FIniFilePath, FLanguage, FOpener);
    return vc.Checkout(keys, names, FLocalPath, keepLocal, openFile);
}

bool TDiffView::CheckinSelection(const std::vector<int>& selected, std::vector<std::string>& keys,
                                 std::vector<std::string>& names) {
    for (int r : FileRows(selected)) {
        const TDiffRow& srow = FServerRows[static_cast<size_t>(r)];
        // Like CheckoutSelection, but only files with a check-out user are collected.
        if (srow.Filler || srow.Item.Name.empty() || srow.Item.Name == ".." || srow.Item.CheckOutUser.empty()) continue;
        keys.push_back(std::to_string(srow.Item.Id));
        names.push_back(srow.Item.Name);
    }
    if (keys.empty()) FPrompter->Info(T.WLS_Hint, T.WLS_NotSel);
    return !keys.empty();
}

bool TDiffView::Checkin(const std::vector<int>& selected) {
    std::vector<std::string> keys, names;
    if (!CheckinSelection(selected, keys, names)) return false;
    TVersionControl vc(FServer, *this, *FPrompter, FIniFilePath, FLanguage, FOpener);
    return vc.BathCheckin(keys, names);
}

bool TDiffView::CancelCheckout(const std::vector<int>& selected) {
    std::vector<std::string> keys, names;
    // Uses the check-in rule, so only checked-out files can have their check-out cancelled.
    if (!CheckinSelection(selected, keys, names)) return false;
    TVersionControl vc(FServer, *this, *FPrompter, FIniFilePath, FLanguage, FOpener);
    return vc.CancelCheckout(keys, names);
}

void TDiffView::RunOn(TJobControl& job, const std::function<void()>& operation) {
    // prompter and opener are locals that outlive operation; the previous members are restored
    // after it.
    TJobPrompter prompter(job, *FPrompter);
    std::unique_ptr<TJobShellOpener> opener;
    if (FOpener) opener = std::make_unique<TJobShellOpener>(job, *FOpener);
    Prompter* ownPrompter = FPrompter;
    ShellOpener* ownOpener = FOpener;
    auto ownMemo = OnMemoLine;
    FPrompter = &prompter;
    FOpener = opener.get();
    // Memo lines go to FMemo on the calling thread; only the display hook is posted to the job's
    // owner.
    OnMemoLine = [&job, ownMemo](const std::string& line) {
        if (ownMemo) job.Post([ownMemo, line] { ownMemo(line); });
    };
    operation();
    OnMemoLine = ownMemo;
    FOpener = ownOpener;
    FPrompter = ownPrompter;
}

bool TDiffView::OpenFolder(int row, bool fromLocal) {
    // The server row must be a folder; with fromLocal set, the local row must be one too.
    if (row < 0 || row >= static_cast<int>(FServerRows.size())) return false;
    const TDiffRow& srow = FServerRows[static_cast<size_t>(row)];
    if (fromLocal) {
        const TDiffRow& lrow = FLocalRows[static_cast<size_t>(row)];
        if (lrow.Filler || !lrow.Item.IsFolder) return false;
    }
    if (srow.Filler || !srow.Item.IsFolder) return false;
    // Example: with the stack [7, 3], ".." with id 3 pops 7 to leave [3], and Init(3) does not
    // push 3 again. Entering folder 9 from [3] gives [9, 3].
    if (srow.Item.Name == ".." && FFolderIdList.size() > 1 && FFolderIdList[1] == srow.Item.Id)
        FFolderIdList.erase(FFolderIdList.begin());
    Init(FOwnerId, srow.Item.Id);
    Refresh();
    return true;
}

}  // namespace zt
