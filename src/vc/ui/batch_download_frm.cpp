#include "vc/ui/batch_download_frm.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

#include "common/clientconfig.h"
#include "uikit/ui/uikit.h"
#include "vc/robot_vc_server.h"
#include "vc/ui/hint_frm_xe.h"

namespace zt {

using uikit::Q;
using uikit::S;

TBatchDownloadFrm::TBatchDownloadFrm(THS_Language lang, const TWindowServices& services, THintFrmXe& monitor,
                                     QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), FLang(lang), FServices(services), FMonitor(monitor),
      T(TBatchDownloadTexts::For(lang)) {
    uikit::ApplyLanguageFont(this, lang);
    setWindowTitle(Q(T.Title));
    FServer = std::make_unique<TBreakableVcServer>(VcClientSettings(30000), lang);
    FModel = std::make_unique<TBatchDownload>(*FServer, monitor.Reporter(), lang, services.Shell);

    FTitle = new uikit::TTitleBar(Q(T.Title), uikit::TTitleBar::Close, this);
    QVBoxLayout* body = uikit::FramedBody(this, FTitle);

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
    FList->setMaximumHeight(120);
    body->addWidget(FList);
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
    body->addLayout(grid);
    FDownload = new QPushButton(cn ? QStringLiteral("下载") : QStringLiteral("Download"), this);
    FCancelBtn = new QPushButton(cn ? QStringLiteral("取消") : QStringLiteral("Cancel"), this);
    FDownload->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(FDownload);
    buttons->addWidget(FCancelBtn);
    body->addSpacing(6);
    body->addLayout(buttons);
    resize(560, sizeHint().height());

    FFilesBar->setAccessibleName(FCount->text());
    FFileBar->setAccessibleName(FCurrent->text());

    connect(FTitle, &uikit::TTitleBar::CloseClicked, this, &TBatchDownloadFrm::Cancel);
    connect(FCancelBtn, &QPushButton::clicked, this, &TBatchDownloadFrm::Cancel);
    connect(FDownload, &QPushButton::clicked, this, [this] { StartDownload(); });
    connect(select, &QPushButton::clicked, this,
            [this] { uikit::PickFolderInto(FServices.Folders, T.WLS_SelPath2, FEdit, true); });
    connect(setDefault, &QPushButton::clicked, this, [this] {
        std::string chosen;
        if (uikit::PickFolderInto(FServices.Folders, T.WLS_SelPath2, FEdit, false, &chosen))
            SaveDownloadRoot(ClientConfig(), chosen);
    });

    FServer->OnTransferStart = [this](const std::string&) {
        FFileBar->setRange(0, 0);
        QCoreApplication::processEvents();
    };
    FServer->OnProgress = [this](int64_t all, int64_t done) {
        if (FFileBar->maximum() == 0) FFileBar->setRange(0, static_cast<int>(all / 1024 + 2));
        FFileBar->setValue(static_cast<int>(done / 1024 + 1));
        emit Progressed(all, done);
        QCoreApplication::processEvents();  // Cancel stays usable
    };
    FModel->OnFileStart = [this](size_t, const std::string& text) {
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

TBatchDownloadFrm::~TBatchDownloadFrm() {
    FServer->OnTransferStart = nullptr;
    FServer->OnProgress = nullptr;
}

void TBatchDownloadFrm::Init(const std::vector<std::string>& keysStr, const std::vector<std::string>& namesStr) {
    FIsBreak = 0;
    FCanClose = false;
    FEdit->setText(Q(BatchDownloadStartFolder(ClientConfig())));
    FModel->Init(keysStr, namesStr);
    FList->clear();
    for (const std::string& name : FModel->FileNames()) FList->addItem(Q(name));
    FOpen->setText(Q(FModel->OpenCaption()));
    FOpen->setAccessibleName(FOpen->text());
    FCount->setText(Q(FModel->CountLabel()));
    FFilesBar->setRange(0, static_cast<int>(std::max<size_t>(1, FModel->FileKeys().size())));
    FFilesBar->setValue(0);
    FCount->setAccessibleName(FCount->text());
    FFilesBar->setAccessibleName(FCount->text());
}

bool TBatchDownloadFrm::StartDownload() {
    if (FRunning) return false;
    const std::string target = BatchDownloadTarget(S(FEdit->text()));
    if (target.empty()) {
        FServices.Prompt->Info(T.WLS_Hint, T.WLS_SelPath);
        return false;
    }
    FRunning = true;
    FDownload->setEnabled(false);
    FFilesBar->setRange(0, static_cast<int>(std::max<size_t>(1, FModel->FileKeys().size())));
    FResult = FModel->Run(target, FOpen->isChecked(), &FIsBreak);
    FRunning = false;
    FDownload->setEnabled(true);
    if (FResult.MonitorShown) FMonitor.BringForward(true);
    if (FResult.Close || FCanClose) accept();
    return true;
}

void TBatchDownloadFrm::Cancel() {
    if (!FRunning) {
        QDialog::reject();
        return;
    }
    FIsBreak = 1;
    FCanClose = true;
    FServer->Break();
}

void TBatchDownloadFrm::reject() { Cancel(); }

namespace vcui {

void BatchDownload(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor,
                   const std::vector<std::string>& keys, const std::vector<std::string>& names) {
    TBatchDownloadFrm frm(ClientConfig().SysLanguage(), services, monitor, owner);
    frm.Init(keys, names);
    frm.exec();
}

}  // namespace vcui

}  // namespace zt
