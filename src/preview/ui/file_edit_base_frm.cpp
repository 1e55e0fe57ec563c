/*
 * Base edit window that runs the edit session's transfers as one TJob with an optional progress
 * dialog. RunTransfer disables the tool bar and starts the job, which points FEdit.Progress at the
 * job's transfer counter while the work runs. When the job ends, the tool bar's earlier state is
 * restored, the dialog is deleted and the continuation runs on the window's thread. StartDownload
 * uses it to pass the download result to Downloaded.
 */
#include "preview/ui/file_edit_base_frm.h"

#include <QHBoxLayout>
#include <QStyle>

#include <memory>

#include "common/filetype.h"
#include "common/folders.h"
#include "uikit/ui/colours.h"
#include "uikit/ui/uikit.h"

namespace zt {

TFileEditBaseFrm::TFileEditBaseFrm(TPreviewServer server, Prompter& prompt, QWidget* parent)
    : TPreviewBaseFrm(server, prompt, parent), FEdit(server, GetConfigPath()) {
    FDocReadonly = false;
    FSelectPrinter = true;  // an edit window always prints through the print dialog
    resize(800, 600);
    plToolbar = new QWidget(this);
    plToolbar->setObjectName(QStringLiteral("plToolbar"));
    plToolbar->setFixedHeight(32);
    auto* row = new QHBoxLayout(plToolbar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(12);
    plToolbar->hide();
    FJob.Name = "edit transfer";
    FJob.OnProgress = [this](const TJobProgress& p) {
        if (!FProgressDlg) return;
        // Percent of the current item: 512 done of 2048 gives 25, and a size of 0 shows 0.
        FProgressDlg->setValue(p.CurrentSize > 0 ? static_cast<int>(p.CurrentDone * 100 / p.CurrentSize) : 0);
        // The rate goes on a second line under the title only when JobRateText gives one.
        const std::string rate = JobRateText(p, FHS_Language);
        FProgressDlg->setLabelText(rate.empty() ? windowTitle() : windowTitle() + "\n" + uikit::Q(rate));
    };
}

TFileEditBaseFrm::~TFileEditBaseFrm() = default;

void TFileEditBaseFrm::LoadEditTexts() { T = TEditTexts::For(FHS_Language); }

// The base only records the name and the type code; fileKey is unused here and 0 means no download
// was started.
int TFileEditBaseFrm::Edit(int64_t fileKey, const std::string& fileName, const std::string& fileExt) {
    FEdit.FSourceFileName = fileName;
    FFileType = ExtToCode(fileExt);
    return 0;
}

QToolButton* TFileEditBaseFrm::AddToolButton(const std::string& text, const char* icon) {
    // Flat link buttons: icon and text beside it, bold underlined "微软雅黑" at 14 px, RGB(0, 118, 163).
    auto* b = new QToolButton(plToolbar);
    b->setText(uikit::Q(text));
    if (icon) b->setIcon(uikit::Icon(icon));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const int size = b->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, b);
    b->setIconSize(QSize(size, size));
    uikit::StyleLinkButton(b, QColor(0, 118, 163), 14, QStringLiteral("微软雅黑"));
    // Relies on plToolbar still having the QHBoxLayout the constructor gave it.
    static_cast<QHBoxLayout*>(plToolbar->layout())->addWidget(b);
    return b;
}

void TFileEditBaseFrm::AddToolSpacer(int width) { static_cast<QHBoxLayout*>(plToolbar->layout())->addSpacing(width); }

void TFileEditBaseFrm::StartDownload() {
    // The flag is shared so the result written on the job's thread is still there when the
    // continuation reads it after the job ends.
    auto downloaded = std::make_shared<bool>(false);
    RunTransfer([this, downloaded] { *downloaded = FEdit.DownloadForEdit(); },
                [this, downloaded] { Downloaded(*downloaded); });
}

void TFileEditBaseFrm::RunTransfer(std::function<void()> transfer, std::function<void()> then, bool showProgress) {
    // A request made while a job runs is dropped, and its then never runs.
    if (FJob.Running()) return;  // the tool bar is disabled while one runs
    if (showProgress) {
        FProgressDlg = new QProgressDialog(this);
        FProgressDlg->setWindowModality(Qt::WindowModal);
        // The dialog appears only if the job lasts more than 600 ms.
        FProgressDlg->setMinimumDuration(600);
        FProgressDlg->setRange(0, 100);
        FProgressDlg->setLabelText(windowTitle());
        FProgressDlg->setAccessibleName(windowTitle());
        connect(FProgressDlg, &QProgressDialog::canceled, this, [this] { FJob.Cancel(); });
    }
    // The earlier enabled state is restored, so a tool bar that was disabled stays disabled.
    const bool enabled = plToolbar->isEnabled();
    plToolbar->setEnabled(false);
    FJob.OnEnd = [this, enabled, then = std::move(then)](const TJobEnd&) {
        plToolbar->setEnabled(enabled);
        delete FProgressDlg;
        FProgressDlg = nullptr;
        if (then) then();
    };
    FJob.Start([this, transfer = std::move(transfer)](TJobControl& job) {
        // Progress points at the job's counter only for the length of the transfer.
        FEdit.Progress = &job.Transfer();
        transfer();
        FEdit.Progress = nullptr;
        return TJobEnd{};
    });
}

}  // namespace zt
