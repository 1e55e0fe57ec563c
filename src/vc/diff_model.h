// The difference view's model: a server folder's entries beside its local working folder's, paired
// row by row by name and coded by how the two sides differ, with the operations on selected rows.
// The window is thin over TDiffView.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/language.h"
#include "platform/interfaces.h"
#include "vc/vc_server.h"

namespace zt {

class TJobControl;

struct TFileItem {
    int64_t Id = 0;  // server key or folder id; 0 for local entries
    std::string Name;
    std::string CheckOutUser;  // server side only
    TDateTime ModifyTime = 0;
    bool IsFolder = false;
};
using TFileItemArray = std::vector<TFileItem>;

// Draw types of a row.
enum TDrawType : int {
    DT_Same = 0,         // on both sides, times within 2 seconds (black)
    DT_ServerOnly = 1,   // red
    DT_LocalOnly = 2,    // green
    DT_ServerNewer = 3,  // blue
    DT_LocalNewer = 4,   // fuchsia, called orange by the legend
};

struct TDiffRow {
    bool Filler = true;  // an empty row that keeps the two lists paired
    TFileItem Item;
    int DrawType = 0;
    std::string TimeText;  // "YYYY-MM-DD HH:MM:SS"
};

struct TDiffTexts {
    std::string Caption, WLS_SelPath, WLS_NotSel, WLS_Hint, WLS_UploadOK, WLS_Replace, WLS_GetOK, WLS_ReplaceService,
        WLS_NoChecked, WLS_UseCheckin, WLS_BadName;
    std::vector<std::string> Legend;  // by draw type 0..4
    // The table of a language: Chinese for HSL_CN, English for any other value.
    static TDiffTexts For(int language);
};

// The reply of command 40: one entry per line "Id*ticks*Name*CheckOutUser*IsFolder". Lines with
// fewer than three fields or an empty name are skipped; a missing user is empty, a missing or
// unreadable folder flag false. "no power" or an empty reply gives none.
TFileItemArray ParseServerEntries(const std::string& reply);
// Every entry of a local folder except "." and "..".
TFileItemArray LoadLocalEntries(const std::string& folder);
// Folders first ("..": first of all), then by name ignoring case.
void SortItems(TFileItemArray& items);
// Pairs two sorted lists into rows; lastFolderIndex: the last row holding a folder, -1 for none.
void MergeEntries(const TFileItemArray& server, const TFileItemArray& local, std::vector<TDiffRow>& serverRows,
                  std::vector<TDiffRow>& localRows, int& lastFolderIndex);

class TDiffView : public TVcReporter {
public:
    TDiffView(TVcServer& server, Prompter& prompter, std::string iniFolder, std::string fileRoot, int language,
              ShellOpener* opener = nullptr);

    // Opens a server folder: the navigation stack, the server path and the local path.
    void Init(int32_t ownerId, int64_t folderId);
    void SetLocalPath(const std::string& path);  // the path the user chose
    const std::string& LocalPath() const { return FLocalPath; }
    const std::string& ServerPathText() const { return FServerPathText; }
    const std::vector<int64_t>& FolderIdList() const { return FFolderIdList; }

    // Message 1164: reload both sides and merge.
    void Refresh() override;
    // Message 1165: name + ": " + text into the memo.
    void Report(const std::string& name, const std::string& text) override;

    void ShowDifference();  // menu N7
    void ShowAll();         // menu N8
    bool ShowDifferenceEnabled() const { return FN7; }
    bool ShowAllEnabled() const { return FN8; }

    // Operations on the selected rows (indices of the server list); rows up to the last folder
    // row are not files and are ignored.
    void Upload(const std::vector<int>& selected);
    void GetLatest(const std::vector<int>& selected);
    bool Checkout(const std::vector<int>& selected, bool keepLocal, bool openFile);
    // The keys and names that check-out acts on (file rows with a server name other than "..");
    // none shows WLS_NotSel. The window hands them to the check-out dialog.
    bool CheckoutSelection(const std::vector<int>& selected, std::vector<std::string>& keys,
                           std::vector<std::string>& names);
    // Every memo line as it is added (the window appends it to its memo).
    std::function<void(const std::string&)> OnMemoLine;
    // The ini folder and language, for the check-out dialog the view opens.
    const std::string& IniFilePath() const { return FIniFilePath; }
    bool Checkin(const std::vector<int>& selected);
    bool CancelCheckout(const std::vector<int>& selected);
    // Runs one of the operations above as a job's work: its questions, memo lines and the desktop's
    // handler go to the owner's thread. The owner leaves the view alone until the job has ended.
    void RunOn(TJobControl& job, const std::function<void()>& operation);
    // Double-click on a row; fromLocal when it was in the local list. False when it opens nothing.
    bool OpenFolder(int row, bool fromLocal);

    const std::vector<TDiffRow>& ServerRows() const { return FServerRows; }
    const std::vector<TDiffRow>& LocalRows() const { return FLocalRows; }
    int LastFolderIndex() const { return FLastFolderIndex; }
    const std::vector<std::string>& Memo() const { return FMemo; }
    const TDiffTexts& Texts() const { return T; }

private:
    std::vector<int> FileRows(const std::vector<int>& selected) const;
    bool CheckinSelection(const std::vector<int>& selected, std::vector<std::string>& keys,
                          std::vector<std::string>& names);
    bool UploadOne(int row);
    void Merge();
    void AddMemo(const std::string& line);

    TVcServer& FServer;
    Prompter* FPrompter;
    ShellOpener* FOpener;
    std::string FIniFilePath;
    std::string FFileRoot;
    int FLanguage;
    TDiffTexts T;

    int32_t FOwnerId = 0;
    int64_t FFolderId = 0;
    std::vector<int64_t> FFolderIdList;  // current folder first
    std::string FServerPathText;
    std::string FLocalPath;
    TFileItemArray FServerList, FLocalList;
    std::vector<TDiffRow> FServerRows, FLocalRows;
    int FLastFolderIndex = -1;
    bool FN7 = true, FN8 = false;
    std::vector<std::string> FMemo;
};

}  // namespace zt
