/*
 * Wraps a TJob in a small tool window that stays on top. Run starts the work on the job's thread
 * inside a TVcJobLink that ties the job to the server. The job's progress and end callbacks reach
 * this window through the FExecutor it was built with. Progress updates the file label, bar and
 * rate, shows the window at the first named file, and emits Progressed once for each change in the
 * current file's done count. At the end the window hides before the caller's done runs.
 */
#include "vc/ui/vc_progress_frm.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/job_bar.h"
#include "uikit/ui/uikit.h"
#include "vc/vc_job.h"

namespace zt {

using uikit::Q;

TVcProgressFrm::TVcProgressFrm(TBreakableVcServer& server, THS_Language lang, const QString& caption, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), FServer(server), FLang(lang) {
    uikit::ApplyLanguageFont(this, lang);
    setWindowTitle(caption);
    setFixedWidth(420);
    FFile = new QLabel(this);
    FFile->setMinimumWidth(380);
    FBar = new QProgressBar(this);
    // A 0..0 range makes the bar a busy indicator until ShowJobProgress sets a real one.
    FBar->setRange(0, 0);
    FBar->setAccessibleName(caption);
    FRate = new QLabel(this);
    FCancel = new QPushButton(lang == HSL_CN ? QStringLiteral("取消") : QStringLiteral("Cancel"), this);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(FFile);
    lay->addWidget(FBar);
    auto* row = new QHBoxLayout;
    row->addWidget(FRate, 1);
    row->addWidget(uikit::DialogButtons(this, {{FCancel, QDialogButtonBox::RejectRole}}));
    lay->addLayout(row);
    uikit::NameControls(this);
    FRate->setAccessibleName(caption);
    connect(FCancel, &QPushButton::clicked, this, &TVcProgressFrm::Cancel);
    FJob.OnProgress = [this](const TJobProgress& p) { Show(p); };
}

TVcProgressFrm::~TVcProgressFrm() = default;

bool TVcProgressFrm::Run(const std::string& name, std::function<bool(TJobControl&)> work,
                         std::function<void(const TJobEnd&)> done) {
    // A second Run while one is going returns false and leaves the first run, including its OnEnd,
    // untouched.
    if (FJob.Running()) return false;
    FJob.Name = name;
    // -1 means no count has been shown yet, so a first progress with CurrentDone 0 still emits
    // Progressed.
    FShownDone = -1;
    FCancel->setEnabled(true);
    FJob.OnEnd = [this, done = std::move(done)](const TJobEnd& end) {
        hide();
        if (done) done(end);
    };
    TBreakableVcServer* server = &FServer;
    return FJob.Start([server, work = std::move(work)](TJobControl& job) {
        TVcJobLink link(job, *server);
        const bool ok = work && work(job);
        // link.End is told whether the work succeeded, and its result becomes the job's.
        return link.End(ok);
    });
}

void TVcProgressFrm::Cancel() {
    FJob.Cancel();
    // Disabled after the first click; Run enables it again for the next job.
    FCancel->setEnabled(false);
}

void TVcProgressFrm::Show(const TJobProgress& p) {
    if (OnProgress) OnProgress(p);
    if (p.Current.empty()) return;  // nothing transferred yet
    FFile->setText(FFile->fontMetrics().elidedText(Q(p.Current), Qt::ElideMiddle, 380));
    FFile->setAccessibleName(Q(p.Current));
    uikit::ShowJobProgress(FBar, FRate, p, FLang);
    // Shows only while the job runs, so a progress report that arrives after the end does not
    // reopen the hidden window.
    if (!isVisible() && FJob.Running()) show();
    if (p.CurrentDone != FShownDone) {
        FShownDone = p.CurrentDone;
        emit Progressed(p.CurrentSize, p.CurrentDone);
    }
}

}  // namespace zt
