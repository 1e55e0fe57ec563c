// The main window: a borderless panel with the navigation strip, the user line, the work area that
// hosts the file manager and the batch manager, the tray icon, the 500 ms timer that drives the
// browser hand-offs and the message reminder while signed in, the web-command executor and the
// session start. It is the window a starting process looks for (class "TQARNClientFrm") and wakes
// with messages 1135 and 1280.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/main_panel.h"
#include "app/session_fetches.h"
#include "app/ui/message_notice_frm.h"
#include "app/ui/qt_platform.h"
#include "app/ui/work_pages.h"
#include "app/web_module.h"
#include "common/vocabulary.h"
#include "platform/instance_channel.h"
#include "protocol/job.h"
#include "signin/session.h"
#include "uikit/ui/qt_executor.h"
#include "uikit/ui/server_page.h"
#include "uikit/ui/title_bar.h"

namespace zt {

// The navigation strip's colour 7218688 is a BGR value: RGB #00266E.
inline constexpr unsigned kStripRgb = 0x00266E;

// A 30 x 30 picture that swaps to its hover picture while the mouse is over it and reports clicks.
class THoverImage : public QToolButton {
    Q_OBJECT
public:
    THoverImage(const QString& icon, const QString& hint, QWidget* parent, int size = 30);
    bool Hovered() const { return FHovered; }
    // The focus mark shows only while the keyboard put the focus here.
    bool FocusMarked() const { return property("keyboardFocus").toBool(); }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void ShowPicture(bool hover);
    void ShowFocusMark(bool on);
    QIcon FNormal, FHover;
    bool FHovered = false;
};

// What the hosted pages do around the main window's events. Every member may stay empty.
struct TWorkAreaHooks {
    // After sign-in (1144): start the stored batch tasks; true when some are unfinished (the batch
    // manager then comes to the front instead of the file manager).
    std::function<bool()> StartStoredTasks;
    // A clipboard edit hand-off was taken into PendingCommands(): the edit monitor starts it. Without
    // this hook the edit hand-off is not polled (there is no edit monitor).
    std::function<void(bool mainWasVisible)> EditHandOff;
    // A clipboard batch hand-off was taken into PendingCommands(): the batch manager appends its task.
    std::function<void()> BatchHandOff;
};

class TResizeGrip;

class TQARNClientFrm : public QWidget, public TSessionUi {
    Q_OBJECT
public:
    // actions: what web commands open (the windows of later features); backend: the sign-in
    // command; services: questions, clipboard, shell and clock for this window and its dialogs. All
    // must outlive the window.
    TQARNClientFrm(TWebActions& actions, TSignInBackend& backend, const TWindowServices& services,
                   QWidget* parent = nullptr);
    // The same with the desktop's services.
    TQARNClientFrm(TWebActions& actions, TSignInBackend& backend, QWidget* parent = nullptr);
    ~TQARNClientFrm() override;

    // The pages of the work area. A page is built when its maker is set (hidden until the work area
    // opens); a page without a maker is an empty panel.
    void SetPageMaker(TWorkPage page, TWorkPageMaker maker);
    // Brings a page to the front of the work area (the navigation buttons and the hand-offs).
    void ShowWorkPage(TWorkPage page);
    QWidget* WorkPage(TWorkPage page) const;
    QWidget* CurrentWorkPage() const;
    // The page view of the QR sign-in (the embedded browser when unset).
    void SetQrPageFactory(std::function<uikit::TPageView*(QWidget*)> factory) { FQrPage = std::move(factory); }
    void SetWorkAreaHooks(TWorkAreaHooks hooks) { FHooks = std::move(hooks); }
    // The working-folder dialog of the tools menu (version control supplies it).
    void SetWorkFolderDialog(std::function<void(QWidget* owner)> show) { FWorkFolderDialog = std::move(show); }

    // Starts listening as the running instance; false when another instance already does.
    bool ListenAsInstance();
    // The URL hand-off intake, run on every tick of the timer, signed in or not.
    void SetUrlHandOff(std::function<void()> take) { FUrlHandOff = std::move(take); }
    bool SignedIn() const { return FSession && FSession->FIsLogin; }
    // After the start-up sign-in: the identity now in the settings becomes the session's (user line,
    // session fetches, work area).
    void AdoptSettingsIdentity();
    // While held (a web command's window, a question, a sign-in dialog), web commands and handed-over
    // URLs wait; their hand-off files are still taken. The release runs once.
    std::function<void()> HoldWebCommands() { return PWebModule->Hold(); }
    bool WebCommandsHeld() const { return PWebModule->Held(); }

    // The instance channel's end: what other processes post (restore, minimise, close, tray removal).
    MessageSink& Sink() { return *FSink; }
    intptr_t HandleMessage(uint32_t msg, intptr_t wParam, intptr_t lParam);

    // After sign-in: builds both pages, starts the stored batch tasks and shows the batch manager
    // when some are unfinished, else the file manager. After a sign-in as another user (or on
    // another server) both pages are built anew, so nothing of the earlier session stays on them.
    void OpenWorkArea();
    // Runs the next web command of the hand-off queue.
    void RunWebCommand();
    // The reminder's postpone choice (1 an hour, 2 a day, 3 a week) from now.
    void PostponeReminders(int choice);
    void QrSignIn();

    void Restore();
    void HideToTray();
    // Exit: sign out in the settings (keeping name and password only with AutoLogin) and end.
    void ExitClient();
    void OpenHomePage();
    void ToggleMaximize();
    void MenuSignIn();
    void ShowServerAddressDialog();
    // One tick of the 500 ms timer (public so tests can drive it).
    void OnTimer();

    // TSessionUi
    bool ShowSignInDialog() override;
    void ShowUserLine(const std::string& text) override;
    void SessionStartFetches(int32_t userId) override;
    void PostOpenWorkArea() override;

    bool IsSignedIn() const { return FSession && FSession->FIsLogin; }
    TSessionStart& Session() { return *FSession; }
    TMessageReminder& Reminder() { return FReminder; }
    // Replaces the server of the reminder check (tests); it is asked on the check's own thread.
    // Null: the signed-in session's server.
    void SetReminderServer(TReminderServer* server) { FReminderServer = server; }
    // Replaces the web half of the session-start fetches (tests); called on the job's thread with
    // the server's address, the SSL flag, the user and the language.
    using TSessionFetcher =
        std::function<TSessionFetchResult(const std::string& serverUrl, bool ssl, int32_t userId, int language)>;
    void SetSessionFetcher(TSessionFetcher fetcher) { FSessionFetcher = std::move(fetcher); }
    // The session-start fetches and the reminder's check run as jobs, one of each at a time.
    bool SessionFetchesRunning() const { return FFetchJob.Running(); }
    // The start-up's automatic sign-in runs as a job: from its start until its answer has been
    // applied (meanwhile the tools menu's sign-in, the QR sign-in and web commands wait).
    bool AutoSigningIn() const { return FSignInJob.Running(); }
    bool ReminderCheckRunning() const { return FReminderJob.Running(); }
    QString UserLine() const;
    // The user line: the window's drawn title bar (caption, minimise, maximise / restore, close).
    uikit::TTitleBar* UserInfoBar() const { return plUserInfo; }
    TMessageNoticeFrm* Notice() const { return FNotice; }
    QMenu* ToolsMenu() const { return pmTools; }
    QMenu* TrayMenu() const { return PopupMenu2; }
    const TWindowServices& Services() const { return FServices; }
    // True when the desktop has a tray: closing and minimising hide to it; without one they minimise.
    bool HasTray() const;
    // Tests: behave as on a desktop with (true) or without (false) a tray.
    void SetTrayAvailableForTest(bool available) { FTrayOverride = available ? 1 : 0; }

    std::string WLS_Welcome;
    std::string WLS_Hint;
    bool BClose = false;

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Build();
    void LoadTexts();
    void LoadLogo();
    void AfterSignIn(const std::string& userName);
    void ShowMessageNotice();
    void PlaceResizeGrips();
    QWidget* BuildPage(TWorkPage page);
    // Replaces the built pages by new ones (the session's user changed).
    void RenewPages();
    // Runs call on this window's thread once the current event is handled.
    void Later(std::function<void()> call);
    // The server, port and user of the settings.
    static std::string SettingsUser();
    // The same and the identity: what a session is.
    static std::string SettingsSession();
    // Whether a job started for session serial (SettingsSession() then: key) may still apply its
    // answer: the same sign-in is still on.
    bool SameSession(uint64_t serial, const std::string& key) const;
    void StartSessionFetches();
    void StartReminderCheck();
    // The start-up sign-in: the browser's identity, else the automatic sign-in as a job, else (or
    // when that fails) the dialog.
    void BeginSession();
    void EndSessionStart(bool signedIn);

    int FHS_Language = kDefaultLanguage;
    std::string FClientPath;
    std::string FLogoPath;
    std::unique_ptr<TQtServices> FOwnServices;
    TWindowServices FServices;
    TQtMessageSink* FSink = nullptr;
    std::unique_ptr<TSessionStart> FSession;
    std::unique_ptr<TWebModule> PWebModule;
    TWebActions& FActions;
    TSignInBackend& FBackend;
    platform::InstanceChannel FChannel;
    TMessageReminder FReminder;
    TReminderServer* FReminderServer = nullptr;
    TSessionFetcher FSessionFetcher;
    // Grows with every sign-in and sign-out: a job's answer for an earlier serial is dropped.
    uint64_t FSessionSerial = 0;
    int32_t FFetchUserId = 0;
    bool FFetchPending = false;  // a sign-in came while the earlier session's fetches still ran
    std::function<void(QWidget*)> FWorkFolderDialog;
    std::function<void()> FUrlHandOff;
    TWorkAreaHooks FHooks;
    std::function<uikit::TPageView*(QWidget*)> FQrPage;
    std::map<TWorkPage, TWorkPageMaker> FMakers;
    int FTrayOverride = -1;
    QRect FNormalGeometry;
    bool FMaximized = false;
    bool FLastMagFrmSt = false;
    bool FLastBatchFrmSt = false;
    bool FWorkOpen = false;
    // The server and user the pages were opened for ("" before the first sign-in).
    std::string FPagesSession;
    // The server and user the web commands' windows were opened for ("" before the first sign-in).
    std::string FCommandsUser;

    QSystemTrayIcon* FTray = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QAction* miCloseFrm = nullptr;
    QMenu* pmTools = nullptr;
    QTimer* TimerMsg = nullptr;
    QWidget* plStrip = nullptr;
    QLabel* imgLog = nullptr;
    THoverImage* imgHome = nullptr;
    THoverImage* imgUpload = nullptr;
    THoverImage* imgFiles = nullptr;
    THoverImage* imgConfig = nullptr;
    THoverImage* imgExit = nullptr;
    QWidget* plWork = nullptr;
    uikit::TTitleBar* plUserInfo = nullptr;
    QStackedWidget* FStack = nullptr;
    QWidget* FEmptyPage = nullptr;
    std::map<TWorkPage, QPointer<QWidget>> FPages;
    QPointer<TMessageNoticeFrm> FNotice;
    std::vector<TResizeGrip*> FGrips;

    // Last, so that they stop (and drop their reports) before anything they report to goes.
    TQtOwnerExecutor FJobExecutor{this};
    TJob FFetchJob{FJobExecutor};
    TJob FReminderJob{FJobExecutor};
    TJob FSignInJob{FJobExecutor};
};

}  // namespace zt
