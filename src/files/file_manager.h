// The file manager's state and rules, without a display: the organisation tree and the owner's
// folder tree (lazy sub-folders), the file list of one folder with its check boxes and sorting, the
// rules that turn checked rows into the records the actions need, the preview choice, the folder
// web calls, descriptions, batch-task seeds and the rules for dropped files. The window mirrors the
// trees and the list and forwards the user's clicks here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "files/models.h"
#include "platform/interfaces.h"
#include "protocol/robot_client.h"

namespace zt {

struct TFileMagTexts {
    std::string WLS_Hint, WLS_SelOne, WLS_SelOne2, WLS_SelGroup, WLS_SelFolder, WLS_UploadFF, DeleteQuestion,
        WLS_NewFolder, WLS_RenameFolder, Loading;
    // Buttons and menus.
    std::string Refresh, NewFolder, Upload, Download, Preview, Delete, Summary, RenameFolder, UploadFile, DownloadFile,
        PreviewFile, DeleteFile, CheckOut, CheckIn, BulkUpload, BulkDownload, ShowDiff, CheckAll;
    // List columns: name, checked-out user, size, modified, and the two hidden ones.
    std::vector<std::string> Columns;
    static TFileMagTexts For(int language);
};

// One checked row, as the actions need it.
struct TSelectedInfo {
    int64_t FileKey = 0;
    std::string FileName;
    int Index = 0;
    bool IsFolder = false;
};

// Images of the trees.
inline constexpr int kOrgImageUnit = 4;
inline constexpr int kOrgImageSelf = 3;
inline constexpr int kFolderImageReturn = 5;
inline constexpr int kFolderImageOwner = 4;
inline constexpr int kFolderImageGroupTop = 3;
// Header arrows of the list.
inline constexpr int kArrowDescending = 61;
inline constexpr int kArrowAscending = 62;

// Sub-item positions of a file-list row.
enum TFileListSub { FL_User = 0, FL_Size = 1, FL_Time = 2, FL_Id = 3, FL_IsFolder = 4 };

// Extensions the client's own viewer shows (through web command 13); any other goes to the server's
// preview page.
bool IsClientPreviewExt(const std::string& ext);
const std::vector<std::string>& ClientPreviewExts();
// The web token of the server's pages: EncryptText("[R]n[/R][U]identity[/U][Dt]now[/Dt]", 1).
std::string MakeWebToken(const std::string& encryptUserId, TDateTime now, int random);
std::string MakeWebToken();
// Percent-encoding of a query parameter value (UTF-8 bytes; letters, digits and "-_.~" stay).
std::string UrlEncodeParam(const std::string& value);

// What a preview does: write the hand-off text to a file, or open an address.
struct TPreviewChoice {
    bool HandOff = false;
    std::string HandOffText;  // the web-command text of code 13
    std::string HandOffFile;  // where it is written
    std::string Url;          // the browser's preview page
};
TPreviewChoice ChoosePreview(int64_t key, const std::string& name, const std::string& serverUrl,
                             const std::string& configPath, const std::string& webToken);

// The question of a drop: WLS_UploadFF, one line per path (at most 10), then the "......" line.
std::string DropQuestion(const std::string& uploadFF, const std::vector<std::string>& paths);
// Folders first (in drop order), then files.
std::vector<std::string> OrderDroppedPaths(const std::vector<std::string>& paths);
// The folder part of a path after removing one trailing "/" (with a final "/").
std::string DropBaseFolder(const std::string& firstPath);
// Every folder entry replaced, in place, by all files below it (all levels, sorted per folder).
std::vector<std::string> ExpandDroppedFolders(const std::vector<std::string>& paths);

// Sort comparison of two rows on a column (size as integers, others ordinal), ascending.
bool FileRowLess(const TListItem& a, const TListItem& b, int column);

// One listing of the folder view, fetched away from the owner's thread. The core makes it (Begin...)
// and applies it (ApplyFetch) on its owner's thread; RunFolderFetch fills it on any thread and
// touches nothing of the core, so a window runs it as a job. A later Begin..., a new owner or a
// reload supersedes it: its reply is then dropped, errors included.
struct TFolderFetch {
    unsigned Generation = 0;
    int32_t OwnerId = 0;
    int Language = 0;
    // A folder row that is not in the tree yet: the parent's sub-folders are fetched first and the
    // row's folder is looked up among them.
    TTreeNode* Parent = nullptr;
    bool ParentFolders = false;
    int64_t ParentData = 0;
    // The folder: its sub-folders (when not fetched yet), then its files.
    TTreeNode* Node = nullptr;
    int64_t NodeData = 0;
    bool SubFolders = false;
    bool Files = false;
    int64_t FolderId = 0;

    // ---- what came back
    TTreeNodes Fetched;               // holds the two roots below
    TTreeNode* ParentRoot = nullptr;  // the parent's new sub-folders, when ParentOk
    TTreeNode* NodeRoot = nullptr;    // the folder's new sub-folders, when FoldersOk
    bool ParentOk = false, FoldersOk = false;
    TListItems Rows;
    std::vector<std::string> Errors;  // in the order they came, shown when applied
};

// Fills fetch (any thread): one connection per request, as the protocol client makes them; a stop
// request ends it between requests (what came back so far is kept).
void RunFolderFetch(TFolderFetch& fetch, const TRobotClientFactory& factory, std::stop_token stop = {});
// The fetched sub-folders (fetchedRoot's children) become node's children, replacing those it had.
void AdoptFolders(TTreeNode* node, TTreeNode& fetchedRoot);

// The organisation structure (command 90), fetched the same way: RunOrgFetch on any thread, the
// core's ApplyInit on its owner's thread. Any later request of the core supersedes it.
struct TOrgFetch {
    unsigned Generation = 0;
    bool Ok = false;
    std::string Text;                 // the structure, when Ok
    std::vector<std::string> Errors;  // shown when applied
};
void RunOrgFetch(TOrgFetch& fetch, const TRobotClientFactory& factory);

class TFileMagCore {
public:
    using THttpGet = std::function<std::string(const std::string& url)>;
    TFileMagCore(Prompter& prompter, int language, TRobotClientFactory factory = CreateRobotClientFromSettings);

    const TFileMagTexts& Texts() const { return T; }
    const TRobotClientFactory& Factory() const { return FFactory; }

    // ---- organisation view ----
    // Reloads the organisation tree (units with image 4, then the signed-in user, image 3).
    void Init();
    // The same as a job: the trees and the list are emptied at once; the structure to fetch is
    // returned and later applied with ApplyInit (false, nothing changed, when superseded).
    std::shared_ptr<TOrgFetch> BeginInit();
    bool ApplyInit(const TOrgFetch& fetch);
    // An organisation node was clicked: it becomes the owner and its folder tree is opened.
    void ChooseOwner(const TTreeNode* orgNode);
    // The same as a job: the folder tree holds the return node and the owner's node at once; the
    // owner's folders are the listing returned.
    std::shared_ptr<TFolderFetch> BeginChooseOwner(const TTreeNode* orgNode);
    void BackToOrg();
    bool FolderView() const { return FFolderView; }

    // ---- folder view ----
    enum class TNodeResult { BackToOrg, TopLevel, Listed };
    // A folder node was selected: lazy fetch of its sub-folders (image 6 or 7), then its files.
    TNodeResult SelectFolderNode(TTreeNode* node);
    TTreeNode* SelectedNode() const { return FSelected; }
    // Reloads the current folder's files.
    void LoadFiles();
    // A list row was clicked: a folder row opens that folder (the node returned, null when not in
    // the tree); a file row's check box follows selected.
    TTreeNode* ClickRow(int index, bool selected);

    // ---- the same three as jobs ----
    // The core's state moves at once (the node selected, the list empty); the listing to fetch is
    // returned (null when nothing needs fetching) and later applied with ApplyFetch.
    std::shared_ptr<TFolderFetch> BeginSelectFolderNode(TTreeNode* node, TNodeResult& result);
    std::shared_ptr<TFolderFetch> BeginLoadFiles();
    // Null for a file row (its check box follows selected) and for a folder row without an id.
    std::shared_ptr<TFolderFetch> BeginClickRow(int index, bool selected);
    // Puts a fetched listing in place: sub-folders replace the node's children (a failed fetch
    // leaves the node as it was) and the files become the list. False, with nothing changed, when
    // a later fetch or a reset superseded it.
    bool ApplyFetch(TFolderFetch& fetch);
    // The errors of an applied listing, in an error box each (after the window shows the listing).
    void ShowFetchErrors(const TFolderFetch& fetch) { ShowErrors(fetch.Errors); }
    void ShowErrors(const std::vector<std::string>& errors);
    bool IsCurrent(const TFolderFetch& fetch) const { return fetch.Generation == FGeneration; }
    bool IsCurrent(const TOrgFetch& fetch) const { return fetch.Generation == FGeneration; }
    // Drops every fetch under way (their replies will find nothing to change).
    void Supersede() {
        ++FGeneration;
        FPending.reset();
    }
    // The listing under way, null when none.
    TFolderFetch* Pending() const { return FPending.get(); }
    // After a delete: the selected node's image is set to 6 and it is selected again (its
    // sub-folders, which replace those it had, and its files reload).
    void ReloadSelectedNode();
    std::shared_ptr<TFolderFetch> BeginReloadSelectedNode();

    // ---- list ----
    // Sorts on a column; returns the header arrow to show on it (0 none for column 0).
    int SortColumn(int column);
    int FSortCol = 0;
    int FLastIndex = -1;
    void CheckAll(bool checked);
    // Checked rows as records. files: file rows only; oneRow: more than one row shows WLS_SelOne.
    // False (after the message) when the action must end.
    bool SelectRows(bool includeFolders, bool oneRow, std::vector<TSelectedInfo>& out);

    // ---- actions ----
    // Preview of the one checked file; writes the hand-off or opens the page with the opener.
    bool Preview(ShellOpener& opener);
    // Command 49: the description of the one checked file; false when the action ends.
    bool GetSummary(TSelectedInfo& info, std::string& text);
    bool UpdateSummary(const TSelectedInfo& info, const std::string& text);
    std::string FolderAddUrl(const std::string& name, const std::string& token, int rnd) const;
    std::string FolderRenameUrl(const std::string& name, const std::string& token, int rnd) const;
    // The web calls; the node added or renamed, null when the reply was not a success (shown).
    // NewFolderAllowed / RenameAllowed check the preconditions (and show their message).
    bool NewFolderAllowed();
    TTreeNode* NewFolder(const std::string& name);
    bool RenameAllowed();
    bool RenameFolder(const std::string& name);
    // The same calls in halves, for a window that sends them off its thread: the address, asked on
    // the window's thread, then the reply applied to the node it was asked for (null: the reply is only
    // shown, the tree left alone).
    std::string NewFolderUrl(const std::string& name) const;
    std::string RenameFolderUrl(const std::string& name) const;
    TTreeNode* ApplyNewFolder(TTreeNode* parent, const std::string& name, const std::string& reply);
    bool ApplyRenameFolder(TTreeNode* node, const std::string& name, const std::string& reply);
    // Upload and the difference view need an owner and a folder (message otherwise).
    bool OwnerAndFolderChosen();

    // The paths to upload after a drop: false when the question was answered no or nothing can be
    // uploaded (message shown); base = the base folder, files = the expanded list.
    bool PrepareDrop(const std::vector<std::string>& dropped, std::string& base, std::vector<std::string>& files);

    TTreeNodes OrgTree;
    TTreeNodes FolderTree;
    TListItems List;
    std::vector<char> Checked;  // one per row

    int32_t FGroupId = -1;
    int64_t FFolderId = 0;
    int32_t FLastId = 0;
    std::string FOwnerName;
    THttpGet HttpGet;  // default: the server's web endpoints over TSSLHttp
    int FHS_Language;

private:
    void AddOrgUnits(const THS_Org& unit, TTreeNode* parent);
    std::shared_ptr<TFolderFetch> NewFetch();
    // Runs a fetch on this thread and applies it (the plain, waiting forms).
    void FetchNow(const std::shared_ptr<TFolderFetch>& fetch);
    TTreeNode* FSelected = nullptr;
    unsigned FGeneration = 0;
    std::shared_ptr<TFolderFetch> FPending;
    bool FFolderView = false;
    Prompter& FPrompter;
    TRobotClientFactory FFactory;
    TFileMagTexts T;
};

}  // namespace zt
