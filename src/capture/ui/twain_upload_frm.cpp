/*
 * Names the captured pages and uploads them on a background TJob through a TPageUploader over the
 * owned remote. The job's progress reaches the bar and the rate label, and its end copies the
 * shared result into FResult, shows the hint and accepts the dialog. FUploaded starts true, drops
 * to false while the job runs and comes back at its end, so it blocks a second start, closing and
 * Esc for the whole upload.
 */
#include "capture/ui/twain_upload_frm.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <memory>

#include "common/clientconfig.h"
#include "common/unicode.h"
#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/job_bar.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

TTwainUploadFrm::TTwainUploadFrm(TWindowServices services, THS_Language lang, std::unique_ptr<TUploadRemote> remote,
                                 std::vector<std::string> pages, int32_t ownerId, int32_t folderId, QWidget* parent)
    : QDialog(parent), FServices(services), FLang(lang), FTexts(lang), FRemote(std::move(remote)),
      FPages(std::move(pages)), FOwnerId(ownerId), FFolderId(folderId) {
    setWindowTitle(Q(FTexts.DlgCaption));
    // Chinese gets the language font; every other language gets Arial 9.
    if (lang == HSL_CN) uikit::ApplyLanguageFont(this, lang);
    else setFont(QFont("Arial", 9));
    auto* grid = new QGridLayout(this);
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
    lblRate = new QLabel;
    grid->addWidget(lblRate, 3, 0, 1, 2);
    btnUpload = new QPushButton(Q(FTexts.DlgButton));
    grid->addWidget(uikit::DialogButtons(this, {{btnUpload, QDialogButtonBox::AcceptRole}}), 3, 2);
    grid->setColumnStretch(1, 1);
    setFixedSize(435, 174);
    connect(btnUpload, &QPushButton::clicked, this, &TTwainUploadFrm::DoUpload);
    uikit::NameControls(this);
    edtFileName->setAccessibleName(Q(FTexts.DlgName).trimmed());
    lblRate->setAccessibleName("ProgressBar1");
    FJob.Name = "capture upload";
}

// Keys {12, 7} give "12,7"; no keys give an empty string.
std::string TTwainUploadFrm::FileKeys() const {
    std::string out;
    for (int64_t k : FResult.Keys) {
        if (!out.empty()) out += ',';
        out += std::to_string(k);
    }
    return out;
}

void TTwainUploadFrm::DoUpload() {
    // Without a remote, or while a job is still running (FUploaded false), a click does nothing.
    if (!FRemote || !FUploaded) return;
    // Clears the last run's keys and hint before anything else, so an aborted attempt reports
    // nothing stale.
    FResult = {};
    const std::string name = TrimControl(uikit::S(edtFileName->text()));
    // An empty name starts no job: the user is told and the focus goes back to the name field.
    if (name.empty()) {
        if (FServices.Prompt) FServices.Prompt->Info(FTexts.Hint, FTexts.EmptyName);
        edtFileName->setFocus();
        return;
    }
    FUploaded = false;
    btnUpload->setEnabled(false);
    lblHint->setText(Q(FTexts.DlgUploading));
    auto& cfg = ClientConfig();
    // Connection details are read from the client config here, on the dialog's thread, and travel
    // into the job by value.
    const TPageUploadJob pages{name,        FPages,           FOwnerId,         FFolderId,   ArcId2,
                               cfg.IsSSL(), cfg.ServerHost(), cfg.ServerPort(), cfg.UserId()};
    // The pages go up as a job; the dialog is accepted when it has ended.
    auto result = std::make_shared<TPageUploadResult>();
    FJob.OnProgress = [this](const TJobProgress& p) {
        // Progress with a zero size leaves the bar where it is.
        if (p.CurrentSize > 0) ProgressBar1->setValue(ProgressPercent(p.CurrentSize, p.CurrentDone));
        uikit::ShowJobProgress(nullptr, lblRate, p, FLang);
    };
    FJob.OnEnd = [this, result](const TJobEnd& end) {
        FResult = *result;
        // A crashed job replaces the uploader's hint with the error text plus the job's message.
        if (end.Code == JR_Crashed) FResult.Hint = FTexts.Error + end.Text;
        lblHint->setText(Q(FResult.Hint));
        // A failed upload is said out loud: the dialog closes at once, so its hint alone would go unseen.
        if (FResult.Hint != FTexts.Ok && FServices.Prompt) FServices.Prompt->Error(FTexts.Hint, FResult.Hint);
        // FUploaded is set again before accept(), because reject and closeEvent refuse to close
        // while it is false.
        FUploaded = true;
        FIsOver = true;
        btnUpload->setEnabled(true);
        accept();
    };
    // The worker lambda captures the raw remote, the prompter and a copy of the texts rather than
    // this.
    TUploadRemote* remote = FRemote.get();
    Prompter* prompt = FServices.Prompt;
    const TCaptureTexts texts = FTexts;
    FJob.Start([remote, prompt, texts, pages, result](TJobControl& job) {
        // Remote byte counts are passed on as (sent, size) of the current file; the hook is
        // cleared at 211 so the remote holds no reference to the job once it returns.
        remote->OnProgress = [&job](int64_t size, int64_t sent) { job.FileBytes(sent, size); };
        TPageUploader up(*remote, texts.Ok, texts.Error);
        up.OnPage = [&job](size_t, const std::string& jpeg) { job.StartFile(jpeg); };
        up.OnArchiveFailed = [&job, prompt, texts] {
            if (prompt) TJobPrompter(job, *prompt).Info(texts.Hint, texts.ArchiveFailed);
        };
        // Totals are the page count and zero bytes.
        job.SetTotals(static_cast<int64_t>(pages.Pages.size()), 0);
        *result = up.Run(pages);
        remote->OnProgress = nullptr;
        // A normal end returns a default TJobEnd; errors arrive through the result's hint or
        // through the crash code handled in OnEnd.
        return TJobEnd{};
    });
}

// The window cannot be closed while a job is running.
void TTwainUploadFrm::closeEvent(QCloseEvent* e) {
    if (!FUploaded) e->ignore();
    else QDialog::closeEvent(e);
}

// Esc and other rejections are ignored during an upload and behave normally otherwise.
void TTwainUploadFrm::reject() {
    if (FUploaded) QDialog::reject();
}

}  // namespace zt
