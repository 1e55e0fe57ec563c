#include "vc/ui/vc_progress_frm.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

TVcProgressFrm::TVcProgressFrm(TBreakableVcServer& server, THS_Language lang, const QString& caption, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), FServer(server) {
    uikit::ApplyLanguageFont(this, lang);
    setWindowTitle(caption);
    setFixedWidth(420);
    FFile = new QLabel(this);
    FFile->setMinimumWidth(380);
    FBar = new QProgressBar(this);
    FBar->setRange(0, 0);
    FBar->setAccessibleName(caption);
    FCancel = new QPushButton(lang == HSL_CN ? QStringLiteral("取消") : QStringLiteral("Cancel"), this);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(FFile);
    lay->addWidget(FBar);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(FCancel);
    lay->addLayout(row);
    uikit::NameControls(this);
    connect(FCancel, &QPushButton::clicked, this, [this] {
        FServer.Break();
        FCancel->setEnabled(false);
    });
    FServer.OnTransferStart = [this](const std::string& path) {
        FFile->setText(FFile->fontMetrics().elidedText(Q(path), Qt::ElideMiddle, 380));
        FFile->setAccessibleName(Q(path));
        FBar->setRange(0, 0);
        if (!isVisible()) show();
        QCoreApplication::processEvents();
    };
    FServer.OnProgress = [this](int64_t all, int64_t done) {
        // Kilobyte steps keep large files inside the bar's int range.
        FBar->setRange(0, static_cast<int>(all / 1024 + 2));
        FBar->setValue(static_cast<int>(done / 1024 + 1));
        emit Progressed(all, done);
        QCoreApplication::processEvents();  // the Cancel button stays usable during the transfer
    };
}

TVcProgressFrm::~TVcProgressFrm() {
    FServer.OnTransferStart = nullptr;
    FServer.OnProgress = nullptr;
}

}  // namespace zt
