#include "preview/ui/file_edit_base_frm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QThread>

#include "common/filetype.h"
#include "common/folders.h"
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
    FEdit.Progress = &FProgress;
    FProgress.OnBlock = [this](int64_t all, int64_t done) {
        if (!FProgressDlg) return;
        FProgressDlg->setValue(all > 0 ? static_cast<int>(done * 100 / all) : 0);
        QApplication::processEvents();
    };
}

TFileEditBaseFrm::~TFileEditBaseFrm() = default;

void TFileEditBaseFrm::LoadEditTexts() { T = TEditTexts::For(FHS_Language); }

int TFileEditBaseFrm::Edit(int64_t fileKey, const std::string& fileName, const std::string& fileExt) {
    QThread::msleep(100);
    QApplication::processEvents();
    FEdit.FSourceFileName = fileName;
    FFileType = ExtToCode(fileExt);
    return 0;
}

QToolButton* TFileEditBaseFrm::AddToolButton(const std::string& text) {
    auto* b = new QToolButton(plToolbar);
    b->setText(uikit::Q(text));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    QFont f = uikit::LanguageFont(FHS_Language);
    f.setFamilies({QStringLiteral("微软雅黑"), f.family()});
    f.setPixelSize(14);
    f.setBold(true);
    f.setUnderline(true);
    b->setFont(f);
    b->setStyleSheet(
        QStringLiteral("QToolButton { color: rgb(0, 118, 163); border: none; padding: 2px 4px; }"
                       "QToolButton:disabled { color: #9aa5ab; }"
                       "QToolButton:hover { background: #e6f2f7; }"));
    static_cast<QHBoxLayout*>(plToolbar->layout())->addWidget(b);
    return b;
}

void TFileEditBaseFrm::AddToolSpacer(int width) { static_cast<QHBoxLayout*>(plToolbar->layout())->addSpacing(width); }

void TFileEditBaseFrm::RunTransfer(const std::function<void()>& transfer) {
    FProgress.Reset();
    FProgressDlg = new QProgressDialog(this);
    FProgressDlg->setWindowModality(Qt::WindowModal);
    FProgressDlg->setMinimumDuration(600);
    FProgressDlg->setRange(0, 100);
    FProgressDlg->setLabelText(windowTitle());
    FProgressDlg->setAccessibleName(windowTitle());
    connect(FProgressDlg, &QProgressDialog::canceled, this, [this] { FProgress.Cancel(); });
    const bool enabled = plToolbar->isEnabled();
    plToolbar->setEnabled(false);
    transfer();
    plToolbar->setEnabled(enabled);
    delete FProgressDlg;
    FProgressDlg = nullptr;
}

}  // namespace zt
