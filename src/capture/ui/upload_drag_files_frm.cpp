/*
 * Reads the local file list that a desktop file manager put on the clipboard, and uploads it from
 * a small window that shows the current file, a percent bar, a rate line, a count line and a
 * read-only log. Uplad takes the files from a TClipboardFileSource and runs TClipboardUploader
 * inside FJob on the job's own thread. The uploader's callbacks hand each text back through
 * job.Post to ShowFileStart, ShowFileDone or the log. Byte progress goes to job.FileBytes, and
 * FJob.OnProgress turns it into the bar and the rate. Closing only hides the window, so the log
 * keeps its lines for the next run.
 */
#include "capture/ui/upload_drag_files_frm.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "uikit/ui/colours.h"
#include "uikit/ui/job_bar.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

std::vector<std::string> ClipboardFilePaths() {
    std::vector<std::string> files;
    if (const QMimeData* d = QGuiApplication::clipboard()->mimeData()) {
        if (d->hasFormat("x-special/gnome-copied-files"))
            files = ParseGnomeCopiedFiles(d->data("x-special/gnome-copied-files").toStdString());
        // The uri-list is read only when the GNOME format is absent or yields no path, so the
        // GNOME list wins when both are present.
        if (files.empty() && d->hasFormat("text/uri-list"))
            files = ParseUriList(d->data("text/uri-list").toStdString());
    }
    return files;
}

std::vector<std::string> TQtClipboardFiles::TakeFiles() {
    std::vector<std::string> files = ClipboardFilePaths();
    // The clipboard is cleared once it has been read, even when no path was found in it.
    QGuiApplication::clipboard()->clear();
    return files;
}

// FUploader is built from *FRemote, so FRemote must stay declared before FUploader, because
// members are initialised in declaration order.
TUploadDragFilesFrm::TUploadDragFilesFrm(TWindowServices services, THS_Language lang,
                                         std::unique_ptr<TUploadRemote> remote, QWidget* owner)
    : QWidget(owner, Qt::Window), FServices(services), FLang(lang), FRemote(std::move(remote)),
      FUploader(*FRemote, lang) {
    const TClipboardTexts& t = FUploader.Texts();
    setWindowTitle(Q(t.Caption));
    uikit::ApplyLanguageFont(this, lang);
    uikit::UseWhiteBackground(this);
    auto* root = new QVBoxLayout(this);
    lbCurrent = new QLabel(Q(t.CurrentFile));
    lbCurrent->setMinimumWidth(100);
    root->addWidget(lbCurrent);
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setAccessibleName("ProgressBar1");
    root->addWidget(ProgressBar1);
    lbT = new QLabel(Q(t.UploadOk));
    root->addWidget(lbT);
    auto* group = new QGroupBox(Q(t.LogGroup));
    auto* gl = new QVBoxLayout(group);
    Memo1 = new QPlainTextEdit;
    Memo1->setReadOnly(true);
    Memo1->setAccessibleName(Q(t.LogGroup));
    gl->addWidget(Memo1);
    root->addWidget(group, 1);
    resize(580, 337);

    lbRate = new QLabel;
    // The root layout holds lbCurrent, ProgressBar1, lbT and the log group at 0 to 3, so index 2
    // places the rate line between the bar and the count line.
    root->insertWidget(2, lbRate);
    FJob.Name = "clipboard upload";
    FJob.OnProgress = [this](const TJobProgress& p) {
        // A progress report with zero or negative CurrentSize leaves the bar at its last value,
        // while the rate line still updates.
        if (p.CurrentSize > 0) ProgressBar1->setValue(ProgressPercent(p.CurrentSize, p.CurrentDone));
        uikit::ShowJobProgress(nullptr, lbRate, p, FLang);
    };
    uikit::NameControls(this);
    lbRate->setAccessibleName("ProgressBar1");
}

void TUploadDragFilesFrm::SetDestination(int32_t ownerId, int32_t folderId) {
    FUploader.DestOwnerId = ownerId;
    FUploader.DestFolderId = folderId;  // sign-extended
}

void TUploadDragFilesFrm::Uplad(TClipboardFileSource& source) {
    if (FJob.Running()) return;  // the files stay on the clipboard for the next try
    const std::vector<std::string> files = source.TakeFiles();
    // With no paths, the user sees a hint only when a Prompt service is present; otherwise the
    // call does nothing.
    if (files.empty()) {
        if (FServices.Prompt) FServices.Prompt->Info(FUploader.Texts().Hint, FUploader.Texts().NoFile);
        return;
    }
    // The uploads are a job; what the window shows reaches it on its own thread.
    TClipboardUploader* up = &FUploader;
    FJob.Start([this, up, files](TJobControl& job) {
        // These callbacks run on the job thread and capture job by reference, so they post copies
        // of the text to the window instead of touching widgets directly.
        up->OnCurrent = [this, &job](const std::string& s) { job.Post([this, s] { ShowFileStart(s); }); };
        up->OnCount = [this, &job](const std::string& s) { job.Post([this, s] { ShowFileDone(s); }); };
        up->OnLogLine = [this, &job](const std::string& s) { job.Post([this, s] { Memo1->appendPlainText(Q(s)); }); };
        // Byte counts skip Post and go straight to the job, which reports them through
        // FJob.OnProgress.
        up->OnProgress = [&job](int64_t size, int64_t sent) { job.FileBytes(sent, size); };
        job.SetTotals(static_cast<int64_t>(files.size()), 0);
        up->UploadFiles(files);
        // The callbacks are cleared before the body returns, because they hold a reference to job,
        // which is no longer valid once the run ends.
        up->OnCurrent = up->OnCount = up->OnLogLine = nullptr;
        up->OnProgress = nullptr;
        return TJobEnd{};
    });
}

void TUploadDragFilesFrm::ShowFileStart(const std::string& current) {
    lbCurrent->setText(Q(current));
    ProgressBar1->setValue(0);
}

void TUploadDragFilesFrm::ShowFileDone(const std::string& count) {
    // A handled file (sent, or refused before any byte went) fills the bar, whatever progress last arrived.
    lbT->setText(Q(count));
    ProgressBar1->setValue(ProgressBar1->maximum());
}

void TUploadDragFilesFrm::closeEvent(QCloseEvent* e) {
    // The close is refused and the window hidden, so the widgets and the log outlive the close.
    e->ignore();
    hide();
}

}  // namespace zt
