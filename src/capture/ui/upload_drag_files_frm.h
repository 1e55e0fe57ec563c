// The window that uploads the files copied in the desktop's file manager, with a log that grows
// across uses.
#pragma once

#include <QWidget>

#include <memory>

#include "capture/clipboard_upload.h"
#include "platform/interfaces.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace zt {

// The desktop clipboard's file list ("text/uri-list" or "x-special/gnome-copied-files"); taking it
// empties the clipboard, whatever it held.
// The local files on the clipboard, the clipboard left as it is.
std::vector<std::string> ClipboardFilePaths();

class TQtClipboardFiles : public TClipboardFileSource {
public:
    std::vector<std::string> TakeFiles() override;
};

class TUploadDragFilesFrm : public QWidget {
    Q_OBJECT
public:
    TUploadDragFilesFrm(TWindowServices services, THS_Language lang, std::unique_ptr<TUploadRemote> remote,
                        QWidget* owner = nullptr);

    void SetDestination(int32_t ownerId, int32_t folderId);
    // Takes the files off the clipboard and uploads them as a job (returns at once; Running()
    // until all are done). While a run goes, a new one is not started.
    void Uplad(TClipboardFileSource& source);
    bool Running() const { return FJob.Running(); }

    // What the run shows as a file starts (its line; the bar empty) and as it ends (the count; the bar full).
    void ShowFileStart(const std::string& current);
    void ShowFileDone(const std::string& count);

    QLabel* CurrentLabel() const { return lbCurrent; }
    QProgressBar* Bar() const { return ProgressBar1; }
    QLabel* CountLabel() const { return lbT; }
    QPlainTextEdit* Log() const { return Memo1; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    TWindowServices FServices;
    THS_Language FLang;
    std::unique_ptr<TUploadRemote> FRemote;
    TClipboardUploader FUploader;
    QLabel* lbCurrent;
    QProgressBar* ProgressBar1;
    QLabel* lbT;
    QPlainTextEdit* Memo1;
    QLabel* lbRate;
    TQtOwnerExecutor FExecutor{this};
    TJob FJob{FExecutor};  // last: its thread ends before the uploader goes
};

}  // namespace zt
