// Check-out, check-in and cancel of server documents, with the record of where each checked-out
// file went ("checkout_record.ini") and the working-folder mappings ("workpath_record.ini"), both
// in the configuration folder. The dialogs are thin over this class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/interfaces.h"
#include "vc/vc_server.h"

namespace zt {

class TClientConfigX;
class TJobControl;

struct TVcTexts {
    std::string WLS_Replace, WLS_Hint, WLS_SelFolder, WLS_OpenFailed, WLS_CheckOut, WLS_CancelCheckOut, WLS_Modify,
        WLS_Missing, WLS_CheckIn, WLS_BadName;
    static TVcTexts For(int language);  // 2 Chinese, else English
};

class TVersionControl {
public:
    // iniFolder: the folder of the two record files (the configuration folder), with or without
    // a final "/". opener may be null (nothing is opened).
    TVersionControl(TVcServer& server, TVcReporter& reporter, Prompter& prompter, std::string iniFolder, int language,
                    ShellOpener* opener = nullptr);

    // The folder the check-out dialog proposes for the first file: its mapped working folder,
    // else lastCheckoutPath, else fileRoot.
    std::string ProposedFolder(int64_t firstKey, const std::string& lastCheckoutPath, const std::string& fileRoot);

    // Checks out every file into folder; keepLocal keeps an existing local file (no download);
    // openFile opens the file (one file) or the folder (several). True when one succeeded.
    bool Checkout(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                  const std::string& folder, bool keepLocal, bool openFile);
    bool CancelCheckout(const std::vector<std::string>& keys, const std::vector<std::string>& names);
    bool BathCheckin(const std::vector<std::string>& keys, const std::vector<std::string>& names);

    // The record of one key: its local path, or empty.
    std::string CheckoutPath(int64_t key) const;
    void DelCheckoutPath(int64_t key);

    const std::string& CheckoutRecordFile() const { return FCheckoutIni; }
    const std::string& WorkpathRecordFile() const { return FWorkpathIni; }
    const TVcTexts& Texts() const { return T; }
    // Files that succeeded in the last operation (a check-in stored for approval counts).
    int SucceededCount() const { return FSucceeded; }

private:
    bool CheckoutOne(int64_t key, const std::string& name, const std::string& folder, bool keepLocal, bool openAfter);

    TVcServer& FServer;
    TVcReporter& FReporter;
    Prompter& FPrompter;
    ShellOpener* FOpener;
    std::string FCheckoutIni;
    std::string FWorkpathIni;
    TVcTexts T;
    int FSucceeded = 0;
};

// Working-folder settings: maps a server folder (folderId > 0) to a local folder in
// "workpath_record.ini". The folder is created after the user agrees; false when the user refused
// or creating failed (the message is shown).
struct TWorkPathTexts {
    std::string Create, CreateFailed, Hint, Saved;
    static TWorkPathTexts For(int language);
};
bool SetWorkPath(const std::string& iniFolder, int64_t folderId, const std::string& path, Prompter& prompter,
                 int language);
// The folder proposed for a server folder: the mapping, else fileRoot + its server path, else
// fileRoot.
std::string ProposedWorkPath(TVcServer& server, const std::string& iniFolder, int64_t folderId,
                             const std::string& fileRoot);
// The same from the folder's path reply (empty when the server did not answer: fileRoot).
std::string ProposedWorkPathOf(const std::string& pathReply, const std::string& iniFolder, const std::string& fileRoot);

// The check-out folder dialog (a server folder's working folder, or with folder 0 the work root):
// its texts, the folder it proposes, and its OK. OK with folder id <= 0 stores the work root in the
// settings (saved) and tells the user it takes effect after a restart; otherwise it writes the
// folder's mapping. False when the user refused to create the folder or creating failed.
struct TSetCheckOutPathTexts {
    std::string Title, Label, Select, Ok, Cancel, PickCaption, Target, WorkRootTarget;
    static TSetCheckOutPathTexts For(int language);
};
// What the dialog shows: the line that names the server folder whose working folder is set (a web
// page chooses it), Target + its server path (or its id when the server gives none), and the
// proposed folder. Folder <= 0 asks the server nothing (WorkRootTarget and the work root); any other
// folder is shown from its path reply, which the window asks for as a job.
struct TCheckOutFolderView {
    std::string Target, Proposal;
};
inline bool CheckOutFolderAsksServer(int64_t folderId) { return folderId > 0; }
TCheckOutFolderView CheckOutFolderView(const std::string& pathReply, const std::string& iniFolder, int64_t folderId,
                                       const std::string& workRoot, int language);
bool SaveCheckOutFolder(const std::string& iniFolder, int64_t folderId, const std::string& path, Prompter& prompter,
                        int language, TClientConfigX& config);

// The work root dialog: its texts (empty for an unset language) and its Save.
struct TWorkRootTexts {
    std::string Caption, Label, Select, Save, Cancel, PickCaption, Create, CreateFailed, Hint, Saved;
    static TWorkRootTexts For(int language);
};
bool SaveWorkRoot(const std::string& path, Prompter& prompter, int language, TClientConfigX& config);

// The check-out dialog without its window: the proposed folder, the check-out into the folder
// shown, and the remembered last check-out folder. Reports go to the reporter given (the activity
// monitor, or the difference view that opened the dialog).
struct TCheckoutFrmTexts {
    std::string Caption, Mode, Overwrite, Keep, FolderLabel, OpenFile, Select, Ok, Cancel, SaveAsDefault;
    static TCheckoutFrmTexts For(int language);
};

class TCheckoutDialog {
public:
    TCheckoutDialog(TVcServer& server, TVcReporter& reporter, Prompter& prompter, std::string iniFolder, int language,
                    TClientConfigX& config, ShellOpener* opener = nullptr);

    // Stores the lists and proposes the folder of the first file: its mapped working folder, else
    // the last check-out folder, else the work root (InitLocal, then ProposeFolder).
    void Init(const std::vector<std::string>& keys, const std::vector<std::string>& names);
    // Stores the lists; the folder is the last check-out folder, else the work root. Asks nothing.
    void InitLocal(const std::vector<std::string>& keys, const std::vector<std::string>& names);
    // Asks the server where the first file lives (command 78): its mapped working folder when there
    // is one, else the last check-out folder, else the work root. ProposeFolder makes it the folder.
    std::string ProposedFolder() const;
    void ProposeFolder() { FFolder = ProposedFolder(); }
    // Shows path and remembers it as the last check-out folder (settings saved).
    void SetCheckoutPath(const std::string& path);
    // A folder chosen with the picker.
    void SetFolder(const std::string& path);
    const std::string& Folder() const { return FFolder; }
    const std::string& FileRoot() const { return FFileRoot; }
    void SetReporter(TVcReporter& reporter) { FReporter = &reporter; }

    // OK: checks every file out into Folder(); saveAsDefault then remembers the folder.
    bool Confirm(bool keepLocal, bool openFile, bool saveAsDefault);
    bool CancelCheckout();
    bool BathCheckin();

    // The same operations as a job's work: reports, questions and the desktop's handler go to the
    // owner's thread (this dialog's). True when one file succeeded.
    enum class TOp { CheckOut, CancelCheckOut, CheckIn };
    bool Run(TJobControl& job, TOp op, bool keepLocal = false, bool openFile = false);

    const std::vector<std::string>& Keys() const { return FKeys; }
    const std::vector<std::string>& Names() const { return FNames; }
    const TVcTexts& Texts() const { return FVcTexts; }

private:
    TVcServer& FServer;
    TVcReporter* FReporter;
    Prompter& FPrompter;
    std::string FIniFolder;
    int FLanguage;
    TClientConfigX& FConfig;
    ShellOpener* FOpener;
    TVcTexts FVcTexts;
    std::vector<std::string> FKeys, FNames;
    std::string FFolder;
    std::string FFileRoot;
    std::string FLastCheckoutPath;
};

// Comma-separated web-command lists: items trimmed, empty items dropped.
std::vector<std::string> SplitCommaList(const std::string& text);

}  // namespace zt
