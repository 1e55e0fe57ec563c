// The batch download dialog: documents chosen on the web page downloaded into one folder, with a
// files bar, a current-file bar and a Cancel that stops the running file after its block.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <memory>

#include "common/language.h"
#include "platform/interfaces.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"
#include "uikit/ui/title_bar.h"
#include "vc/batch_download.h"
#include "vc/breakable_vc_server.h"

namespace zt {

class THintFrmXe;

class TBatchDownloadFrm : public QDialog {
    Q_OBJECT
public:
    TBatchDownloadFrm(THS_Language lang, const TWindowServices& services, THintFrmXe& monitor,
                      QWidget* parent = nullptr);
    ~TBatchDownloadFrm() override;

    void Init(const std::vector<std::string>& keysStr, const std::vector<std::string>& namesStr);
    // The download button: starts the download as a job; false when no folder is chosen.
    bool StartDownload();
    bool Running() const { return FJob.Running(); }
    const TBatchDownload::TResult& Result() const { return FResult; }

    QLineEdit* FolderEdit() const { return FEdit; }
    QCheckBox* OpenCheck() const { return FOpen; }
    QListWidget* FileList() const { return FList; }
    QLabel* CountLabel() const { return FCount; }
    QProgressBar* FilesBar() const { return FFilesBar; }
    QProgressBar* FileBar() const { return FFileBar; }
    QPushButton* CancelButton() const { return FCancelBtn; }

signals:
    void Progressed(qint64 all, qint64 done);

protected:
    void reject() override;

private:
    void Cancel();

    THS_Language FLang;
    TWindowServices FServices;
    THintFrmXe& FMonitor;
    TBatchDownloadTexts T;
    std::unique_ptr<TBreakableVcServer> FServer;
    std::unique_ptr<TBatchDownload> FModel;
    bool FCanClose = false;
    int64_t FShownDone = -1;
    TBatchDownload::TResult FResult;

    uikit::TTitleBar* FTitle = nullptr;
    QLineEdit* FEdit = nullptr;
    QCheckBox* FOpen = nullptr;
    QListWidget* FList = nullptr;
    QLabel* FCount = nullptr;
    QLabel* FCurrent = nullptr;
    QProgressBar* FFilesBar = nullptr;
    QProgressBar* FFileBar = nullptr;
    QPushButton* FDownload = nullptr;
    QPushButton* FCancelBtn = nullptr;
    QLabel* FRate = nullptr;
    TQtOwnerExecutor FExecutor{this};
    TJob FJob{FExecutor};  // last: its thread ends before the model and server go
};

namespace vcui {
// Code 25: the dialog, modal, logging into monitor; returns at once (the download is a job).
// The dialog, modal, returning at once; it frees itself when closed.
QWidget* BatchDownload(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor,
                       const std::vector<std::string>& keys, const std::vector<std::string>& names);
}  // namespace vcui

}  // namespace zt
