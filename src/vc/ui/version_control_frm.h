// The check-out dialog, and the carrier of cancel check-out and check-in (run without showing
// it). Reports go to the activity monitor, or to the difference view that opened it.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <memory>

#include "common/language.h"
#include "platform/interfaces.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"
#include "uikit/ui/title_bar.h"
#include "vc/breakable_vc_server.h"
#include "vc/version_control.h"

namespace zt {

class TVcProgressFrm;

class TVersionControlFrm : public QDialog {
    Q_OBJECT
public:
    TVersionControlFrm(THS_Language lang, const TWindowServices& services, TVcReporter& reporter,
                       QWidget* parent = nullptr);
    ~TVersionControlFrm() override;

    // Keys, names and the folder of the record files; the folder box shows the last check-out
    // folder (or the work root) until ProposeFolder.
    void Init(const std::vector<std::string>& keys, const std::vector<std::string>& names,
              const std::string& iniFolder);
    // Asks the server for the first file's folder as a job (Running meanwhile, OK and the picker
    // disabled) and shows its mapped working folder, unless a folder was set meanwhile.
    void ProposeFolder();
    // Shows path in the folder box and remembers it as the last check-out folder.
    void SetCheckoutPath(const std::string& path);
    // Reports go here instead (the difference view); it also gets the refresh at the end.
    void SetHandle(TVcReporter& other);

    // Cancel check-out and check-in run without showing the dialog, as jobs; the dialog closes
    // when the job has ended (a dialog made with WA_DeleteOnClose then frees itself).
    void CancelCheckout();
    void BathCheckin();
    // The OK button: hides the dialog and checks the files out into the folder shown, as a job;
    // the dialog is accepted when it has ended.
    void CheckOut();
    bool Running() const;
    bool Succeed() const { return FSucceed; }

signals:
    // The operation's job has ended (before the dialog closes).
    void Ended(bool succeeded);

public:
    QLineEdit* FolderEdit() const { return Edit1; }
    TVcProgressFrm* Progress() const { return FProgress.get(); }
    TBreakableVcServer& Server() { return *FServer; }

private:
    void ChooseFolder();
    void RunWithoutDialog(TCheckoutDialog::TOp op);

    THS_Language FLang;
    TWindowServices FServices;
    TVcReporter* FReporter;
    std::unique_ptr<TBreakableVcServer> FServer;
    std::unique_ptr<TCheckoutDialog> FModel;
    std::unique_ptr<TVcProgressFrm> FProgress;
    bool FSucceed = false;
    bool FOther = false;

    uikit::TTitleBar* FTitle = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* btSelect = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* chbSaveAsDefault = nullptr;
    QPushButton* btOk = nullptr;
    QPushButton* btCancel = nullptr;
    bool FFolderSet = false;  // a folder was given or picked: a proposal arriving later keeps it
};

// The check-out folder of a server folder (folder 0: the work root).
class TSetCheckOutPathFrm : public QDialog {
    Q_OBJECT
public:
    TSetCheckOutPathFrm(THS_Language lang, const TWindowServices& services, QWidget* parent = nullptr);
    ~TSetCheckOutPathFrm() override;
    // Shows the folder at once; a server folder's path is asked as a job, and until it comes the
    // folder box, the picker and OK wait (disabled).
    void Init(const std::string& workRoot, const std::string& iniFolder, int64_t folderId);
    bool AskingPath() const { return FPathJob && FPathJob->Running(); }
    QLineEdit* FolderEdit() const { return FEdit; }
    QLabel* TargetLabel() const { return FTarget; }
    // OK: false when the folder was refused (the dialog stays open) or its path is still being asked.
    bool Confirm();

private:
    void Show(const TCheckOutFolderView& view);
    void SetAskingPath(bool asking);

    THS_Language FLang;
    TWindowServices FServices;
    std::string FIniFolder;
    int64_t FFolderId = 0;
    uikit::TTitleBar* FTitle = nullptr;
    QLabel* FTarget = nullptr;
    QLineEdit* FEdit = nullptr;
    QPushButton* FSelect = nullptr;
    QPushButton* FOk = nullptr;
    TQtOwnerExecutor FExecutor{this};
    std::unique_ptr<TJob> FPathJob;  // the folder's path; abandoned when the dialog goes
};

// The default work root.
class TWorkPathFrm : public QDialog {
    Q_OBJECT
public:
    TWorkPathFrm(THS_Language lang, const TWindowServices& services, QWidget* parent = nullptr);
    QLineEdit* FolderEdit() const { return FEdit; }
    bool Confirm();

private:
    THS_Language FLang;
    TWindowServices FServices;
    QLineEdit* FEdit = nullptr;
};

}  // namespace zt
