// The task editor without its window: the form state filled from a task, the checks that turn the
// form back into a task, the save and cancel rules, the file-type text and the file-type picker, and
// the "select some files" preview that builds the task's index and records the files left out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch_remote.h"
#include "batch/batch_transport.h"
#include "batch/batch_worker.h"
#include "common/clientconfig.h"
#include "common/filetype.h"
#include "platform/interfaces.h"

namespace zt {

// ---- File types --------------------------------------------------------------------------------

// One entry of the file-type picker. The first entry is "all files" and carries the code 1.
struct TFileTypeItem {
    std::string Name;
    std::string Ext;
    uint32_t Code = 0;
};

// The 32 entries of the picker in display order.
const std::vector<TFileTypeItem>& FileTypeItems();
// "Word File (*.doc)"; the first entry reads "全部文件 (*.*)" / "All files (*.*)".
std::string FileTypeItemText(size_t index, THS_Language language);

// "doc, *.XLS" -> the codes of doc and xls. Items are split at ","; an item with a "." gives the code
// of at most four characters after its first "."; the code of "*" empties the list and ends the
// parse; items that give no code are skipped.
TFileTypeArray ParseFileTypeText(const std::string& text);
// "*.*" for an empty list, else "*.doc,*.xls".
std::string FileTypeText(const TFileTypeArray& types);

// The picker's check rules: checking "all files" unchecks every other entry, checking any other
// entry unchecks "all files".
class TFileTypeChoice {
public:
    TFileTypeChoice();
    void SetFileTypes(const TFileTypeArray& codes);
    TFileTypeArray GetFileTypes() const;
    void SetChecked(size_t index, bool checked);
    bool Checked(size_t index) const { return index < FChecked.size() && FChecked[index]; }
    size_t Count() const { return FChecked.size(); }

private:
    std::vector<bool> FChecked;
};

// ---- Texts ---------------------------------------------------------------------------------------

struct TTaskEditTexts {
    std::string Caption, ConditionGroup, Choose, TimeLabel, SizeLabel, TypeLabel, SubFolder, Loading, SaveButton,
        SelectFilesButton, CancelButton, PeriodBefore, PeriodAfter, StartBefore, StartAfter, ScheduleLabel, RunOnce,
        Scheduled, Properties, EditProperties, ScLabel, TimeGroup, IncludeRoot, UploadHint, KeepLocal, SizeUnit;
    std::string WLS_SC_NO, WLS_Hint, WLS_LoginFirst, WLS_SFile, WLS_DFolder, WLS_Upload, WLS_Download, WLS_SFolder,
        WLS_BulkUpload, WLS_BulkDownload, WLS_NewFolder, WLS_NewFolderErr, WLS_SelSvrFolder, WLS_NoFile, WLS_NoFolder,
        WLS_ErrTime, WLS_ErrSize, WLS_SelFolder, WLS_SelDFolder, WLS_SelOwner, WLS_SelSOwner, WLS_KeepLocalNewFile,
        WLS_FileNum, WLS_VersionRemark, WLS_ToFileManage;
    // File list of "select some files" and the type picker.
    std::string ListCaption, StateDeleted, StateCompleted, TypeCaption, AllFiles;
};
TTaskEditTexts TaskEditTexts(THS_Language language);

// ---- The editor ---------------------------------------------------------------------------------

struct TScItem {
    std::string Name;
    uint8_t Code = 0;
};

// Everything the window shows, as plain values. The window copies it into its controls after
// SetTaskInfo and back before every action.
struct TTaskForm {
    std::string StyleLabel, SourceLabel, DestLabel;
    std::string Source, Dest, DestHint;
    bool SourceReadOnly = true, DestReadOnly = false;
    bool SelectFilesEnabled = true, TypeChoiceEnabled = true, SubFolderEnabled = true, ScheduleEnabled = true;
    bool TimeBoxEnabled = true, SizeBoxEnabled = true;  // the two filter check boxes
    bool TimeFilter = false;
    TDateTime MinDate = 0, MaxDate = 0;
    bool SizeFilter = false;
    std::string MinSizeKb, MaxSizeKb;
    bool Scheduled = false;
    std::string Period = "1";
    TDateTime Begin = 0;  // time of day
    std::string TypeText = "*.*";
    bool SubFolder = true;
    bool KeepLocalVisible = false, KeepLocal = true;
    bool IncludeRoot = true;
    bool ScEnabled = true;
    std::vector<TScItem> ScItems;  // empty: the box shows WLS_SC_NO
    int ScIndex = -1;
    bool Properties = false, PropertiesLinkVisible = false;
    bool RemarkVisible = false;
    std::string Remark;
};

struct TTaskEditorEnv {
    THS_Language Language = HSL_ENG;
    std::string UserIdStr;      // empty: not signed in
    std::string WorkRoot;       // the settings' work root
    std::string ConfigPath;     // the configuration folder (with a trailing separator)
    std::string VersionRemark;  // "1": uploads carry a version remark
    bool IsIncludeRoot = true;
    std::vector<TScInfo> ScInfos;
    std::string IndexFolder;  // empty: the configuration folder + "index/"
    bool IsNewTask = true;    // cancel removes the preview's index files only for a new task
    Clock* clock = nullptr;
    std::function<std::shared_ptr<TBatchRemote>()> MakeRemote;  // the preview worker's server
    // Messages (caption WLS_Hint, error icon) and the one yes/no question.
    std::function<void(const std::string&)> ShowError;
    std::function<bool(const std::string&)> AskYesNo;
    // Settings written by the editor.
    std::function<void(const std::string&)> SetLastUploadPath;
    std::function<void(const std::string&)> SetWorkRoot;  // and save the settings
    std::function<void(bool)> SetIncludeRoot;
};

// The environment from the settings store (texts and answers left to the caller).
TTaskEditorEnv TaskEditorEnvFromSettings(TClientConfigX& config);

// One row of "select some files".
struct TSelectRow {
    int64_t Key = 0;
    std::string Name, Path, StateText;
    int64_t Size = 0;
    TDateTime ModifyDT = 0;
    bool Checked = true;
};

class TTaskEditor {
public:
    explicit TTaskEditor(TTaskEditorEnv env);
    ~TTaskEditor();

    // False when nobody is signed in (the message was shown; the dialog closes).
    bool CheckSignedIn();
    void SetTaskInfo(const TBatchTransport& task);
    // Checks the form and writes it into FOldTaskInfo. False (message shown, Fid -1) on a failure.
    bool ValidateAndBuild();
    // Save and start: true when the dialog closes with FNewTaskInfo holding the task.
    bool Save();
    // Cancel: removes the preview's index files of a new task. The dialog closes.
    void Cancel();

    // Select some files, first half: check (ValidateAndBuild), build the index on this thread, list
    // its files.
    bool PrepareSelection(std::vector<TSelectRow>& rows, std::string& countText);
    // The scan of PrepareSelection alone, for a thread of its own after ValidateAndBuild succeeded on
    // the dialog's: it asks nothing and writes no settings.
    bool ScanSelection(std::vector<TSelectRow>& rows, std::string& countText);
    // Second half: the keys of the rows the user left unchecked go to the exclusion file.
    void ApplySelection(const std::vector<int64_t>& uncheckedKeys);

    // The remark memo got the focus: the prompt text is cleared.
    void RemarkEntered();
    // The include-root box lost the focus: its state becomes the settings' default.
    void IncludeRootLeft();
    // The source edit of an upload was double-clicked.
    void UseLastUploadPath(const std::string& lastUploadPath);

    bool IsUpload() const { return FOldTaskInfo.TranStyle == TS_Upload; }
    bool IsDownload() const { return FOldTaskInfo.TranStyle == TS_Download; }
    bool IsFolderTask() const { return FOldTaskInfo.FF != FF_File; }

    TTaskForm F;
    TTaskEditTexts T;
    TBatchTransport FOldTaskInfo;
    TBatchTransport FNewTaskInfo;
    bool FIsCompleted = false;
    int Fid = -1;
    std::string FPrtParams;

private:
    void Error(const std::string& text);
    std::string IndexBase() const;

    TTaskEditorEnv FEnv;
    std::shared_ptr<TCustomBathFileDeal> PBathCenter;  // the preview worker, never started
};

}  // namespace zt
