// The modal dialog that names and uploads the captured pages.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_texts.h"
#include "capture/capture_upload.h"
#include "platform/interfaces.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace zt {

class TTwainUploadFrm : public QDialog {
    Q_OBJECT
public:
    // pages: the full paths of the page files; remote: the server side of the upload.
    TTwainUploadFrm(TWindowServices services, THS_Language lang, std::unique_ptr<TUploadRemote> remote,
                    std::vector<std::string> pages, int32_t ownerId, int32_t folderId, QWidget* parent = nullptr);

    int32_t ArcId2 = 0;
    bool IsOver() const { return FIsOver; }
    bool Uploaded() const { return FUploaded; }
    // The keys of the uploaded pages joined by ",".
    std::string FileKeys() const;
    const TPageUploadResult& Result() const { return FResult; }

    QLineEdit* NameEdit() const { return edtFileName; }
    QPushButton* UploadButton() const { return btnUpload; }
    QLabel* HintLabel() const { return lblHint; }

    // The upload button: the pages go up as a job; the dialog is accepted when it has ended.
    void DoUpload();

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    TWindowServices FServices;
    THS_Language FLang;
    TCaptureTexts FTexts;
    std::unique_ptr<TUploadRemote> FRemote;
    std::vector<std::string> FPages;
    int32_t FOwnerId, FFolderId;
    bool FIsOver = false;
    bool FUploaded = true;
    TPageUploadResult FResult;
    QLineEdit* edtFileName;
    QLabel* lblHint;
    QProgressBar* ProgressBar1;
    QPushButton* btnUpload;
    QLabel* lblRate;
    TQtOwnerExecutor FExecutor{this};
    TJob FJob{FExecutor};  // last: its thread ends before the remote goes
};

}  // namespace zt
