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

#include <atomic>
#include <memory>

#include "common/language.h"
#include "platform/interfaces.h"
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
    // The download button: false when no folder is chosen.
    bool StartDownload();
    bool Running() const { return FRunning; }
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
    std::atomic<int> FIsBreak{0};
    bool FRunning = false;
    bool FCanClose = false;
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
};

namespace vcui {
// Code 25: the dialog, modal, logging into monitor.
void BatchDownload(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor,
                   const std::vector<std::string>& keys, const std::vector<std::string>& names);
}  // namespace vcui

}  // namespace zt
