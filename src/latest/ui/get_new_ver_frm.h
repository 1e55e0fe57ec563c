// The latest-versions window (target folder and sub-folder choice) and its question about a
// newer local copy (confirm, all, cancel).
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "common/language.h"
#include "latest/get_new_ver.h"
#include "platform/interfaces.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"
#include "uikit/ui/title_bar.h"
#include "vc/breakable_vc_server.h"

namespace zt {

class THintFrmXe;
class TVcProgressFrm;

class TGetNewVerHintFrm : public QDialog {
    Q_OBJECT
public:
    explicit TGetNewVerHintFrm(THS_Language lang, QWidget* parent = nullptr);
    void SetFileName(const std::string& fileName);
    // "ok", "all" or "cancel" (also when closed).
    const std::string& ReplaceType() const { return FReplaceType; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    std::string FReplaceType = "cancel";
    QLabel* FileNameLabel = nullptr;
    QString FFullName;
};

class TGetNewVerFrm : public QWidget, private Prompter {
    Q_OBJECT
public:
    TGetNewVerFrm(THS_Language lang, const TWindowServices& services, THintFrmXe& monitor, QWidget* parent = nullptr);
    ~TGetNewVerFrm() override;

    // Asks the server for the folder's path as a job and returns at once: the folder box, its picker
    // and Confirm wait (disabled) until the proposal fills the box.
    void Init(int32_t ownerId, int64_t folderId, const std::string& iniFilePath);
    bool AskingPath() const { return FPathJob && FPathJob->Running(); }
    // The confirm button: false when the folder was refused (the window stays open) or its path is
    // still being asked.
    bool Confirm();

    QLineEdit* FolderEdit() const { return Edit1; }
    QCheckBox* SubFolders() const { return CheckBox1; }
    TVcProgressFrm* Progress() const { return FProgress.get(); }
    // Asks the question window; tests may replace it.
    std::function<Answer(const std::string& localPath)> AskReplace;

private:
    Prompter& AsPrompter() { return *this; }
    // The model's questions: the newer-copy question goes to TGetNewVerHintFrm, the rest to the
    // services.
    void Info(const std::string& caption, const std::string& text) override;
    void Error(const std::string& caption, const std::string& text) override;
    bool YesNo(const std::string& caption, const std::string& text) override;
    Answer Ask(const std::string& caption, const std::string& text, const std::vector<Answer>& buttons) override;

    void SetAskingPath(bool asking);

    THS_Language FLang;
    TWindowServices FServices;
    THintFrmXe& FMonitor;
    TNewVerTexts T;
    std::unique_ptr<TBreakableVcServer> FServer;
    std::unique_ptr<TGetNewVer> FModel;
    std::unique_ptr<TVcProgressFrm> FProgress;
    int32_t FOwnerId = 0;
    int64_t FFolderId = 0;
    uikit::TTitleBar* FTitle = nullptr;
    QLineEdit* Edit1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* FSelect = nullptr;
    QPushButton* FConfirm = nullptr;
    TQtOwnerExecutor FExecutor{this};
    std::unique_ptr<TJob> FPathJob;  // the folder's path; abandoned when the window goes
};

namespace latestui {
// Code 17: the window, shown without waiting; it frees itself when it closes.
TGetNewVerFrm* GetLatestVersions(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor, int32_t ownerId,
                                 const std::string& clientPath, int32_t folderId);
}  // namespace latestui

}  // namespace zt
