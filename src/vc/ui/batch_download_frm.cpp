/*
 * Runs a Qt dialog that builds its widgets, owns a breakable server with a 30-second read timeout,
 * and owns the batch-download model it drives. Init fills the file list and counters from the keys
 * and names. StartDownload checks the target folder and runs the model's Run on a TJob. While the
 * job runs, progress and per-file callbacks update the two bars and labels. OnEnd copies the
 * result, re-enables Download, raises the monitor if it was shown, and accepts when asked to.
 * Cancel either rejects at once or marks FCanClose and cancels the job, so the dialog closes when
 * the job ends.
 */
#include "vc/ui/batch_download_frm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

#include "common/clientconfig.h"
#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/job_bar.h"
#include "uikit/ui/uikit.h"
#include "vc/robot_vc_server.h"
#include "vc/ui/hint_frm_xe.h"
#include "vc/vc_job.h"

namespace zt {

using uikit::Q;
using uikit::S;

TBatchDownloadFrm::TBatchDownloadFrm(THS_Language lang, const TWindowServices& services, THintFrmXe& monitor,
                                     QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), FLang(lang), FServices(services), FMonitor(monitor),
      T(TBatchDownloadTexts::For(lang)) {
    uikit::ApplyLanguageFont(this, lang);
    setWindowTitle(Q(T.Title));
    // 30000 ms is a shorter read timeout than the 120000 ms default of VcClientSettings.
    FServer = std::make_unique<TBreakableVcServer>(VcClientSettings(30000), lang);
    // The model reports into the monitor's reporter and opens files through the shell service.
    FModel = std::make_unique<TBatchDownload>(*FServer, monitor.Reporter(), lang, services.Shell);

    FTitle = new uikit::TTitleBar(Q(T.Title), uikit::TTitleBar::Close, this);
    QVBoxLayout* body = uikit::FramedBody(this, FTitle);
    uikit::UseStyleSpacing(body);

    const bool cn = lang == HSL_CN;
    auto* label = new QLabel(Q(T.WLS_SelPath2 + ":"), this);
    FEdit = new QLineEdit(this);
    FEdit->setReadOnly(true);
    FEdit->setMinimumWidth(280);
    FEdit->setAccessibleName(Q(T.WLS_SelPath2 + ":"));
    auto* select = new QPushButton(cn ? QStringLiteral("选择") : QStringLiteral("Select"), this);
    auto* setDefault = new QPushButton(cn ? QStringLiteral("设置下载路径") : QStringLiteral("Set download path"), this);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(FEdit, 1);
    row->addWidget(select);
    row->addWidget(setDefault);
    body->addLayout(row);
    // What the page asked for, by the names the files will have here.
    FList = new QListWidget(this);
    FList->setAccessibleName(Q(T.FileList));
    FList->setSelectionMode(QAbstractItemView::NoSelection);
    body->addWidget(FList, 1);  // the list takes what height the window has to spare
    FOpen = new QCheckBox(Q(T.OpenFile), this);
    body->addWidget(FOpen);
    FCount = new QLabel(this);
    body->addWidget(FCount);
    FFilesBar = new QProgressBar(this);
    FFilesBar->setTextVisible(false);
    body->addWidget(FFilesBar);
    auto* grid = new QGridLayout;
    FCurrent = new QLabel(Q(T.Current), this);
    FFileBar = new QProgressBar(this);
    FFileBar->setTextVisible(false);
    grid->addWidget(FCurrent, 0, 0, 1, 2);
    grid->addWidget(FFileBar, 1, 0, 1, 2);
    FRate = new QLabel(this);
    grid->addWidget(FRate, 2, 0, 1, 2);
    body->addLayout(grid);
    FDownload = new QPushButton(cn ? QStringLiteral("下载") : QStringLiteral("Download"), this);
    FCancelBtn = new QPushButton(cn ? QStringLiteral("取消") : QStringLiteral("Cancel"), this);
    FDownload->setDefault(true);
    body->addWidget(uikit::DialogButtons(
        this, {{FDownload, QDialogButtonBox::AcceptRole}, {FCancelBtn, QDialogButtonBox::RejectRole}}));
    // The width is fixed at 560; the height comes from the laid-out contents.
    resize(560, sizeHint().height());

    // The bars and the rate label take their accessible names from the texts of the labels beside
    // them at this point.
    FFilesBar->setAccessibleName(FCount->text());
    FFileBar->setAccessibleName(FCurrent->text());
    FRate->setAccessibleName(FCurrent->text());

    // The title bar's close, the Cancel button and reject all go through Cancel, so a running job
    // is stopped first instead of the dialog closing under it.
    connect(FTitle, &uikit::TTitleBar::CloseClicked, this, &TBatchDownloadFrm::Cancel);
    connect(FCancelBtn, &QPushButton::clicked, this, &TBatchDownloadFrm::Cancel);
    connect(FDownload, &QPushButton::clicked, this, [this] { StartDownload(); });
    connect(select, &QPushButton::clicked, this,
            [this] { uikit::PickFolderInto(FServices.Folders, T.WLS_SelPath2, FEdit, true); });
    connect(setDefault, &QPushButton::clicked, this, [this] {
        std::string chosen;
        // Only this button saves the chosen folder as the download root, and only when a folder
        // was picked; Select just fills the edit.
        if (uikit::PickFolderInto(FServices.Folders, T.WLS_SelPath2, FEdit, false, &chosen))
            SaveDownloadRoot(ClientConfig(), chosen);
    });

    FJob.Name = "batch download";
    // Progress without a current file is dropped. Progressed fires only when the done count
    // changes; FShownDone is reset to -1 at each start, so the first report of a run emits.
    FJob.OnProgress = [this](const TJobProgress& p) {
        if (p.Current.empty()) return;
        uikit::ShowJobProgress(FFileBar, FRate, p, FLang);
        if (p.CurrentDone != FShownDone) {
            FShownDone = p.CurrentDone;
            emit Progressed(p.CurrentSize, p.CurrentDone);
        }
    };
    FModel->OnFileStart = [this](size_t, const std::string& text) {
        // A range of 0..0 shows the current-file bar as busy while a new file starts.
        FFileBar->setRange(0, 0);
        FCurrent->setText(Q(T.Current) + Q(text));
        FCurrent->setAccessibleName(FCurrent->text());
    };
    FModel->OnFileDone = [this](size_t, size_t done, const std::string& text) {
        FFilesBar->setValue(static_cast<int>(done));
        FCount->setText(Q(text));
        FCount->setAccessibleName(FCount->text());
    };
    uikit::NameControls(this);
}

TBatchDownloadFrm::~TBatchDownloadFrm() = default;

void TBatchDownloadFrm::Init(const std::vector<std::string>& keysStr, const std::vector<std::string>& namesStr) {
    // FCanClose is reset so that a Cancel from an earlier run does not close the dialog after the
    // next job.
    FCanClose = false;
    FEdit->setText(Q(BatchDownloadStartFolder(ClientConfig())));
    FModel->Init(keysStr, namesStr);
    FList->clear();
    for (const std::string& name : FModel->FileNames()) FList->addItem(Q(name));
    FOpen->setText(Q(FModel->OpenCaption()));
    FOpen->setAccessibleName(FOpen->text());
    FCount->setText(Q(FModel->CountLabel()));
    // The range is at least 1: with no keys the bar gets 0..1 instead of 0..0, which Qt would draw
    // as busy.
    FFilesBar->setRange(0, static_cast<int>(std::max<size_t>(1, FModel->FileKeys().size())));
    FFilesBar->setValue(0);
    FCount->setAccessibleName(FCount->text());
    FFilesBar->setAccessibleName(FCount->text());
}

bool TBatchDownloadFrm::StartDownload() {
    // A second start while the job runs does nothing.
    if (FJob.Running()) return false;
    const std::string target = BatchDownloadTarget(S(FEdit->text()));
    // An empty target means no usable folder; the user is told and nothing starts.
    if (target.empty()) {
        FServices.Prompt->Info(T.WLS_Hint, T.WLS_SelPath);
        return false;
    }
    FDownload->setEnabled(false);
    FFilesBar->setRange(0, static_cast<int>(std::max<size_t>(1, FModel->FileKeys().size())));
    FShownDone = -1;
    // The work writes the result on the job's thread, and OnEnd copies it into FResult on the
    // owner's thread.
    auto result = std::make_shared<TBatchDownload::TResult>();
    FJob.OnEnd = [this, result](const TJobEnd&) {
        FResult = *result;
        FDownload->setEnabled(true);
        if (FResult.MonitorShown) FMonitor.BringForward(true);
        // FCanClose, set by a Cancel during the run, makes the dialog accept once the job ends,
        // just as a result asking to close does.
        if (FResult.Close || FCanClose) accept();
    };
    // The work captures raw pointers to the model and server plus copies of the target and the
    // open flag, not this, so it reads no widgets from the job's thread.
    TBatchDownload* model = FModel.get();
    TBreakableVcServer* server = FServer.get();
    const bool open = FOpen->isChecked();
    FJob.Start([model, server, target, open, result](TJobControl& job) {
        // The link ties the job to the breakable server for the run; End is passed whether no file
        // failed.
        TVcJobLink link(job, *server);
        *result = model->Run(job, target, open);
        return link.End(result->Failed == 0);
    });
    return true;
}

void TBatchDownloadFrm::Cancel() {
    // With no job running, Cancel closes at once; otherwise it only asks the job to stop and
    // leaves closing to OnEnd.
    if (!FJob.Running()) {
        QDialog::reject();
        return;
    }
    FCanClose = true;
    FJob.Cancel();
}

// Esc and every other reject go through Cancel.
void TBatchDownloadFrm::reject() { Cancel(); }

namespace vcui {

QWidget* BatchDownload(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor,
                       const std::vector<std::string>& keys, const std::vector<std::string>& names) {
    auto* frm = new TBatchDownloadFrm(ClientConfig().SysLanguage(), services, monitor, owner);
    // The dialog deletes itself on close and blocks other windows, yet this call returns at once;
    // Init runs before show so the list and counters are filled when the dialog appears.
    frm->setAttribute(Qt::WA_DeleteOnClose);
    frm->setWindowModality(Qt::ApplicationModal);
    frm->Init(keys, names);
    frm->show();
    return frm;
}

}  // namespace vcui

}  // namespace zt
