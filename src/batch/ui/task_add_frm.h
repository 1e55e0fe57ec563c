// The task editor dialog and its file-type picker: thin Qt windows over TTaskEditor
// (batch/task_editor.h), which holds the rules. The server-side pickers, the property window and the
// file list of "select some files" are the file manager's windows.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch/task_editor.h"
#include "platform/interfaces.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QCheckBox;
class QRadioButton;
class QComboBox;
class QDateTimeEdit;
class QTimeEdit;
class QPlainTextEdit;
class QListWidget;
class QTreeWidget;
class QWidget;

namespace zt {

// The file-type picker.
class TSetFileTypeFrm : public QDialog {
    Q_OBJECT
public:
    TSetFileTypeFrm(THS_Language language, QWidget* parent = nullptr);
    void SetFileTypes(const TFileTypeArray& codes);
    TFileTypeArray GetFileTypes() const { return FChoice.GetFileTypes(); }
    QListWidget* List() const { return FList; }

private:
    void Sync();
    TFileTypeChoice FChoice;
    QListWidget* FList;
    bool FSyncing = false;
};

class TTaskAddFrm : public QDialog {
    Q_OBJECT
public:
    TTaskAddFrm(TTaskEditorEnv env, const TWindowServices& services, QWidget* parent = nullptr);
    ~TTaskAddFrm() override;

    void SetTaskInfo(const TBatchTransport& task);
    TTaskEditor& Editor() { return *FEditor; }
    // The accepted task (Id -1 when the user did not save).
    const TBatchTransport& FNewTaskInfo() const { return FEditor->FNewTaskInfo; }
    bool FIsCompleted() const { return FEditor->FIsCompleted; }

    // Server-side choices (owner, folder and, for single-file downloads, the file); the default runs
    // the owner chooser, the folder chooser and the server folder's file list. Unset: the dialog asks
    // the user to start from the file manager instead.
    std::function<bool(bool forUpload, TBatchTransport& task)> PickServer;
    // The file-property dialog: params in and out; isEdit for the link, false for the check box. The
    // default shows the server's property page.
    std::function<bool(std::string& params, bool isEdit)> EditProperties;
    // Runs the file list of "select some files"; the default shows TSelectFileView. Returns false
    // when the user closed it without confirming.
    std::function<bool(const std::vector<TSelectRow>& rows, const std::string& countText,
                       std::vector<int64_t>& unchecked)>
        RunFileList;

    // The button actions (also used by tests).
    void OnSave();
    // Checks the form, then scans the files as a job; the file list opens when it has ended.
    void OnSelectItems();
    // The scan of "select some files" runs.
    bool Scanning() const { return FScanJob.Running(); }
    void OnCancel();
    void OnSelectTypes();
    void OnChooseSource();
    void OnChooseTarget();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    // Not closed while the scan runs (its index belongs to the job).
    void done(int result) override;

private:
    void ToForm();
    void FromForm();
    void UpdateEnables();

    std::unique_ptr<TTaskEditor> FEditor;
    TWindowServices FServices;
    THS_Language FLang;
    bool FClosingByCancel = false;

    QLabel *lbStyle, *lbSource, *lbDest, *lbType, *lbSc, *lbKb1, *lbKb2, *lbUploadHint, *lbSchedule, *lbEvery, *lbHours,
        *lbAt, *lbStart, *Label1;
    QLineEdit *edtSourceFolderName, *edtDestFolderName, *edtMinSize, *edtMaxSize, *edtFileType;
    QPushButton *BitBtn2, *BitBtn3, *bbtSelType, *BitBtn4, *bbtSelectItems, *BitBtn5;
    QCheckBox *chbDateRng, *chbSize, *cbSubFolder, *cbxFilePrt, *cbkIncludeRoot, *chbKeepLocalNewFile;
    QLabel* lblEditPrt;
    QDateTimeEdit *dtpMinDate, *dtpMaxDate;
    QRadioButton *rbTime1, *rbTime2;
    QComboBox *cbxCyc, *cbFileSC;
    QTimeEdit* dtpBegin;
    QPlainTextEdit* moRemark;
    QWidget *pnlRemark, *pnlLoading;
    TQtOwnerExecutor FExecutor{this};
    TJob FScanJob{FExecutor};
};

// Opens the editor for a task and returns true with the edited task when the user saved.
bool RunTaskEditor(QWidget* parent, const TWindowServices& services, TBatchTransport& task, bool isNewTask);

// TDateTime (days from 1899-12-30, local) and Qt's date-time.
QDateTime ToQDateTime(TDateTime value);
TDateTime FromQDateTime(const QDateTime& value);

}  // namespace zt
