#include "capture/ui/upload_drag_files_frm.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

std::vector<std::string> ClipboardFilePaths() {
    std::vector<std::string> files;
    if (const QMimeData* d = QGuiApplication::clipboard()->mimeData()) {
        if (d->hasFormat("x-special/gnome-copied-files"))
            files = ParseGnomeCopiedFiles(d->data("x-special/gnome-copied-files").toStdString());
        if (files.empty() && d->hasFormat("text/uri-list"))
            files = ParseUriList(d->data("text/uri-list").toStdString());
    }
    return files;
}

std::vector<std::string> TQtClipboardFiles::TakeFiles() {
    std::vector<std::string> files = ClipboardFilePaths();
    QGuiApplication::clipboard()->clear();
    return files;
}

TUploadDragFilesFrm::TUploadDragFilesFrm(TWindowServices services, THS_Language lang,
                                         std::unique_ptr<TUploadRemote> remote, QWidget* owner)
    : QWidget(owner, Qt::Window), FServices(services), FRemote(std::move(remote)), FUploader(*FRemote, lang) {
    const TClipboardTexts& t = FUploader.Texts();
    setWindowTitle(Q(t.Caption));
    uikit::ApplyLanguageFont(this, lang);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 8, 10, 8);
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

    FUploader.OnCurrent = [this](const std::string& s) { lbCurrent->setText(Q(s)); };
    FUploader.OnCount = [this](const std::string& s) { lbT->setText(Q(s)); };
    FUploader.OnLogLine = [this](const std::string& s) { Memo1->appendPlainText(Q(s)); };
    FUploader.OnProgress = [this](int percent) {
        ProgressBar1->setValue(percent);
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    FUploader.OnNotice = [this](const std::string& caption, const std::string& text) {
        if (FServices.Prompt) FServices.Prompt->Info(caption, text);
    };
    uikit::NameControls(this);
}

void TUploadDragFilesFrm::SetDestination(int32_t ownerId, int32_t folderId) {
    FUploader.DestOwnerId = ownerId;
    FUploader.DestFolderId = folderId;  // sign-extended
}

void TUploadDragFilesFrm::Uplad(TClipboardFileSource& source) { FUploader.Upload(source); }

void TUploadDragFilesFrm::closeEvent(QCloseEvent* e) {
    e->ignore();
    hide();
}

}  // namespace zt
