#include "app/ui/main_frm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

#include "app/program_entry.h"
#include "protocol/transfer_progress.h"
#include "app/session_fetches.h"
#include "common/clientconfig.h"
#include "common/datetime.h"
#include "common/folders.h"
#include "platform/resources.h"

namespace zt {

TQARNClientFrm::TQARNClientFrm(TWebActions& actions, TSignInBackend& backend, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), FPrompter(this) {
    setObjectName(kMainWindowClass);
    FSink = new TQtMessageSink([this](uint32_t m, intptr_t w, intptr_t l) { return HandleMessage(m, w, l); }, this);

    // Tray icon first, then the tray menu.
    FTray = new QSystemTrayIcon(this);
    FTray->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    FTray->setToolTip("Zotra Client");
    PopupMenu2 = new QMenu(this);
    connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) HandleMessage(UM_TRAY, 0, kTrayLeftButtonDown);
        else if (r == QSystemTrayIcon::Context) HandleMessage(UM_TRAY, 0, kTrayRightButtonDown);
    });
    if (QSystemTrayIcon::isSystemTrayAvailable()) FTray->show();

    platform::ExtractOpenSslLibraries(GetExePath());
    FHS_Language = ClientConfig().SysLanguage();
    FClientPath = GetConfigPath();
    LoadTexts();
    PopupMenu2->addAction(QString::fromStdString(FHS_Language == HSL_ENG ? "Close client" : "关闭客户端系统"),
                          this, [this] {
                              BClose = true;
                              close();
                          });
    FTray->setContextMenu(PopupMenu2);

    setWindowTitle("De radidi rozaz");
    resize(800, 640);
    auto* strip = new QWidget(this);
    strip->setFixedWidth(60);
    strip->setStyleSheet("background-color: #6E2400;");  // colour 7218688 (BGR 0x6E2400)
    plWork = new QWidget(this);
    plUserInfo = new QLabel(plWork);
    plUserInfo->setFixedHeight(50);
    plUserInfo->setStyleSheet("color: grey; font-weight: bold;");
    auto* workLayout = new QVBoxLayout(plWork);
    workLayout->setContentsMargins(0, 0, 0, 0);
    workLayout->addWidget(plUserInfo);
    workLayout->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(strip);
    layout->addWidget(plWork, 1);
    ShowUserLine(FHS_Language == HSL_ENG ? "Not logged in" : "未登录...");

    FSession = std::make_unique<TSessionStart>(backend, *this, FClipboard, FHS_Language);

    TWebModuleSettings ws;
    ws.Language = FHS_Language;
    ws.ClientPath = FClientPath;
    TPreviewRect pr = ClientConfig().PreviewRect();
    ws.LastPreviewRect = TRect{pr.Left, pr.Top, pr.Left + pr.Width, pr.Top + pr.Height};
    ws.WorkRoot = [] { return ClientConfig().WorkRoot(); };
    ws.StorePreviewRect = [](int l, int t, int w, int h) {
        ClientConfig().SetPreviewRect(TPreviewRect{l, t, w, h});
        ClientConfig().Save();
    };
    PWebModule = std::make_unique<TWebModule>(actions, FPrompter, ws, WebCommandQueue(), HandOffFilePath(),
                                              [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });

    TimerMsg = new QTimer(this);
    TimerMsg->setInterval(500);
    connect(TimerMsg, &QTimer::timeout, this, &TQARNClientFrm::OnTimer);
    TimerMsg->start();
}

TQARNClientFrm::~TQARNClientFrm() {
    FChannel.Stop();
    TimerMsg->stop();
    if (ClientConfig().StartStyle() == SS_ACTIVTX) ClientConfig().Clear();
    PWebModule.reset();
    if (FTray) FTray->hide();
}

void TQARNClientFrm::LoadTexts() {
    bool en = FHS_Language == HSL_ENG;
    WLS_Welcome = en ? "Welcome:" : "欢迎：";
    WLS_Hint = en ? "Hint" : "提示";
    QFont f(en ? "Tahoma" : "宋体", 9);
    setFont(f);
}

bool TQARNClientFrm::ListenAsInstance() { return FChannel.Listen(kMainWindowClass, *FSink); }

intptr_t TQARNClientFrm::HandleMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
    switch (msg) {
        case WM_SYSCOMMAND_MSG:
            if ((wParam & 0xFFF0) == SC_MINIMIZE_CMD) HideToTray();
            return 0;
        case UM_TRAY:
            if (lParam == kTrayLeftButtonDown) {
                qCInfo(lcZtApp) << "restore on 1135";
                Restore();
            } else if (lParam == kTrayRightButtonDown) {
                activateWindow();
                PopupMenu2->popup(QCursor::pos());
            }
            return 0;
        case UM_CLOSE:
            BClose = true;
            close();
            return 0;
        case UM_DELTRAY:
            if (FTray) FTray->hide();
            return 0;
        case UM_RUN:
            qCInfo(lcZtApp) << "open work area";
            return 0;
        case UM_WEBMSG: {
            std::string shown = PWebModule->DoWebMessage();
            if (PWebModule->LastCode() != 0 || !shown.empty())
                qCInfo(lcZtApp) << "web command" << PWebModule->LastCode() << "executed" << shown.c_str();
            return 0;
        }
        case UM_BRINGTOFRONT:
            qCInfo(lcZtApp) << "restore on 1280";
            Restore();
            return 0;
        case UM_SETMSGTYPE: {
            double now = NowDateTime();
            double until = lParam == 1 ? now + 0.041677 : lParam == 2 ? now + 1 : lParam == 3 ? now + 7 : now;
            ClientConfig().SetLastTimeOfViewMsg(until);
            return 0;
        }
        default:
            return 0;
    }
}

void TQARNClientFrm::Restore() {
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    showNormal();
    activateWindow();
    raise();
    qCInfo(lcZtApp) << "restored, visible" << isVisible();
}

void TQARNClientFrm::HideToTray() {
    hide();
    qCInfo(lcZtApp) << "hidden to tray";
}

void TQARNClientFrm::closeEvent(QCloseEvent* e) {
    if (!BClose) {
        HideToTray();
        e->ignore();
        return;
    }
    e->accept();
    QApplication::quit();
}

void TQARNClientFrm::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, [this] { HideToTray(); });
}

void TQARNClientFrm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!FSession->FLoginOver) {
        FSession->FLoginOver = true;  // the start-up sign-in runs once
        QTimer::singleShot(0, this, [this] {
            bool ok = FSession->StartSession();
            qCInfo(lcZtApp) << "session started" << ok;
        });
    }
}

void TQARNClientFrm::OnTimer() {
    if (!FSession->FIsLogin) return;
    if (TTransferBusy::Any()) return;  // a window's transfer runs (its Cancel pumps events): no polling
    FSink->Post(UM_WEBMSG, 0, 0);
}

bool TQARNClientFrm::ShowSignInDialog() {
    ClearStaleClipboardCommands(FClipboard);
    // The sign-in dialog comes with its own window; until then there is no interactive route.
    return false;
}

void TQARNClientFrm::ShowUserLine(const std::string& text) {
    plUserInfo->setText(QString::fromStdString("    " + text));
}

void TQARNClientFrm::SessionStartFetches(int32_t userId) {
    TSSLHttpGetter http(FSession->FServerSSL, 16000);
    bool newLogo = RunSessionStartFetches(http, ClientConfig().ServerUrl(), userId, FHS_Language,
                                          FClientPath + LogoFileName(FHS_Language), ClientConfig());
    qCInfo(lcZtApp) << "session-start fetches done, new logo" << newLogo;
}

void TQARNClientFrm::PostOpenWorkArea() { FSink->Post(UM_RUN, 0, 0); }

}  // namespace zt
