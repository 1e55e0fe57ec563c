#include "capture/ui/twain_upload_frm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "common/clientconfig.h"
#include "common/unicode.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

TTwainUploadFrm::TTwainUploadFrm(TWindowServices services, THS_Language lang, std::unique_ptr<TUploadRemote> remote,
                                 std::vector<std::string> pages, int32_t ownerId, int32_t folderId, QWidget* parent)
    : QDialog(parent), FServices(services), FLang(lang), FTexts(lang), FRemote(std::move(remote)),
      FPages(std::move(pages)), FOwnerId(ownerId), FFolderId(folderId) {
    setWindowTitle(Q(FTexts.DlgCaption));
    if (lang == HSL_CN) uikit::ApplyLanguageFont(this, lang);
    else setFont(QFont("Arial", 9));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(20, 20, 20, 14);
    grid->addWidget(new QLabel(Q(FTexts.DlgName)), 0, 0);
    edtFileName = new QLineEdit;
    grid->addWidget(edtFileName, 0, 1);
    grid->addWidget(new QLabel(Q(FTexts.DlgFormat)), 0, 2);
    lblHint = new QLabel;
    lblHint->setWordWrap(true);
    grid->addWidget(lblHint, 1, 0, 1, 3);
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setAccessibleName("ProgressBar1");
    grid->addWidget(ProgressBar1, 2, 0, 1, 3);
    btnUpload = new QPushButton(Q(FTexts.DlgButton));
    grid->addWidget(btnUpload, 3, 2, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    setFixedSize(435, 174);
    connect(btnUpload, &QPushButton::clicked, this, &TTwainUploadFrm::DoUpload);
    uikit::NameControls(this);
    edtFileName->setAccessibleName(Q(FTexts.DlgName).trimmed());
}

std::string TTwainUploadFrm::FileKeys() const {
    std::string out;
    for (int64_t k : FResult.Keys) {
        if (!out.empty()) out += ',';
        out += std::to_string(k);
    }
    return out;
}

void TTwainUploadFrm::DoUpload() {
    if (!FRemote || !FUploaded) return;
    FResult = {};
    const std::string name = TrimControl(uikit::S(edtFileName->text()));
    if (name.empty()) {
        if (FServices.Prompt) FServices.Prompt->Info(FTexts.Hint, FTexts.EmptyName);
        edtFileName->setFocus();
        return;
    }
    FUploaded = false;
    btnUpload->setEnabled(false);
    lblHint->setText(Q(FTexts.DlgUploading));
    FRemote->OnProgress = [this](int64_t size, int64_t sent) {
        ProgressBar1->setValue(ProgressPercent(size, sent));
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    auto& cfg = ClientConfig();
    TPageUploadJob job{name,        FPages,           FOwnerId,         FFolderId,   ArcId2,
                       cfg.IsSSL(), cfg.ServerHost(), cfg.ServerPort(), cfg.UserId()};
    TPageUploader up(*FRemote, FTexts.Ok, FTexts.Error);
    up.OnArchiveFailed = [this] {
        if (FServices.Prompt) FServices.Prompt->Info(FTexts.Hint, FTexts.ArchiveFailed);
    };
    FResult = up.Run(job);
    FRemote->OnProgress = nullptr;
    lblHint->setText(Q(FResult.Hint));
    // A failed upload is said out loud: the dialog closes at once, so its hint alone would go unseen.
    if (FResult.Hint != FTexts.Ok && FServices.Prompt) FServices.Prompt->Error(FTexts.Hint, FResult.Hint);
    FUploaded = true;
    FIsOver = true;
    btnUpload->setEnabled(true);
    accept();
}

void TTwainUploadFrm::closeEvent(QCloseEvent* e) {
    if (!FUploaded) e->ignore();
    else QDialog::closeEvent(e);
}

void TTwainUploadFrm::reject() {
    if (FUploaded) QDialog::reject();
}

}  // namespace zt
