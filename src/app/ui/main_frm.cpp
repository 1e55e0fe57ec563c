/*
 * The client's main window: borderless, with a navigation strip, a drawn title bar, a stack of
 * work pages, a tray icon and eight resize grips. Messages from other processes reach
 * HandleMessage through FSink and the instance channel. Once signed in, a 500 ms timer polls URL
 * hand-offs, web commands, the message reminder and clipboard hand-offs. Sign-in (automatic,
 * dialog or QR) goes through TSessionStart. Each background job records the session serial and key
 * when it starts, and its end applies results only while SameSession still holds. Closing hides
 * the window to the tray unless BClose is set.
 */
#include "app/ui/main_frm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <thread>

#include "app/entry_host.h"
#include "app/program_entry.h"
#include "app/session_fetches.h"
#include "app/ui/message_notice_frm.h"
#include "app/web_command.h"
#include "common/clientconfig.h"
#include "common/folders.h"
#include "common/unicode.h"
#include "platform/resources.h"
#include "platform/secret_store.h"
#include "protocol/job_request.h"
#include "protocol/robot_client.h"
#include "protocol/transfer_progress.h"
#include "signin/ui/login_frm.h"
#include "signin/ui/qr_login_frm.h"
#include "signin/ui/server_host_frm.h"
#include "signin/ui/server_trust_frm.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

namespace {
// Width of each grip in PlaceResizeGrips: edges are 4 px strips and corners are 4×4 squares.
constexpr int kSizingFrame = 4;  // the resize zone along each edge
const QColor kStripColor = QColor::fromRgb(QRgb{kStripRgb});

// Resize cursor for each zone; any other zone gets the arrow.
Qt::CursorShape CursorOf(THitZone zone) {
    switch (zone) {
        case HT_LEFT:
        case HT_RIGHT: return Qt::SizeHorCursor;
        case HT_TOP:
        case HT_BOTTOM: return Qt::SizeVerCursor;
        case HT_TOPLEFT:
        case HT_BOTTOMRIGHT: return Qt::SizeFDiagCursor;
        case HT_TOPRIGHT:
        case HT_BOTTOMLEFT: return Qt::SizeBDiagCursor;
        default: return Qt::ArrowCursor;
    }
}

// Edges handed to startSystemResize; any other zone gives no edges.
Qt::Edges EdgesOf(THitZone zone) {
    switch (zone) {
        case HT_LEFT: return Qt::LeftEdge;
        case HT_RIGHT: return Qt::RightEdge;
        case HT_TOP: return Qt::TopEdge;
        case HT_BOTTOM: return Qt::BottomEdge;
        case HT_TOPLEFT: return Qt::TopEdge | Qt::LeftEdge;
        case HT_TOPRIGHT: return Qt::TopEdge | Qt::RightEdge;
        case HT_BOTTOMLEFT: return Qt::BottomEdge | Qt::LeftEdge;
        case HT_BOTTOMRIGHT: return Qt::BottomEdge | Qt::RightEdge;
        default: return {};
    }
}

}  // namespace

// An invisible strip over one edge or corner of the borderless window: it shows the resize cursor and
// hands a press to the window system's resize, above whatever child lies beneath.
class TResizeGrip : public QWidget {
public:
    // The grip has no system background, so it draws nothing over the children it covers.
    TResizeGrip(THitZone zone, QWidget* window) : QWidget(window), FZone(zone) {
        setCursor(CursorOf(zone));
        setAttribute(Qt::WA_NoSystemBackground);
        setAccessibleName("resize");
    }
    THitZone Zone() const { return FZone; }

protected:
    // Only a left press on a window that has a native handle starts the system resize, and that
    // press is consumed. Every other press takes the default path.
    void mousePressEvent(QMouseEvent* e) override {
        QWindow* w = window()->windowHandle();
        if (e->button() == Qt::LeftButton && w) {
            w->startSystemResize(EdgesOf(FZone));
            return;
        }
        QWidget::mousePressEvent(e);
    }

private:
    THitZone FZone;
};

// ---- THoverImage ----

THoverImage::THoverImage(const QString& icon, const QString& hint, QWidget* parent, int size) : QToolButton(parent) {
    // The button is the icon size plus 6 px: size 24 gives a 30×30 button.
    setAutoRaise(true);
    setToolTip(hint);
    setAccessibleName(hint);
    setFixedSize(size + 6, size + 6);
    setIconSize(QSize(size, size));
    setCursor(Qt::PointingHandCursor);
    // No frame, except the focus mark once the keyboard brought the focus here (not the focus the window
    // gives its first button when it opens: that mark would read as "selected").
    setProperty("keyboardFocus", false);
    setStyleSheet(
        "QToolButton { border: none; background: transparent; }"
        " QToolButton[keyboardFocus=\"true\"] { border: 2px solid #ffffff; border-radius: 4px; }");
    // The hover picture: the same drawing on a lighter rounded square.
    const qreal dpr = 2;
    // Drawn on the window's own fixed colours (the navy strip, the white user line), not the palette's.
    QPixmap base = uikit::OwnIcon(icon, QColor(0x60, 0x60, 0x60)).pixmap(QSize(size, size), dpr);
    // The hover pixmap takes the base's size and device pixel ratio, so drawing in logical units
    // covers it whole. With size 24 and ratio 2, that is 48×48 device pixels, and the rounded
    // square spans 0..24 logical.
    QPixmap hover(base.size());
    hover.setDevicePixelRatio(base.devicePixelRatio());
    hover.fill(Qt::transparent);
    {
        QPainter p(&hover);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 60));
        // The translucent white square is drawn first, so the icon stays on top of it.
        p.drawRoundedRect(QRectF(0, 0, size, size), 5, 5);
        p.drawPixmap(0, 0, base);
    }
    FNormal = QIcon(base);
    FHover = QIcon(hover);
    // The button starts with the normal picture.
    ShowPicture(false);
}

void THoverImage::focusInEvent(QFocusEvent* e) {
    QToolButton::focusInEvent(e);
    // The focus counts as keyboard focus for Tab, Backtab or a shortcut, or once the window
    // carries WA_KeyboardFocusChange. A focus from a click or from the window opening shows no
    // mark.
    const bool byKey = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason ||
                       e->reason() == Qt::ShortcutFocusReason || window()->testAttribute(Qt::WA_KeyboardFocusChange);
    ShowFocusMark(byKey);
}

void THoverImage::focusOutEvent(QFocusEvent* e) {
    QToolButton::focusOutEvent(e);
    ShowFocusMark(false);
}

void THoverImage::ShowFocusMark(bool on) {
    // An unchanged state returns early, which saves a style re-polish on every focus event.
    if (property("keyboardFocus").toBool() == on) return;
    setProperty("keyboardFocus", on);
    style()->unpolish(this);  // the style sheet reads the property when it polishes
    style()->polish(this);
    update();
}

void THoverImage::enterEvent(QEnterEvent* e) {
    QToolButton::enterEvent(e);
    ShowPicture(true);
}

void THoverImage::leaveEvent(QEvent* e) {
    QToolButton::leaveEvent(e);
    ShowPicture(false);
}

void THoverImage::ShowPicture(bool hover) {
    // FHovered records which picture is showing.
    FHovered = hover;
    setIcon(hover ? FHover : FNormal);
}

// ---- the reminder's server ----

namespace {

// The session's server as the reminder check asks it: the address and identity are copied when the
// check starts, so the check's thread reads no settings.
class TRobotReminderServer : public TReminderServer {
public:
    TRobotReminderServer(TClientConfigX& c, int language)
        : FHost(c.ServerHost()), FPort(c.ServerPort()), FSsl(c.IsSSL()), FIdentity(c.EncryptUserID()),
          FLanguage(language) {}
    // Uses a new client for each call; any exception falls back to 60 seconds.
    int MessageSpaceSeconds() override {
        TRobotTcpClient client(FSsl);
        Address(client);
        try {
            return client.GetMsgSpace();
        } catch (const std::exception&) {
            return 60;
        }
    }
    // True only when GetUserMsg answers 'P'. The message text is not used, and any exception gives
    // false.
    bool HasUnreadMessages() override {
        TRobotTcpClient client(FSsl);
        Address(client);
        client.SetUserEncryptId(FIdentity);
        client.SetLanguage(FLanguage);
        std::string text;
        try {
            return client.GetUserMsg(FHost, text) == 'P';
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    void Address(TRobotTcpClient& client) const {
        client.SetHost(FHost);
        client.SetPort(FPort);
    }
    std::string FHost;
    int FPort;
    bool FSsl;
    std::string FIdentity;
    int FLanguage;
};

}  // namespace

// ---- TQARNClientFrm ----

TQARNClientFrm::TQARNClientFrm(TWebActions& actions, TSignInBackend& backend, const TWindowServices& services,
                               QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), FServices(services), FActions(actions), FBackend(backend),
      FReminder(services.Time->Now()) {
    // Uses the given services; nothing is owned.
    Build();
}

// FServices is taken from FOwnServices here, so FOwnServices must be declared before FServices in
// the class.
TQARNClientFrm::TQARNClientFrm(TWebActions& actions, TSignInBackend& backend, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), FOwnServices(std::make_unique<TQtServices>(this)),
      FServices(FOwnServices->Bundle()), FActions(actions), FBackend(backend), FReminder(FServices.Time->Now()) {
    Build();
}

void TQARNClientFrm::Build() {
    // The same name the starting process looks for and that ListenAsInstance listens under.
    setObjectName(kMainWindowClass);
    // FSink turns each message from the instance channel into a HandleMessage call.
    FSink = new TQtMessageSink([this](uint32_t m, intptr_t w, intptr_t l) { return HandleMessage(m, w, l); }, this);

    // Tray icon first, then the tray menu.
    FTray = new QSystemTrayIcon(this);
    FTray->setIcon(uikit::Icon("app"));
    FTray->setToolTip("Zotra Client");
    PopupMenu2 = new QMenu(this);
    // A right click shows the tray's own context menu (setContextMenu below); answering Context here
    // as well would pop the menu up a second time.
    connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // A left click goes through the same path as a hand-off's UM_TRAY with
        // kTrayLeftButtonDown, which ends in Restore.
        if (r == QSystemTrayIcon::Trigger) HandleMessage(UM_TRAY, 0, kTrayLeftButtonDown);
    });
    // The icon is shown only when the desktop has a tray; HasTray decides what minimising does.
    if (QSystemTrayIcon::isSystemTrayAvailable()) FTray->show();

    platform::ExtractOpenSslLibraries(GetExePath());
    // The language is read once. The window's texts, the menu, the logo file name and the web
    // module all follow this value.
    FHS_Language = ClientConfig().SysLanguage();
    const bool en = FHS_Language == HSL_ENG;
    FClientPath = GetConfigPath();
    // The same path is written by ApplySessionStartFetches and read by LoadLogo.
    FLogoPath = FClientPath + LogoFileName(FHS_Language);
    // Must run before WLS_Welcome or WLS_Hint is used.
    LoadTexts();
    miCloseFrm = PopupMenu2->addAction(en ? "Close client" : "关闭客户端系统", this, [this] { ExitClient(); });
    FTray->setContextMenu(PopupMenu2);

    setWindowTitle("De radidi rozaz");
    setWindowIcon(uikit::Icon("app"));
    resize(800, 640);
    setMouseTracking(true);
    setAutoFillBackground(true);
    uikit::FrameLine(this, kStripColor);  // the one frame's 1 px line, in the strip's navy

    // The navigation strip.
    plStrip = new QWidget(this);
    plStrip->setObjectName("plStrip");
    plStrip->setFixedWidth(60);
    plStrip->setAttribute(Qt::WA_StyledBackground);
    plStrip->setStyleSheet(QString("#plStrip { background-color: %1; }").arg(kStripColor.name()));
    imgLog = new QLabel(plStrip);
    imgLog->setFixedSize(50, 50);
    imgLog->setAlignment(Qt::AlignCenter);
    imgHome = new THoverImage("nav_home", en ? "Main page" : "首页", plStrip);
    imgUpload = new THoverImage("nav_batch", en ? "Bulk upload/download" : "批量上传下载", plStrip);
    imgFiles = new THoverImage("nav_files", en ? "File management" : "文件管理", plStrip);
    imgConfig = new THoverImage("nav_settings", en ? "Settings" : "设置", plStrip);
    imgExit = new THoverImage("nav_exit", en ? "Exit" : "退出客户端", plStrip);
    auto* sl = new QVBoxLayout(plStrip);
    // The side margins of 5 px leave 50 px of the 60 px strip, which is exactly the logo's width.
    sl->setContentsMargins(5, 8, 5, 12);
    sl->setSpacing(14);
    sl->addWidget(imgLog, 0, Qt::AlignHCenter);
    sl->addSpacing(10);
    for (QWidget* w :
         {static_cast<QWidget*>(imgHome), static_cast<QWidget*>(imgUpload), static_cast<QWidget*>(imgFiles)})
        sl->addWidget(w, 0, Qt::AlignHCenter);
    // The stretch pushes settings and exit to the bottom of the strip.
    sl->addStretch(1);
    sl->addWidget(imgConfig, 0, Qt::AlignHCenter);
    sl->addWidget(imgExit, 0, Qt::AlignHCenter);
    // Needs imgLog to exist.
    LoadLogo();

    // The work panel: the user line with min, normal and close, then the pages.
    plWork = new QWidget(this);
    plWork->setObjectName("plWork");
    // The user line is the window's title bar: the shared drawn bar, 50 high, grey bold text on the
    // page colour, with the shared minimise, maximise / restore and close signs; dragging it moves
    // the window and a double click maximises.
    plUserInfo = new uikit::TTitleBar(
        QString(), uikit::TTitleBar::Minimize | uikit::TTitleBar::Maximize | uikit::TTitleBar::Close, plWork);
    plUserInfo->setObjectName("plUserInfo");
    plUserInfo->setFixedHeight(50);
    plUserInfo->SetColors(QApplication::palette().color(QPalette::Base), QColor(0x80, 0x80, 0x80));
    plUserInfo->SetButtonHints(en ? "Minimize" : "最小化", en ? "Maximize" : "最大化", en ? "Close" : "关闭",
                               en ? "Restore" : "还原");

    // FEmptyPage is the first page, so the stack shows nothing until a work page is chosen.
    // CurrentWorkPage reports it as nullptr.
    FStack = new QStackedWidget(plWork);
    FEmptyPage = new QWidget(FStack);
    FStack->addWidget(FEmptyPage);
    auto* wl = new QVBoxLayout(plWork);
    wl->setContentsMargins(0, 0, 0, 0);
    wl->setSpacing(0);
    wl->addWidget(plUserInfo);
    wl->addWidget(FStack, 1);

    auto* layout = new QHBoxLayout(this);
    // The 1 px margin keeps the children off the frame line.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(plStrip);
    layout->addWidget(plWork, 1);
    // One grip per zone; PlaceResizeGrips positions them on each resize.
    for (THitZone z : {HT_LEFT, HT_RIGHT, HT_TOP, HT_BOTTOM, HT_TOPLEFT, HT_TOPRIGHT, HT_BOTTOMLEFT, HT_BOTTOMRIGHT})
        FGrips.push_back(new TResizeGrip(z, this));
    ShowUserLine(en ? "Not logged in" : "未登录...");

    // The tools menu.
    pmTools = new QMenu(this);
    pmTools->addAction(en ? "Login" : "系统登录", this, [this] { MenuSignIn(); })->setObjectName("tnLogin");
    pmTools->addSeparator();
    pmTools->addAction(en ? "Server address" : "服务器地址", this, [this] { ShowServerAddressDialog(); })
        ->setObjectName("tnServerUrl");
    pmTools
        ->addAction(en ? "Working folder" : "工作目录", this,
                    [this] {
                        // FWorkFolderDialog is optional; without it, the menu item only logs.
                        if (FWorkFolderDialog) FWorkFolderDialog(this);
                        else qCInfo(lcZtApp) << "working-folder dialog not available in this build";
                    })
        ->setObjectName("tnWork");

    connect(imgHome, &QToolButton::clicked, this, [this] { OpenHomePage(); });
    connect(imgUpload, &QToolButton::clicked, this, [this] { ShowWorkPage(TWorkPage::BatchManager); });
    connect(imgFiles, &QToolButton::clicked, this, [this] { ShowWorkPage(TWorkPage::FileManager); });
    connect(imgConfig, &QToolButton::clicked, this, [this] { pmTools->popup(QCursor::pos()); });
    connect(imgExit, &QToolButton::clicked, this, [this] { ExitClient(); });
    // The hide is queued, so the title bar's click handling has returned before the window is
    // hidden.
    connect(plUserInfo, &uikit::TTitleBar::MinimizeClicked, this, [this] { Later([this] { HideToTray(); }); });
    connect(plUserInfo, &uikit::TTitleBar::MaximizeClicked, this, [this] { ToggleMaximize(); });
    // close() ends in closeEvent, which hides to the tray unless BClose is set.
    connect(plUserInfo, &uikit::TTitleBar::CloseClicked, this, [this] { close(); });

    FSession = std::make_unique<TSessionStart>(FBackend, *this, *FServices.Clip, FHS_Language);
    FFetchJob.Name = "session-start fetches";
    FReminderJob.Name = "message reminder";

    TWebModuleSettings ws;
    ws.Language = FHS_Language;
    ws.ClientPath = FClientPath;
    TPreviewRect pr = ClientConfig().PreviewRect();
    // Converts width and height to right and bottom. Left 10, Top 20, Width 300, Height 200 gives
    // {10, 20, 310, 220}.
    ws.LastPreviewRect = TRect{pr.Left, pr.Top, pr.Left + pr.Width, pr.Top + pr.Height};
    // These callbacks read the settings each time they are called, so they follow later changes to
    // the server or work root.
    ws.WorkRoot = [] { return ClientConfig().WorkRoot(); };
    // For example "srv:8080".
    ws.ServerId = [] { return ClientConfig().ServerHost() + ":" + std::to_string(ClientConfig().ServerPort()); };
    // A new preview rectangle is saved at once.
    ws.StorePreviewRect = [](int l, int t, int w, int h) {
        ClientConfig().SetPreviewRect(TPreviewRect{l, t, w, h});
        ClientConfig().Save();
    };
    PWebModule =
        std::make_unique<TWebModule>(FActions, *FServices.Prompt, ws, WebCommandQueue(), HandOffFilePath(),
                                     [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });

    uikit::ApplyLanguageFont(this, static_cast<THS_Language>(FHS_Language));
    uikit::NameControls(this);

    TimerMsg = new QTimer(this);
    TimerMsg->setInterval(500);
    // OnTimer runs every 500 ms for the window's whole life, until the destructor stops it.
    connect(TimerMsg, &QTimer::timeout, this, &TQARNClientFrm::OnTimer);
    TimerMsg->start();
}

TQARNClientFrm::~TQARNClientFrm() {
    // The channel stops first, so no message arrives while the jobs are cancelled. The settings'
    // Clear for a browser-handed identity (SS_ACTIVTX) runs before the web module is released.
    FChannel.Stop();
    TimerMsg->stop();
    FFetchJob.Cancel();
    FReminderJob.Cancel();
    FSignInJob.Cancel();
    if (ClientConfig().StartStyle() == SS_ACTIVTX) ClientConfig().Clear();
    PWebModule.reset();
    if (FTray) FTray->hide();
}

void TQARNClientFrm::LoadTexts() {
    const bool en = FHS_Language == HSL_ENG;
    WLS_Welcome = en ? "Welcome:" : "欢迎：";
    WLS_Hint = en ? "Hint" : "提示";
}

void TQARNClientFrm::LoadLogo() {
    QPixmap logo;
    // Uses the downloaded logo when the file exists and loads, scaled to fit 50×50 with its aspect
    // kept. Otherwise the built-in "logo" icon is used.
    if (QFile::exists(Q(FLogoPath)) && logo.load(Q(FLogoPath)))
        imgLog->setPixmap(logo.scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else imgLog->setPixmap(uikit::Icon("logo").pixmap(50, 50));
}

// Listens under kMainWindowClass with FSink as the receiver; returns the channel's result.
bool TQARNClientFrm::ListenAsInstance() { return FChannel.Listen(kMainWindowClass, *FSink); }

bool TQARNClientFrm::HasTray() const {
    // An FTrayOverride of 0 or more forces the answer (1 means a tray, 0 means none). A negative
    // value asks the system.
    if (FTrayOverride >= 0) return FTrayOverride == 1;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// ---- work area ----

QWidget* TQARNClientFrm::BuildPage(TWorkPage page) {
    // The page maker gets the stack and the services. A missing maker, or one that returns null,
    // gives a plain empty page. The page is added and recorded but not made current.
    QWidget* w = nullptr;
    auto m = FMakers.find(page);
    if (m != FMakers.end() && m->second) w = m->second(FStack, FServices);
    if (!w) w = new QWidget(FStack);  // no maker: an empty page
    // FileManager pages are named "PFileMagFrm" and every other page "PBatchFrm".
    w->setObjectName(page == TWorkPage::FileManager ? "PFileMagFrm" : "PBatchFrm");
    FStack->addWidget(w);
    FPages[page] = w;
    return w;
}

void TQARNClientFrm::SetPageMaker(TWorkPage page, TWorkPageMaker maker) {
    // The page is always rebuilt with the new maker, even if it was never built before. An old
    // page is deleted first, and the new one becomes current only if the old one was.
    FMakers[page] = std::move(maker);
    auto old = FPages.find(page);
    const bool wasCurrent = old != FPages.end() && old->second && FStack->currentWidget() == old->second;
    if (old != FPages.end() && old->second) {
        FStack->removeWidget(old->second);
        delete old->second.data();
    }
    QWidget* w = BuildPage(page);
    if (wasCurrent) FStack->setCurrentWidget(w);
}

QWidget* TQARNClientFrm::WorkPage(TWorkPage page) const {
    auto it = FPages.find(page);
    // nullptr for a page not built yet.
    return it == FPages.end() ? nullptr : it->second.data();
}

QWidget* TQARNClientFrm::CurrentWorkPage() const {
    QWidget* w = FStack->currentWidget();
    return w == FEmptyPage ? nullptr : w;
}

void TQARNClientFrm::ShowWorkPage(TWorkPage page) {
    // Builds the page on demand. It sets FWorkOpen and this page's last-shown flag, leaving the
    // other page's flag unchanged; Restore reads these flags.
    QWidget* w = WorkPage(page);
    if (!w) w = BuildPage(page);
    FStack->setCurrentWidget(w);
    FWorkOpen = true;
    (page == TWorkPage::FileManager ? FLastMagFrmSt : FLastBatchFrmSt) = true;
}

// ---- messages ----

intptr_t TQARNClientFrm::HandleMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
    // Messages from other processes (the instance channel) become calls here; nothing inside the
    // program posts numbers to this window.
    switch (msg) {
        case WM_SYSCOMMAND_MSG:
            // The low four bits are masked off before comparing with the minimise command.
            if ((wParam & 0xFFF0) == SC_MINIMIZE_CMD) HideToTray();
            return 0;
        case UM_TRAY:
            // A left button restores the window. A right button activates it and shows the tray
            // menu at the cursor. Any other lParam does nothing.
            if (lParam == kTrayLeftButtonDown) {
                qCInfo(lcZtApp) << "restore on 1135";
                Restore();
            } else if (lParam == kTrayRightButtonDown) {
                activateWindow();
                PopupMenu2->popup(QCursor::pos());
            }
            return 0;
        case UM_CLOSE:
            // BClose makes closeEvent accept and quit instead of hiding.
            BClose = true;
            close();
            return 0;
        case UM_DELTRAY:
            if (FTray) FTray->hide();
            return 0;
        case UM_BRINGTOFRONT:
            qCInfo(lcZtApp) << "restore on 1280";
            Restore();
            return 0;
        // Every unknown message is answered with 0.
        default: return 0;
    }
}

void TQARNClientFrm::RenewPages() {
    // Only pages already built are deleted and rebuilt; pages never built stay unbuilt. Neither is
    // made current here.
    for (TWorkPage page : {TWorkPage::BatchManager, TWorkPage::FileManager}) {
        auto it = FPages.find(page);
        if (it == FPages.end() || !it->second) continue;
        QWidget* old = it->second.data();
        FStack->removeWidget(old);
        delete old;  // the batch manager stops its workers, which ran with the earlier identity
        BuildPage(page);
    }
}

void TQARNClientFrm::OpenWorkArea() {
    qCInfo(lcZtApp) << "open work area";
    // The key is the lowercased host, the port and the user id, for example "srv#443#17".
    const std::string session = SettingsUser();
    // The very first call (FPagesSession empty) renews nothing. Only a change of user or server
    // rebuilds the pages.
    if (!FPagesSession.empty() && FPagesSession != session) {
        qCInfo(lcZtApp) << "another session: the work area's pages are built anew";
        ClientConfig().SetLastGroupId(0);  // the last owner chosen was the earlier user's
        RenewPages();
    }
    FPagesSession = session;
    if (!WorkPage(TWorkPage::BatchManager)) BuildPage(TWorkPage::BatchManager);
    if (!WorkPage(TWorkPage::FileManager)) BuildPage(TWorkPage::FileManager);
    FLastBatchFrmSt = FLastMagFrmSt = true;
    // Shows the batch manager when the StartStoredTasks hook reports stored tasks. Without the
    // hook, or when it returns false, the file manager is shown.
    const bool unfinished = FHooks.StartStoredTasks && FHooks.StartStoredTasks();
    ShowWorkPage(unfinished ? TWorkPage::BatchManager : TWorkPage::FileManager);
}

void TQARNClientFrm::RunWebCommand() {
    // Runs the web module's next command; it logs only when a code was run or something was shown.
    std::string shown = PWebModule->DoWebMessage();
    if (PWebModule->LastCode() != 0 || !shown.empty())
        qCInfo(lcZtApp) << "web command" << PWebModule->LastCode() << "executed" << shown.c_str();
}

void TQARNClientFrm::PostponeReminders(int choice) {
    // The stored time is what the reminder's Due and the notice check compare against, so a
    // postponement silences both.
    ClientConfig().SetLastTimeOfViewMsg(PostponedUntil(FServices.Time->Now(), choice));
}

void TQARNClientFrm::Later(std::function<void()> call) {
    // Queued on this window's event loop: the call runs after the current event has been handled.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void TQARNClientFrm::Restore() {
    // The activation token a starting process handed over lets a Wayland compositor raise this
    // window; Qt's Wayland plugin takes it from XDG_ACTIVATION_TOKEN when the window asks to be
    // activated. Used once, never passed on to programs started later.
    const std::string token = FChannel.TakeActivationToken();
    if (!token.empty()) qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    // Drops any stays-on-top flag left by ShowMessageNotice before the window is shown and raised.
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    activateWindow();
    showNormal();
    raise();
    activateWindow();
    if (!token.empty()) qunsetenv("XDG_ACTIVATION_TOKEN");
    // The stack stays hidden only when the work area was open and HideToTray found neither page
    // current. Before any work page was opened, it is shown.
    FStack->setVisible(FLastMagFrmSt || FLastBatchFrmSt || !FWorkOpen);
    qCInfo(lcZtApp) << "restored, visible" << isVisible();
}

void TQARNClientFrm::HideToTray() {
    if (!HasTray()) {
        // Without a tray a hidden window could not be reached again: minimise normally.
        showMinimized();
        qCInfo(lcZtApp) << "minimised (no system tray)";
        return;
    }
    QWidget* cur = CurrentWorkPage();
    // Records which page was current, for Restore. If the empty page was current, both flags
    // become false.
    FLastMagFrmSt = cur && cur == WorkPage(TWorkPage::FileManager);
    FLastBatchFrmSt = cur && cur == WorkPage(TWorkPage::BatchManager);
    hide();
    qCInfo(lcZtApp) << "hidden to tray";
}

void TQARNClientFrm::ExitClient() {
    TClientConfigX& c = ClientConfig();
    // The identity is always cleared. The login name and the stored password are forgotten only
    // without auto-login. BClose then makes close() quit.
    c.SetEncryptUserID("");
    c.SetUserId(0);
    c.SetUserName("");
    if (!c.AutoLogin()) {
        c.SetLoginName("");
        platform::ForgetPassword(c.ServerHost(), c.ServerPort(), c.IsSSL(), c);
    }
    c.Save();
    BClose = true;
    close();
}

void TQARNClientFrm::OpenHomePage() {
    // A number from 0 to 999 goes into the home page URL with the server URL, the encrypted
    // identity and the current time.
    const int random = static_cast<int>(QRandomGenerator::global()->bounded(1000));
    const std::string url =
        HomePageUrl(ClientConfig().ServerUrl(), ClientConfig().EncryptUserID(), FServices.Time->Now(), random);
    // A failure to open the page is only logged.
    if (!FServices.Shell->Open(url)) qCInfo(lcZtApp) << "home page could not be opened";
}

// Maximising works by geometry, not by window state. FNormalGeometry is saved on the way up and
// put back on the way down. The resize that follows re-runs PlaceResizeGrips, which hides or shows
// the grips by FMaximized.
void TQARNClientFrm::ToggleMaximize() {
    if (FMaximized) {
        FMaximized = false;
        plUserInfo->SetMaximized(false);
        setGeometry(FNormalGeometry);
        return;
    }
    FNormalGeometry = geometry();
    FMaximized = true;
    plUserInfo->SetMaximized(true);
    // The screen's available geometry leaves the panels and task bars of the desktop free.
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (s) setGeometry(s->availableGeometry());
}

void TQARNClientFrm::closeEvent(QCloseEvent* e) {
    // Without BClose, a close becomes HideToTray (or a plain minimise without a tray) and the
    // event is ignored. With BClose, the whole application quits.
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
    // A minimise by the window system hides the window to the tray only when there is one. The
    // hide is deferred so the state change has finished first.
    if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && HasTray())
        QTimer::singleShot(0, this, [this] { HideToTray(); });
}

void TQARNClientFrm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // FLoginOver is set at once, so later shows skip this. BeginSession is deferred until the
    // first show has completed.
    if (!FSession->FLoginOver) {
        FSession->FLoginOver = true;  // the start-up sign-in runs once
        QTimer::singleShot(0, this, [this] { BeginSession(); });
    }
}

void TQARNClientFrm::PlaceResizeGrips() {
    // For 800×640 and f = 4: the left grip is (0,4,4,632), the right (796,4,4,632), the top
    // (4,0,792,4), and each corner 4×4.
    const int f = kSizingFrame, w = width(), h = height();
    for (TResizeGrip* g : FGrips) {
        switch (g->Zone()) {
            case HT_LEFT: g->setGeometry(0, f, f, h - 2 * f); break;
            case HT_RIGHT: g->setGeometry(w - f, f, f, h - 2 * f); break;
            case HT_TOP: g->setGeometry(f, 0, w - 2 * f, f); break;
            case HT_BOTTOM: g->setGeometry(f, h - f, w - 2 * f, f); break;
            case HT_TOPLEFT: g->setGeometry(0, 0, f, f); break;
            case HT_TOPRIGHT: g->setGeometry(w - f, 0, f, f); break;
            case HT_BOTTOMLEFT: g->setGeometry(0, h - f, f, f); break;
            case HT_BOTTOMRIGHT: g->setGeometry(w - f, h - f, f, f); break;
            default: break;
        }
        g->setVisible(!FMaximized);
        // Raised each time so the grips stay above pages added after them.
        g->raise();
    }
}

void TQARNClientFrm::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    PlaceResizeGrips();
}

// ---- timer ----

void TQARNClientFrm::OnTimer() {
    // The URL hand-off is polled on every tick, even before sign-in; everything below needs a
    // signed-in session.
    if (FUrlHandOff) FUrlHandOff();
    if (!FSession->FIsLogin) return;
    // Queued, so the web command runs outside the timer's handler.
    Later([this] { RunWebCommand(); });
    // A tick while a check is on its way is skipped; the check asks the server on its own thread.
    if (!FReminderJob.Running() && FReminder.Due(FServices.Time->Now(), ClientConfig().LastTimeOfViewMsg()))
        StartReminderCheck();
    // Only when the EditHandOff hook is set. The hook is told whether the window was visible
    // before it was shown.
    if (FHooks.EditHandOff && TakeEditHandOff(*FServices.Clip, PendingCommands())) {
        const bool wasVisible = isVisible();
        ShowWorkPage(TWorkPage::FileManager);
        Restore();
        FHooks.EditHandOff(wasVisible);
    }
    // A batch command from the clipboard restores the window and shows the batch manager; its hook
    // is optional.
    if (TakeClipboardBatchCommand(*FServices.Clip, PendingCommands())) {
        Restore();
        ShowWorkPage(TWorkPage::BatchManager);
        if (FHooks.BatchHandOff) FHooks.BatchHandOff();
    }
}

void TQARNClientFrm::ShowMessageNotice() {
    // A zero-sized window is given 800×640 first, so NoticePlace has room to place the notice
    // inside plWork.
    if (width() <= 0 || height() <= 0) resize(800, 640);
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    // Only one notice at a time: an earlier one is closed.
    if (FNotice) FNotice->close();
    FNotice = new TMessageNoticeFrm(
        plWork, FServices, FHS_Language, [this](int choice) { PostponeReminders(choice); }, ClientConfig().ServerUrl());
    const TNoticePlace p = NoticePlace(plWork->width(), plWork->height());
    FNotice->setGeometry(p.Left, p.Top, p.Width, p.Height);
    FNotice->show();
    FNotice->raise();
    // Restores twice: once queued, and again after 100 ms.
    Later([this] { Restore(); });
    QTimer::singleShot(100, this, [this] { Restore(); });
}

// ---- session ----

bool TQARNClientFrm::ShowSignInDialog() {
    // Stale clipboard commands are cleared before the dialog opens.
    ClearStaleClipboardCommands(*FServices.Clip);
    TLoginFrm dlg(this, FServices, FHS_Language, GetExeFileName());
    dlg.FBeginLogin = [this, &dlg](const TSignInDialogValues& v) -> TLoginFrm::TSignInWork {
        // The dialog's server values go into the session before the request is built. The work
        // captures copies, so it reads nothing from the session while it runs.
        FSession->UseDialogServer(v);
        // The request runs on the dialog's job and is left at once when the dialog is cancelled; a
        // TLS server whose certificate is not known yet: the user is asked once whether to trust it.
        return [call = FSession->SignInCall(v.Name, v.Password), host = FSession->FServerIp,
                port = FSession->FServerPort, ssl = FSession->FServerSSL, dialog = &dlg,
                language = FHS_Language](TJobControl& job) {
            // A request left by the job's stop gives a default reply.
            auto attempt = [&] { return RequestUntilStopped<TSignInReply>(job.Stop(), call).value_or(TSignInReply{}); };
            TSignInReply reply = attempt();
            // The reply is returned as is when it succeeded, when the server is plain, or when the
            // job was cancelled. Otherwise one trust offer follows, and only when it is accepted
            // is there a single second attempt.
            if (reply.Ok || !ssl || job.Cancelled()) return reply;
            return OfferServerTrust(host, port, AskServerTrustFromJob(job, dialog, language), job.Stop()) ? attempt()
                                                                                                          : reply;
        };
    };
    dlg.FEndLogin = [this](const TSignInDialogValues& v, const TSignInReply& reply) {
        std::string error;
        // On refusal, the error is shown under the hint title and the dialog stays open.
        if (FSession->AcceptDialogReply(v, reply, error)) return true;
        FServices.Prompt->Error(WLS_Hint, error);
        return false;
    };
    // Queued, so the QR dialog opens after the sign-in dialog's handler has returned.
    dlg.FOnQrLogin = [this] { Later([this] { QrSignIn(); }); };
    dlg.FillFromSettings();
    dlg.adjustSize();
    // Centred on the window only when the window is visible.
    if (isVisible()) dlg.move(geometry().center() - dlg.rect().center());
    // A web command or a handed-over identity waits until the dialog is closed.
    const std::function<void()> release = HoldWebCommands();
    dlg.exec();
    release();
    // True only when the dialog ended signed in.
    return dlg.FIsLogined;
}

void TQARNClientFrm::BeginSession() {
    // A browser-handed identity ends the start as signed in, without any request. With no
    // automatic sign-in to make, the start ends signed out.
    if (FSession->UseBrowserIdentity()) return EndSessionStart(true);
    std::function<TSignInReply()> call = FSession->AutoSignInCall();
    if (!call) return EndSessionStart(false);
    // The window stays usable while the server answers; a web command or a handed-over identity
    // waits for the answer, as it does for the dialog. Closing the window leaves the request.
    auto reply = std::make_shared<TSignInReply>();
    FSignInJob.Name = "automatic sign-in";
    // The hold is released first. The reply counts only when the job ended OK.
    FSignInJob.OnEnd = [this, reply, release = HoldWebCommands()](const TJobEnd& end) {
        release();
        EndSessionStart(end.Ok() && FSession->AcceptAutoSignIn(*reply));
    };
    FSignInJob.Start([call, reply](TJobControl& job) {
        // When the request is left because of a stop, the reply stays default.
        if (std::optional<TSignInReply> r = RequestUntilStopped<TSignInReply>(job.Stop(), call)) *reply = *r;
        return job.Cancelled() ? TJobEnd{JR_Cancelled, ""} : TJobEnd{};
    });
}

void TQARNClientFrm::EndSessionStart(bool signedIn) {
    const bool ok = FSession->FinishSessionStart(signedIn);
    qCInfo(lcZtApp) << "session started" << ok;
}

void TQARNClientFrm::MenuSignIn() {
    // AutoSigningIn: the start-up's automatic sign-in is still running.
    if (AutoSigningIn()) return;  // the start-up's sign-in is on its way
    bool ok = FSession->MenuSignIn();
    if (ok) return;
    ++FSessionSerial;  // signed out: what the ended session still asks is dropped
    ShowUserLine(FHS_Language == HSL_ENG ? "Not logged in" : "未登录...");
}

void TQARNClientFrm::QrSignIn() {
    if (AutoSigningIn()) return;
    TZedeVedLoginFrm dlg(this, FServices, FQrPage);
    if (isVisible()) dlg.move(geometry().center() - dlg.rect().center());
    std::function<void()> release = HoldWebCommands();
    dlg.exec();
    release();
    // A failed or cancelled QR sign-in falls back to MenuSignIn.
    if (!dlg.FIsLogin) {
        MenuSignIn();
        return;
    }
    // Otherwise, the identity that the QR dialog left in the settings is adopted.
    AdoptSettingsIdentity();
}

void TQARNClientFrm::AdoptSettingsIdentity() {
    if (!FSession->FLoginOver) return;  // the start-up sign-in takes it from the settings
    TClientConfigX& c = ClientConfig();
    FSession->FServerIp = c.ServerHost();
    FSession->FServerPort = c.ServerPort();
    FSession->FServerSSL = c.IsSSL();
    // FIsLogin enables the timer's web commands, reminders and hand-offs.
    FSession->FIsLogin = true;
    ShowUserLine(WLS_Welcome + c.UserName());
    SessionStartFetches(c.UserId());
    OpenWorkArea();
}

void TQARNClientFrm::ShowServerAddressDialog() {
    TSetServerHostFrm dlg(this, FServices, FHS_Language);
    if (isVisible()) dlg.move(geometry().center() - dlg.rect().center());
    dlg.exec();
}

// The caption is indented by four spaces.
void TQARNClientFrm::ShowUserLine(const std::string& text) { plUserInfo->SetCaption(Q("    " + text)); }

QString TQARNClientFrm::UserLine() const { return plUserInfo->Caption(); }

std::string TQARNClientFrm::SettingsUser() {
    const TClientConfigX& c = ClientConfig();
    // For example, host "Srv.Example", port 443 and user 17 give "srv.example#443#17".
    return AsciiLower(c.ServerHost()) + "#" + std::to_string(c.ServerPort()) + "#" + std::to_string(c.UserId());
}

// Adds the encrypted identity. A new sign-in of the same user with a new token gives a different
// key, which drops the earlier jobs' results.
std::string TQARNClientFrm::SettingsSession() { return SettingsUser() + "#" + ClientConfig().EncryptUserID(); }

bool TQARNClientFrm::SameSession(uint64_t serial, const std::string& key) const {
    // All three must hold: no sign-out or new session since the job started, still signed in, and
    // the same settings key.
    return serial == FSessionSerial && SignedIn() && key == SettingsSession();
}

void TQARNClientFrm::SessionStartFetches(int32_t userId) {
    // Run after every sign-in: the place where a new session begins.
    const std::string user = SettingsUser();
    // The first sign-in ends nothing. Only a change of user or server closes the earlier web
    // command windows.
    if (!FCommandsUser.empty() && FCommandsUser != user) {
        qCInfo(lcZtApp) << "another user or server: the windows of the earlier session's web commands close";
        PWebModule->EndSession();
    }
    FCommandsUser = user;
    ++FSessionSerial;  // a new session: what the earlier one still fetches is dropped
    FFetchUserId = userId;
    if (FFetchJob.Running()) {
        // The earlier session's fetches end on their own (a web request is not broken off); this
        // session's start when they have.
        FFetchJob.Cancel();
        FFetchPending = true;
        return;
    }
    StartSessionFetches();
}

void TQARNClientFrm::StartSessionFetches() {
    // Clears the pending flag. The serial and key are taken now, so the end can tell whether this
    // session still holds.
    FFetchPending = false;
    auto result = std::make_shared<TSessionFetchResult>();
    const uint64_t serial = FSessionSerial;
    const std::string key = SettingsSession();
    FFetchJob.OnEnd = [this, result, serial, key](const TJobEnd&) {
        if (SameSession(serial, key)) {
            const bool newLogo = ApplySessionStartFetches(*result, FLogoPath, ClientConfig());
            if (newLogo) LoadLogo();
            qCInfo(lcZtApp) << "session-start fetches done, new logo" << newLogo;
        } else {
            qCInfo(lcZtApp) << "session-start fetches of an ended session dropped";
        }
        // A pending restart runs even when the finished result was dropped.
        if (FFetchPending) StartSessionFetches();
    };
    // FSessionFetcher replaces the network fetch when set. The default uses TSSLHttpGetter with a
    // 16000 ms read timeout.
    TSessionFetcher fetch = FSessionFetcher;
    if (!fetch)
        fetch = [](const std::string& url, bool ssl, int32_t userId, int language) {
            TSSLHttpGetter http(ssl, 16000);
            return FetchSessionStart(http, url, userId, language);
        };
    // The server URL is read now; the user id is the latest one given to SessionStartFetches.
    FFetchJob.Start([fetch, result, url = ClientConfig().ServerUrl(), ssl = FSession->FServerSSL, userId = FFetchUserId,
                     language = FHS_Language](TJobControl& job) {
        // A server that does not answer holds the request for its whole timeout: the job leaves it
        // when cancelled (a new session, the window closing) and its answer is dropped.
        auto answer = RequestUntilStopped<TSessionFetchResult>(
            job.Stop(), [fetch, url, ssl, userId, language] { return fetch(url, ssl, userId, language); });
        if (!answer) return TJobEnd{JR_Cancelled, ""};
        *result = std::move(*answer);
        return TJobEnd{};
    });
}

void TQARNClientFrm::StartReminderCheck() {
    const uint64_t serial = FSessionSerial;
    const std::string key = SettingsSession();
    const TDateTime now = FServices.Time->Now();
    const TDateTime viewed = ClientConfig().LastTimeOfViewMsg();
    // The check runs on a copy of the schedule; its end takes the copy back.
    auto checked = std::make_shared<TMessageReminder>(FReminder);
    auto unread = std::make_shared<bool>(false);
    FReminderJob.OnEnd = [this, serial, key, checked, unread](const TJobEnd&) {
        if (!SameSession(serial, key)) return;  // the user it asked for is gone
        FReminder = *checked;
        // Postponed meanwhile: not shown.
        if (*unread && FServices.Time->Now() > ClientConfig().LastTimeOfViewMsg()) ShowMessageNotice();
    };
    // A set FReminderServer is used by pointer, without being owned. The default is built for each
    // check from the current settings and kept alive by the captured shared pointer.
    std::shared_ptr<TReminderServer> own;
    TReminderServer* server = FReminderServer;
    if (!server) {
        own = std::make_shared<TRobotReminderServer>(ClientConfig(), FHS_Language);
        server = own.get();
    }
    // The check runs on copies, so that closing the window leaves a silent server behind at once
    // instead of waiting for its time-out.
    FReminderJob.Start([checked, unread, own, server, now, viewed](TJobControl& job) {
        // Checks a copy of the schedule on the worker and returns the updated schedule together
        // with whether unread messages were found.
        auto answer = RequestUntilStopped<std::pair<TMessageReminder, bool>>(
            job.Stop(), [schedule = *checked, own, server, now, viewed]() mutable {
                const bool found = schedule.Check(now, viewed, *server);
                return std::make_pair(schedule, found);
            });
        if (!answer) return TJobEnd{JR_Cancelled, ""};
        *checked = answer->first;
        *unread = answer->second;
        return TJobEnd{};
    });
}

void TQARNClientFrm::PostOpenWorkArea() {
    // Queued, so the work area opens after the current event has been handled.
    Later([this] { OpenWorkArea(); });
}

}  // namespace zt
