// The main window against ztserver: the start-up sign-in through the dialog, the user line in both
// languages, the reminder and its postpone choices, hiding and restoring, exit, the home page and
// the work area.
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/ui/main_frm.h"
#include "app/ui/message_notice_frm.h"
#include "app/ui/web_actions.h"
#include "common/clientconfig.h"
#include "common/datetime.h"
#include "common/folders.h"
#include "common/tidyfile.h"
#include "files/ui/file_mag_frm.h"
#include "files/ui/file_mag_page.h"
#include "job_watch.h"
#include "latest/ui/get_new_ver_frm.h"
#include "mainwin_support.h"
#include "preview/ui/preview_base_frm.h"
#include "preview/ui/preview_open.h"
#include "protocol/robot_client.h"
#include "protocol/ssl_http.h"
#include "scripted_services.h"
#include "signin/signin_backend.h"
#include "signin/signin_request.h"
#include "signin/ui/login_frm.h"
#include "uikit/ui/title_bar.h"
#include "uikit/ui/uikit.h"
#include "vc/ui/version_control_frm.h"
#include "xdg_sandbox.h"
#include "ztserver_process.h"

#include "../../bench/latency_proxy.h"

namespace zt {
namespace {

using test::OnModal;
using test::RunUntil;

// A window over the test's services and the real sign-in command.
struct MainWin {
    explicit MainWin(int language = HSL_CN) : backend(language) {}
    test::ScriptedServices svc;
    TQtWebActions actions;
    TRobotSignInBackend backend;
    std::unique_ptr<TQARNClientFrm> frm;
    TQARNClientFrm& Make() {
        svc.NowValue = NowDateTime();
        frm = std::make_unique<TQARNClientFrm>(actions, backend, svc.Bundle());
        return *frm;
    }
};

class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::MainWinApp();
        server = new test::ZtServerProcess(true, false);
        ASSERT_TRUE(server->Start()) << server->Error();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        RecreateClientConfig();
        ClientConfig().SetSysLanguage(HSL_CN);
        ClientConfig().Save();
    }
    void TearDown() override { RecreateClientConfig(); }
    // Settings signed in as demo by the browser's route (no dialog at start).
    void SignedInAsDemo() {
        TSignInRequestResult r = RequestSignIn(server->Host(), server->Port(), false, "demo", "demo", HSL_CN);
        ASSERT_TRUE(r.Ok) << r.ErrorText;
        TClientConfigX& c = ClientConfig();
        c.SetServerHost(server->Host());
        c.SetServerPort(server->Port());
        c.SetUserId(r.UserId);
        c.SetEncryptUserID(r.Identity);
        c.SetUserName(r.UserName);
        c.SetStartStyle(SS_ACTIVTX);
        c.Save();
    }
    static test::ZtServerProcess* server;
    test::XdgSandbox box;
};
test::ZtServerProcess* MainWindow::server = nullptr;

// The executor's actions with the clipboard hand-offs of codes 11 and 12 recorded.
class RecordingWebActions : public TQtWebActions {
public:
    std::vector<std::string> Clip;
    bool SetClipboardText(const std::string& text) override {
        Clip.push_back(text);
        return TQtWebActions::SetClipboardText(text);
    }
};

// A window signed in with the identity in the settings, as after a browser hand-off.
struct SignedInWin {
    test::ScriptedServices svc;
    RecordingWebActions actions;
    TRobotSignInBackend backend{HSL_CN};
    std::unique_ptr<TQARNClientFrm> frm;
    SignedInWin() {
        svc.NowValue = NowDateTime();
        frm = std::make_unique<TQARNClientFrm>(actions, backend, svc.Bundle());
        actions.SetOwner(frm.get());
        frm->Session().FLoginOver = true;
        frm->AdoptSettingsIdentity();
    }
    ~SignedInWin() { frm->BClose = true; }
};

// Runs events for ms milliseconds (timer ticks that must change nothing).
void RunFor(int ms) {
    RunUntil([] { return false; }, ms);
}

TEST_F(MainWindow, FreshSettingsOpenTheSignInDialogAndDemoSignsIn) {
    struct Case {
        THS_Language lang;
        const char* line;
        const char* loginCaption;
        QStringList tools;  // the settings menu
    } cases[] = {{HSL_CN, "    欢迎：Demo User", "登录", {"系统登录", "服务器地址", "工作目录"}},
                 {HSL_ENG, "    Welcome:Demo User", "Login", {"Login", "Server address", "Working folder"}}};
    for (const auto& c : cases) {
        RecreateClientConfig();
        ClientConfig().SetSysLanguage(c.lang);
        MainWin w(c.lang);
        TQARNClientFrm& frm = w.Make();
        EXPECT_EQ(frm.UserLine(), c.lang == HSL_CN ? "    未登录..." : "    Not logged in");
        QStringList tools;
        for (QAction* a : frm.ToolsMenu()->actions())
            if (!a->isSeparator()) tools << a->text();
        EXPECT_EQ(tools, c.tools);
        QStringList unnamed;
        auto seen = OnModal<TLoginFrm>([&](TLoginFrm* d) {
            unnamed = uikit::UnnamedControls(d);
            d->edtIp->setText(QString::fromStdString(server->Host()));
            d->edtPort->setText(QString::number(server->Port()));
            d->edtNickName->setText("demo");
            d->edtPass->setText("demo");
            EXPECT_EQ(d->Button1->accessibleName(), c.loginCaption);
            d->Button1->click();
        });
        frm.show();
        ASSERT_TRUE(RunUntil([&] { return frm.IsSignedIn(); })) << "lang " << c.lang;
        EXPECT_TRUE(*seen);
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
        EXPECT_EQ(frm.UserLine().toStdString(), c.line);
        EXPECT_TRUE(uikit::UnnamedControls(&frm).isEmpty()) << uikit::UnnamedControls(&frm).join(", ").toStdString();
        // The session is stored: the next start would reuse the server.
        TClientConfigX saved;
        EXPECT_EQ(saved.ServerPort(), server->Port());
        EXPECT_EQ(saved.UserName(), "Demo User");
        // 1144 opens the work area with the file manager in front.
        EXPECT_TRUE(RunUntil([&] { return frm.CurrentWorkPage() == frm.WorkPage(TWorkPage::FileManager); }));
        frm.BClose = true;
    }
}

TEST_F(MainWindow, WrongPasswordShowsTheServersTextAndKeepsTheDialog) {
    MainWin w;
    TQARNClientFrm& frm = w.Make();
    bool stillOpen = false;
    OnModal<TLoginFrm>([&](TLoginFrm* d) {
        d->edtIp->setText(QString::fromStdString(server->Host()));
        d->edtPort->setText(QString::number(server->Port()));
        d->edtNickName->setText("demo");
        d->edtPass->setText("wrong");
        d->Button1->click();
        RunUntil([&] { return !w.svc.Log.empty(); });
        stillOpen = d->isVisible();
        d->Button2->click();
    });
    frm.show();
    ASSERT_TRUE(RunUntil([&] { return frm.Session().FLoginOver && !w.svc.Log.empty(); }));
    RunUntil([&] { return QApplication::activeModalWidget() == nullptr; }, 5000);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(w.svc.Log.size(), 1u);
    EXPECT_EQ(w.svc.Log[0].Kind, "error");
    EXPECT_EQ(w.svc.Log[0].Caption, "提示");
    EXPECT_EQ(w.svc.Log[0].Text, "Wrong user name or password");  // the server's own text
    EXPECT_FALSE(frm.IsSignedIn());
    EXPECT_EQ(frm.UserLine(), "    未登录...");
    frm.BClose = true;
}

// The sign-in asks on a thread of its own: while a server that has taken the connection says
// nothing, the dialog's sign-in and scan buttons wait and Cancel closes it at once; the answer
// that comes afterwards (here: the connection dropped) shows nothing and signs nobody in.
TEST_F(MainWindow, SignInWaitsOffTheInterfaceThreadAndCancelDropsItsAnswer) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    test::JobWatch jobs;
    MainWin w;
    TQARNClientFrm& frm = w.Make();
    auto signIns = [&] {
        std::vector<std::string> names = jobs.Names();
        return std::count(names.begin(), names.end(), "sign-in");
    };
    struct {
        bool waiting = false, signInWaits = false, scanWaits = false, cancelOn = false, closed = false;
    } seen;
    OnModal<TLoginFrm>([&](TLoginFrm* d) {
        d->edtIp->setText("127.0.0.1");
        d->edtPort->setText(QString::number(silent.serverPort()));
        d->edtNickName->setText("demo");
        d->edtPass->setText("demo");
        d->Button1->click();
        seen.waiting =
            RunUntil([&] { return signIns() == 1 && silent.hasPendingConnections(); }, 5000) && d->SigningIn();
        seen.signInWaits = !d->Button1->isEnabled();
        seen.scanWaits = !d->btWeixin->isEnabled();
        seen.cancelOn = d->Button2->isEnabled();
        d->Button1->click();  // no second request
        d->Button2->click();
        seen.closed = !d->isVisible();
    });
    frm.show();
    ASSERT_TRUE(RunUntil([&] { return seen.closed; }, 30000));
    EXPECT_TRUE(seen.waiting);
    EXPECT_TRUE(seen.signInWaits);
    EXPECT_TRUE(seen.scanWaits);
    EXPECT_TRUE(seen.cancelOn);
    EXPECT_TRUE(seen.closed);
    QTcpSocket* taken = silent.nextPendingConnection();
    ASSERT_TRUE(taken);
    taken->close();  // the request now fails, after its dialog has gone
    RunFor(500);
    EXPECT_TRUE(w.svc.Log.empty()) << w.svc.Log[0].Text;
    EXPECT_FALSE(frm.IsSignedIn());
    EXPECT_EQ(signIns(), 1);
    EXPECT_TRUE(jobs.OnUiThread().empty());
    frm.BClose = true;
}

// The automatic sign-in at start asks on a thread of its own: the window shows at once, not signed
// in, and the menu's sign-in waits for the answer; the answer signs in. Closed while a server that has
// taken the connection says nothing, the window goes at once.
TEST_F(MainWindow, AutomaticSignInWaitsOffTheInterfaceThread) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    bench::TLatencyProxy far(server->Port(), 1000);
    struct Case {
        const char* name;
        int port;
        bool answers;
    } cases[] = {{"slow server", far.Port(), true}, {"silent server", silent.serverPort(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecreateClientConfig();
        TClientConfigX& conf = ClientConfig();
        conf.SetSysLanguage(HSL_CN);
        conf.SetServerHost("127.0.0.1");
        conf.SetServerPort(c.port);
        conf.SetAutoLogin(true);
        conf.SetSaveLoginInfo(true);
        conf.SetLoginName("demo");
        conf.SetLoginPassword("demo");
        conf.Save();
        test::JobWatch jobs;
        MainWin w;
        w.Make();
        bool dialogShown = false;  // (and closed: the test goes on)
        QTimer dialogs;
        QObject::connect(&dialogs, &QTimer::timeout, [&] {
            if (auto* d = qobject_cast<TLoginFrm*>(QApplication::activeModalWidget()); d && d->isVisible()) {
                dialogShown = true;
                d->Button2->click();
            }
        });
        dialogs.start(20);
        w.frm->show();
        // A sign-in that waited here would have its answer before the job could be seen running.
        ASSERT_TRUE(RunUntil([&] { return w.frm->AutoSigningIn(); }, 5000));
        EXPECT_EQ(w.frm->UserLine(), "    未登录...");
        w.frm->MenuSignIn();  // no dialog while the answer is on its way
        EXPECT_FALSE(dialogShown);
        if (c.answers) {
            ASSERT_TRUE(RunUntil([&] { return w.frm->IsSignedIn(); }, 30000));
            EXPECT_FALSE(w.frm->AutoSigningIn());
            EXPECT_EQ(w.frm->UserLine(), "    欢迎：Demo User");
            EXPECT_TRUE(jobs.OnUiThread().empty());
            w.frm->BClose = true;
        } else {
            ASSERT_TRUE(RunUntil([&] { return silent.hasPendingConnections(); }, 5000));
            w.frm->BClose = true;
            QElapsedTimer clock;
            clock.start();
            w.frm.reset();
            EXPECT_LT(clock.elapsed(), 5000);  // the silent server would hold it much longer
        }
        EXPECT_FALSE(dialogShown);
        EXPECT_TRUE(w.svc.Log.empty());
    }
}

TEST_F(MainWindow, ReminderForTheUnreadMessageWithItsPostponeChoices) {
    SignedInAsDemo();
    MainWin w;
    TQARNClientFrm& frm = w.Make();
    frm.SetTrayAvailableForTest(true);
    test::JobWatch jobs;
    frm.show();
    ASSERT_TRUE(RunUntil([&] { return frm.IsSignedIn(); }));
    // The interval (command 109) is asked, then demo's unread message (108) found, by one check
    // (the window's own timer may have started it already); ticks meanwhile start no second one.
    frm.OnTimer();
    frm.OnTimer();
    ASSERT_TRUE(RunUntil([&] { return frm.Notice() != nullptr; }, 10000));
    const std::vector<std::string> names = jobs.Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "message reminder"), 1);
    EXPECT_TRUE(jobs.OnUiThread().empty());
    TMessageNoticeFrm* n = frm.Notice();
    EXPECT_EQ(n->size(), QSize(360, 200));
    EXPECT_TRUE(n->isVisible());
    EXPECT_TRUE(uikit::UnnamedControls(n).isEmpty());
    EXPECT_EQ(n->windowTitle(), "系统消息提醒");  // what window lists and screen readers call it
    EXPECT_EQ(n->accessibleName(), "系统消息提醒");
    n->lbLink->linkActivated("#");
    ASSERT_EQ(w.svc.Opened.size(), 1u);
    EXPECT_EQ(w.svc.Opened[0], ClientConfig().ServerUrl() + "/doc");

    uikit::FindByName<QRadioButton>(n, "一天内不提醒")->click();
    uikit::FindByName<QPushButton>(n, "关闭")->click();
    ASSERT_TRUE(RunUntil([&] { return frm.Notice() == nullptr; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_NEAR(ClientConfig().LastTimeOfViewMsg(), w.svc.NowValue + 1, 1.0 / 86400);  // kept to the second

    // Postponed: a later tick past the interval asks nothing and shows nothing.
    w.svc.NowValue += 300.0 / 86400;
    frm.OnTimer();
    EXPECT_FALSE(frm.ReminderCheckRunning());
    EXPECT_EQ(frm.Notice(), nullptr);

    // A reminder closed without a choice postpones nothing; one left alone closes after 30 s.
    QWidget parent;
    auto postpone = [](int choice) { ADD_FAILURE() << "postponed " << choice; };
    QPointer<TMessageNoticeFrm> quiet = new TMessageNoticeFrm(&parent, w.svc.Bundle(), HSL_ENG, postpone, "http://x");
    quiet->CloseNotice();
    QPointer<TMessageNoticeFrm> alone = new TMessageNoticeFrm(&parent, w.svc.Bundle(), HSL_ENG, postpone, "http://x");
    w.svc.NowValue += 29.0 / 86400;
    alone->OnTimer();
    EXPECT_TRUE(alone->isVisibleTo(&parent));
    w.svc.NowValue += 2.0 / 86400;
    alone->OnTimer();
    RunUntil([&] { return alone.isNull() && quiet.isNull(); }, 3000);
    EXPECT_TRUE(alone.isNull());
    EXPECT_TRUE(quiet.isNull());
    frm.BClose = true;
}

TEST_F(MainWindow, CloseHidesToTheTrayOrMinimisesWithoutOne) {
    SignedInAsDemo();
    MainWin w;
    TQARNClientFrm& frm = w.Make();
    frm.SetTrayAvailableForTest(true);
    frm.show();
    ASSERT_TRUE(RunUntil([&] { return frm.IsSignedIn(); }));
    frm.close();
    EXPECT_FALSE(frm.isVisible());
    frm.HandleMessage(UM_TRAY, 0, kTrayLeftButtonDown);
    EXPECT_TRUE(frm.isVisible());
    frm.HandleMessage(WM_SYSCOMMAND_MSG, SC_MINIMIZE_CMD, 0);
    EXPECT_FALSE(frm.isVisible());
    frm.Sink().Post(UM_BRINGTOFRONT, 0, 0);
    EXPECT_TRUE(RunUntil([&] { return frm.isVisible(); }, 5000));

    // Every edge and corner resizes across 4 px, above whatever page lies beneath.
    const int fw = frm.width(), h = frm.height();
    const struct {
        QPoint at;
        Qt::CursorShape cursor;
    } edges[] = {{{3, h / 2}, Qt::SizeHorCursor},    {{fw - 4, h / 2}, Qt::SizeHorCursor},
                 {{fw / 2, 3}, Qt::SizeVerCursor},   {{fw / 2, h - 4}, Qt::SizeVerCursor},
                 {{1, 1}, Qt::SizeFDiagCursor},      {{fw - 2, h - 2}, Qt::SizeFDiagCursor},
                 {{fw - 2, 1}, Qt::SizeBDiagCursor}, {{1, h - 2}, Qt::SizeBDiagCursor}};
    for (const auto& e : edges) {
        QWidget* under = frm.childAt(e.at);
        ASSERT_NE(under, nullptr) << e.at.x() << "," << e.at.y();
        EXPECT_EQ(under->cursor().shape(), e.cursor) << e.at.x() << "," << e.at.y();
    }
    EXPECT_NE(frm.childAt(QPoint(5, h / 2))->cursor().shape(), Qt::SizeHorCursor);

    // The user line is the shared title bar: its maximise button fills the screen's available area
    // and becomes restore, which returns; a double click on the line does the same. Minimise hides
    // to the tray.
    uikit::TTitleBar* line = frm.UserInfoBar();
    ASSERT_TRUE(line->MinimizeButton() && line->MaximizeButton() && line->CloseButton());
    EXPECT_EQ(line->MinimizeButton()->accessibleName(), "最小化");
    EXPECT_EQ(line->CloseButton()->accessibleName(), "关闭");
    const QRect normal = frm.geometry();
    for (const bool byDoubleClick : {false, true}) {
        auto toggle = [&] {
            if (!byDoubleClick) return line->MaximizeButton()->click();
            const QPointF at(line->width() / 3.0, 10);
            QMouseEvent dbl(QEvent::MouseButtonDblClick, at, line->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
            QApplication::sendEvent(line, &dbl);
        };
        EXPECT_EQ(line->MaximizeButton()->accessibleName(), "最大化");
        toggle();
        EXPECT_EQ(frm.geometry(), frm.screen()->availableGeometry()) << byDoubleClick;
        EXPECT_EQ(line->MaximizeButton()->accessibleName(), "还原");
        toggle();
        EXPECT_EQ(frm.geometry(), normal) << byDoubleClick;
    }
    line->MinimizeButton()->click();
    EXPECT_TRUE(RunUntil([&] { return !frm.isVisible(); }, 5000));
    frm.HandleMessage(UM_TRAY, 0, kTrayLeftButtonDown);
    EXPECT_TRUE(frm.isVisible());

    frm.SetTrayAvailableForTest(false);
    line->MaximizeButton()->click();
    frm.close();
    EXPECT_TRUE(frm.isVisible());  // still reachable: minimised, not hidden
    EXPECT_TRUE(frm.isMinimized());
    frm.HandleMessage(UM_TRAY, 0, kTrayLeftButtonDown);
    EXPECT_FALSE(frm.isMinimized());
    // Shown again still filling the screen: the button still offers restore.
    EXPECT_EQ(line->MaximizeButton()->accessibleName(), "还原");
    line->MaximizeButton()->click();
    EXPECT_EQ(frm.geometry(), normal);
    frm.BClose = true;
}

TEST_F(MainWindow, ExitSignsOutAndKeepsTheRememberedLoginOnlyWithAutoLogin) {
    for (bool autoLogin : {false, true}) {
        RecreateClientConfig();
        TClientConfigX& c = ClientConfig();
        c.SetSysLanguage(HSL_CN);
        c.SetLoginName("demo");
        c.SetLoginPassword("demo");
        c.SetAutoLogin(autoLogin);
        c.SetUserId(2);
        c.SetEncryptUserID("SESSION");
        c.SetUserName("Demo User");
        c.Save();
        MainWin w;
        TQARNClientFrm& frm = w.Make();
        frm.ExitClient();
        TClientConfigX saved;
        EXPECT_EQ(saved.LoginName(), autoLogin ? "demo" : "") << autoLogin;
        EXPECT_EQ(saved.LoginPassword(), autoLogin ? "demo" : "") << autoLogin;
        EXPECT_EQ(saved.UserId(), 0);
        EXPECT_EQ(saved.EncryptUserID(), "");
        EXPECT_EQ(saved.UserName(), "");
        EXPECT_TRUE(frm.BClose);
    }
}

TEST_F(MainWindow, HomePageTokenIsAcceptedByTheServer) {
    SignedInAsDemo();
    MainWin w;
    TQARNClientFrm& frm = w.Make();
    frm.OpenHomePage();
    ASSERT_EQ(w.svc.Opened.size(), 1u);
    const std::string& url = w.svc.Opened[0];
    EXPECT_EQ(url.rfind(ClientConfig().ServerUrl() + "/index?opr=fromclient&sn=", 0), 0u) << url;
    TSSLHttp http;
    std::string page = http.Get(url);
    EXPECT_NE(page.find("Welcome, Demo User."), std::string::npos) << page;
    frm.BClose = true;
}

TEST_F(MainWindow, WorkAreaHostsThePagesItIsGiven) {
    MainWin w;
    TQARNClientFrm& frm = w.Make();
    frm.Session().FLoginOver = true;  // restoring the window must not start a sign-in here
    const TWindowServices* given = nullptr;
    frm.SetPageMaker(TWorkPage::FileManager, [&](QWidget* parent, const TWindowServices& s) -> QWidget* {
        given = &s;
        return new QLabel("files", parent);
    });
    ASSERT_NE(frm.WorkPage(TWorkPage::FileManager), nullptr);
    EXPECT_EQ(given, &frm.Services());
    EXPECT_EQ(frm.CurrentWorkPage(), nullptr);  // hidden until the work area opens

    frm.OpenWorkArea();
    EXPECT_EQ(frm.CurrentWorkPage(), frm.WorkPage(TWorkPage::FileManager));
    // No maker for the batch manager: its button shows an empty page.
    uikit::FindByName<QToolButton>(&frm, "批量上传下载")->click();
    QWidget* batch = frm.WorkPage(TWorkPage::BatchManager);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(frm.CurrentWorkPage(), batch);
    uikit::FindByName<QToolButton>(&frm, "文件管理")->click();
    EXPECT_EQ(frm.CurrentWorkPage(), frm.WorkPage(TWorkPage::FileManager));

    // Unfinished batch tasks bring the batch manager to the front when the work area opens.
    TWorkAreaHooks hooks;
    hooks.StartStoredTasks = [] { return true; };
    frm.SetWorkAreaHooks(hooks);
    frm.OpenWorkArea();
    EXPECT_EQ(frm.CurrentWorkPage(), frm.WorkPage(TWorkPage::BatchManager));

    // A batch hand-off on the clipboard while signed in brings the batch manager forward.
    frm.SetWorkAreaHooks({});
    uikit::FindByName<QToolButton>(&frm, "文件管理")->click();
    frm.Session().FIsLogin = true;
    // Copied by some page, it is not a hand-off; written by this program (code 11) it is.
    w.svc.ClipText = "[TranStyle]1[/TranStyle][FF]7[/FF]";
    frm.OnTimer();
    EXPECT_EQ(frm.CurrentWorkPage(), frm.WorkPage(TWorkPage::FileManager));
    NoteOwnClipboardText(PendingCommands(), w.svc.ClipText);
    frm.OnTimer();
    EXPECT_EQ(frm.CurrentWorkPage(), frm.WorkPage(TWorkPage::BatchManager));
    EXPECT_EQ(w.svc.ClipText, "  ");
    frm.Session().FIsLogin = false;
    frm.BClose = true;
}

TEST_F(MainWindow, WebCommandsSentWhileTheCheckOutDialogIsOpenRunAfterIt) {
    SignedInAsDemo();
    SignedInWin w;
    ASSERT_TRUE(w.frm->IsSignedIn());
    const std::string path = HandOffFilePath();
    auto dialog = [] { return qobject_cast<TVersionControlFrm*>(QApplication::activeModalWidget()); };
    ASSERT_TRUE(WriteHandOffFile(path, TWebCmd{18, "[fileKeys]1[/fileKeys][fileName]a.txt[/fileName]"}));
    ASSERT_TRUE(RunUntil([&] { return dialog() != nullptr; }, 10000));
    QPointer<TVersionControlFrm> dlg = dialog();
    // Each start overwrites the file: both are taken while the dialog is open, neither runs.
    for (const TWebCmd& c : {TWebCmd{11, "second"}, TWebCmd{12, "third"}}) {
        ASSERT_TRUE(WriteHandOffFile(path, c));
        ASSERT_TRUE(RunUntil([&] { return !test::PathExists(path); }, 5000)) << c.Cmd;
    }
    RunFor(1200);
    EXPECT_TRUE(w.actions.Clip.empty());
    ASSERT_TRUE(dlg && dlg->isVisible());
    dlg->close();
    ASSERT_TRUE(RunUntil([&] { return w.actions.Clip.size() == 2; }, 5000));
    EXPECT_EQ(w.actions.Clip, (std::vector<std::string>{"second", "third"}));
}

TEST_F(MainWindow, WebCommandFailuresStayInThePreviewHintWindowUntilClosed) {
    SignedInAsDemo();
    SignedInWin w;
    TPreViewHint* hint = SharedPreviewHint(HSL_CN);
    hint->close();
    struct Case {
        TWebCmd cmd;
        const char* text;
    } cases[] = {{{13, "[filekey]0[/filekey][filename]a.pdf[/filename]"}, "File parameter error!"},
                 {{14, "[filekey]x[/filekey]"}, "File parameter error!"},
                 {{13, ""}, "Parameter error!"}};
    for (const Case& c : cases) {
        hint->close();
        ASSERT_TRUE(WriteHandOffFile(HandOffFilePath(), c.cmd));
        ASSERT_TRUE(RunUntil([&] { return hint->isVisible(); }, 5000)) << c.text;
        EXPECT_EQ(hint->Text(), c.text);
        EXPECT_EQ(hint->Picture(), 1);
    }
    // Not a note that goes away by itself: still there well after a few seconds.
    RunFor(5000);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_FALSE(hint->windowFlags().testFlag(Qt::ToolTip));
    hint->close();
}

TEST_F(MainWindow, SignInAsAnotherUserReloadsTheFileManager) {
    SignedInAsDemo();
    MainWin w;
    TQARNClientFrm& frm = w.Make();
    w.actions.SetOwner(&frm);
    frm.SetPageMaker(TWorkPage::FileManager, FileManagerPageMaker());
    frm.Session().FLoginOver = true;
    frm.show();
    frm.AdoptSettingsIdentity();
    // The signed-in user is the organisation tree's last node.
    auto lastNode = [&] {
        TFileMagFrm* files = FindFileManager(frm.WorkPage(TWorkPage::FileManager));
        if (!files || !files->isVisible() || files->OrgTree->topLevelItemCount() == 0) return std::string();
        return files->OrgTree->topLevelItem(files->OrgTree->topLevelItemCount() - 1)->text(0).toStdString();
    };
    ASSERT_TRUE(RunUntil([&] { return lastNode() == "Demo User"; })) << lastNode();

    // An identity handed over by the browser.
    TSignInRequestResult r = RequestSignIn(server->Host(), server->Port(), false, "alice", "alice", HSL_CN);
    ASSERT_TRUE(r.Ok) << r.ErrorText;
    ClientConfig().SetUserId(r.UserId);
    ClientConfig().SetEncryptUserID(r.Identity);
    ClientConfig().SetUserName(r.UserName);
    frm.AdoptSettingsIdentity();
    EXPECT_TRUE(RunUntil([&] { return lastNode() == "Alice"; })) << lastNode();

    // The sign-in dialog of the tools menu.
    OnModal<TLoginFrm>([&](TLoginFrm* d) {
        d->edtNickName->setText("bob");
        d->edtPass->setText("bob");
        d->Button1->click();
    });
    EXPECT_TRUE(frm.Session().MenuSignIn());
    EXPECT_TRUE(RunUntil([&] { return lastNode() == "Bob"; })) << lastNode();
    EXPECT_EQ(frm.UserLine().toStdString(), "    欢迎：Bob");
    frm.BClose = true;
}

// Opens a gate when it goes, before the window whose job may wait at the gate.
struct Opens {
    explicit Opens(std::atomic<bool>& gate) : Gate(gate) {}
    ~Opens() { Gate = true; }
    std::atomic<bool>& Gate;
};

// The session-start fetches ask ztserver on a thread of their own and their answer reaches the
// settings and the logo on the interface thread.
TEST_F(MainWindow, SessionStartFetchesRunOffTheInterfaceThread) {
    SignedInAsDemo();
    MainWin w;
    TQARNClientFrm& frm = w.Make();
    ASSERT_TRUE(ClientConfig().ScInfos().empty());
    test::JobWatch jobs;
    frm.Session().FLoginOver = true;
    frm.AdoptSettingsIdentity();
    EXPECT_TRUE(frm.SessionFetchesRunning());
    ASSERT_TRUE(RunUntil([&] { return !frm.SessionFetchesRunning(); }, 20000));
    const std::vector<std::string> names = jobs.Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "session-start fetches"), 1);
    EXPECT_TRUE(jobs.OnUiThread().empty());
    ASSERT_EQ(ClientConfig().ScInfos().size(), 4u);  // ztserver's four levels
    EXPECT_EQ(ClientConfig().ScInfos()[3].EngName, "Confidential");
    EXPECT_EQ(ClientConfig().FileExtInfo(), "[VersionRemark]0[/VersionRemark]");
    EXPECT_TRUE(test::PathExists(GetConfigPath() + LogoFileName(HSL_CN)));
    frm.BClose = true;
}

// A scripted session-start fetch that waits at a gate. The state is shared with the fetches, which
// may outlive the window and the test (a fetch given up ends on its own).
struct FetchGate {
    std::atomic<bool> open{false};
    std::mutex lock;
    std::vector<int32_t> asked;
    size_t AskedCount() {
        std::lock_guard<std::mutex> l(lock);
        return asked.size();
    }
    static TQARNClientFrm::TSessionFetcher Fetcher(const std::shared_ptr<FetchGate>& gate) {
        return [gate](const std::string&, bool, int32_t userId, int) {
            {
                std::lock_guard<std::mutex> l(gate->lock);
                gate->asked.push_back(userId);
            }
            while (!gate->open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            TSessionFetchResult r;
            r.FileExtInfo = "[user]" + std::to_string(userId) + "[/user]";
            return r;
        };
    }
};

// Fetches still on their way when the session changes (another user by the browser's identity, a
// sign-in dialog that is cancelled) bring nothing of the ended session into the settings, and the
// new session's fetches do not wait for them.
TEST_F(MainWindow, ALateSessionFetchOfAnEndedSessionIsDropped) {
    SignedInAsDemo();
    auto gate = std::make_shared<FetchGate>();
    MainWin w;
    const Opens opens(gate->open);  // a test that stops early does not leave a fetch waiting
    TQARNClientFrm& frm = w.Make();
    frm.SetSessionFetcher(FetchGate::Fetcher(gate));
    frm.Session().FLoginOver = true;
    frm.AdoptSettingsIdentity();
    const int32_t demo = ClientConfig().UserId();
    ASSERT_TRUE(RunUntil([&] { return gate->AskedCount() == 1; }, 5000));

    TSignInRequestResult alice = RequestSignIn(server->Host(), server->Port(), false, "alice", "alice", HSL_CN);
    ASSERT_TRUE(alice.Ok) << alice.ErrorText;
    ClientConfig().SetUserId(alice.UserId);
    ClientConfig().SetEncryptUserID(alice.Identity);
    ClientConfig().SetUserName(alice.UserName);
    frm.AdoptSettingsIdentity();  // demo's fetch still blocks: alice's is asked all the same
    ASSERT_TRUE(RunUntil([&] { return gate->AskedCount() == 2; }, 5000));
    gate->open = true;
    ASSERT_TRUE(RunUntil([&] { return !frm.SessionFetchesRunning(); }, 10000));
    RunFor(200);
    {
        std::lock_guard<std::mutex> l(gate->lock);
        EXPECT_EQ(gate->asked, (std::vector<int32_t>{demo, alice.UserId}));
    }
    EXPECT_EQ(ClientConfig().FileExtInfo(), "[user]" + std::to_string(alice.UserId) + "[/user]");

    // bob signs in by the dialog; while his fetch is on its way the dialog is opened again and
    // cancelled: signed out, and bob's answer is dropped.
    gate->open = false;
    OnModal<TLoginFrm>([&](TLoginFrm* d) {
        d->edtNickName->setText("bob");
        d->edtPass->setText("bob");
        d->Button1->click();
    });
    frm.MenuSignIn();
    ASSERT_TRUE(RunUntil([&] { return gate->AskedCount() == 3; }, 5000));
    const int32_t bob = ClientConfig().UserId();
    EXPECT_NE(bob, alice.UserId);
    OnModal<TLoginFrm>([&](TLoginFrm* d) { d->Button2->click(); });
    frm.MenuSignIn();
    EXPECT_FALSE(frm.IsSignedIn());
    gate->open = true;
    ASSERT_TRUE(RunUntil([&] { return !frm.SessionFetchesRunning(); }, 10000));
    RunFor(200);
    EXPECT_EQ(ClientConfig().FileExtInfo(), "[user]" + std::to_string(alice.UserId) + "[/user]");
    frm.BClose = true;
}

// Closing the program while a session-start fetch waits on a server that does not answer: the
// window goes at once (the fetch is given up, not waited for) and the late answer touches nothing.
TEST_F(MainWindow, ExitDoesNotWaitForASessionFetch) {
    SignedInAsDemo();
    auto gate = std::make_shared<FetchGate>();
    const std::string before = ClientConfig().FileExtInfo();
    {
        MainWin w;
        TQARNClientFrm& frm = w.Make();
        frm.SetSessionFetcher(FetchGate::Fetcher(gate));
        frm.Session().FLoginOver = true;
        frm.AdoptSettingsIdentity();
        ASSERT_TRUE(RunUntil([&] { return gate->AskedCount() == 1; }, 5000));
        frm.BClose = true;
        // A window that waited for its fetch would wait here until this opens the gate.
        std::thread([gate] {
            std::this_thread::sleep_for(std::chrono::seconds(20));
            gate->open = true;
        }).detach();
    }
    EXPECT_FALSE(gate->open) << "the window waited for its fetch to end";
    gate->open = true;
    RunFor(200);
    EXPECT_EQ(ClientConfig().FileExtInfo(), before);
}

// Closing the program while the reminder's check waits on a server that does not answer: the window
// goes at once instead of holding its close until the server's time-out.
TEST_F(MainWindow, ExitDoesNotWaitForAReminderCheck) {
    SignedInAsDemo();
    struct Silent : TReminderServer {
        std::atomic<bool> open{false};
        std::atomic<int> asked{0};
        int MessageSpaceSeconds() override { return 60; }
        bool HasUnreadMessages() override {
            ++asked;
            while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return true;
        }
    };
    auto silent = std::make_shared<Silent>();
    // A window that waited for its check would wait until this opens the gate.
    std::thread([silent] {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        silent->open = true;
    }).detach();
    {
        MainWin w;
        TQARNClientFrm& frm = w.Make();
        frm.SetSessionFetcher([](const std::string&, bool, int32_t, int) { return TSessionFetchResult{}; });
        frm.SetReminderServer(silent.get());
        frm.Session().FLoginOver = true;
        frm.AdoptSettingsIdentity();
        frm.OnTimer();
        ASSERT_TRUE(RunUntil([&] { return silent->asked == 1; }, 5000));
        frm.BClose = true;
    }
    EXPECT_FALSE(silent->open) << "the window waited for its reminder check";
    silent->open = true;
}

// A reminder check on its way when another user signs in does not show the earlier user's
// reminder.
TEST_F(MainWindow, ALateReminderOfAnEndedSessionIsDropped) {
    SignedInAsDemo();
    struct Gated : TReminderServer {
        std::atomic<bool> open{false};
        std::atomic<int> asked{0};
        std::atomic<bool> laterUnread{false};
        int MessageSpaceSeconds() override { return 60; }
        // The first check (demo's) waits at the gate and finds a message; later ones find what
        // laterUnread says.
        bool HasUnreadMessages() override {
            if (++asked > 1) return laterUnread;
            while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return true;
        }
    } gated;
    MainWin w;
    const Opens opens(gated.open);
    TQARNClientFrm& frm = w.Make();
    frm.SetSessionFetcher([](const std::string&, bool, int32_t, int) { return TSessionFetchResult{}; });
    frm.SetReminderServer(&gated);
    frm.Session().FLoginOver = true;
    frm.AdoptSettingsIdentity();
    frm.OnTimer();
    ASSERT_TRUE(RunUntil([&] { return gated.asked == 1; }, 5000));
    TSignInRequestResult alice = RequestSignIn(server->Host(), server->Port(), false, "alice", "alice", HSL_CN);
    ASSERT_TRUE(alice.Ok) << alice.ErrorText;
    ClientConfig().SetUserId(alice.UserId);
    ClientConfig().SetEncryptUserID(alice.Identity);
    frm.AdoptSettingsIdentity();
    gated.open = true;
    ASSERT_TRUE(RunUntil([&] { return !frm.ReminderCheckRunning(); }, 5000));
    RunFor(200);
    EXPECT_EQ(frm.Notice(), nullptr);
    // alice's own check, at a tick past the interval, shows hers.
    gated.laterUnread = true;
    w.svc.NowValue += 61.0 / 86400;
    frm.OnTimer();
    EXPECT_TRUE(RunUntil([&] { return frm.Notice() != nullptr; }, 5000));
    frm.BClose = true;
}

// A document of demo's Projects folder, uploaded with the settings' identity; its key.
int64_t UploadAsSignedIn(const std::string& local) {
    std::string xml;
    MakeRobotClientFromConfig()->GetOwnerFolders(2, xml);
    const size_t at = xml.find("><Path>Projects</Path>");
    if (at == std::string::npos) return 0;
    const int64_t folder = std::stoll(xml.substr(xml.rfind("Id=\"", at) + 4));
    int64_t key = 0;
    MakeRobotClientFromConfig()->UploadFile(2, "", key, MakeLocalTidyFile(local), folder);
    return key;
}

// Windows opened by web commands for demo when alice signs in: the preview of demo's document and
// the latest versions of demo's folder close; the text editor stays (its edits are not lost) and
// goes on with demo's identity, not alice's.
TEST_F(MainWindow, AnotherUsersSignInClosesThePreviewsOfTheEarlierUser) {
    SignedInAsDemo();
    SignedInWin w;
    const std::string local = box.Root() + "/notes.txt";
    ASSERT_TRUE(test::WriteWholeFile(local, "demo's notes\n"));
    const int64_t key = UploadAsSignedIn(local);
    ASSERT_GT(key, 0);
    const std::string demoIdentity = ClientConfig().EncryptUserID();
    auto open = [](const std::string& title) -> TPreviewBaseFrm* {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<TPreviewBaseFrm*>(top); p && p->isVisible() && p->windowTitle() == title.c_str())
                return p;
        return nullptr;
    };
    const std::string k = std::to_string(key);
    ASSERT_TRUE(
        WriteHandOffFile(HandOffFilePath(), TWebCmd{13, "[filekey]" + k + "[/filekey][filename]shown.txt[/filename]"}));
    ASSERT_TRUE(RunUntil([&] { return open("shown.txt") != nullptr; }, 10000));
    ASSERT_TRUE(WriteHandOffFile(HandOffFilePath(),
                                 TWebCmd{15, "[filekey]" + k + "[/filekey][filename]edited.txt[/filename]"}));
    ASSERT_TRUE(RunUntil([&] { return open("edited.txt") != nullptr; }, 10000));
    QPointer<TPreviewBaseFrm> shown = open("shown.txt");
    QPointer<TPreviewBaseFrm> edited = open("edited.txt");
    auto latest = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* l = qobject_cast<TGetNewVerFrm*>(top); l && l->isVisible()) return l;
        return static_cast<TGetNewVerFrm*>(nullptr);
    };
    ASSERT_TRUE(WriteHandOffFile(HandOffFilePath(), TWebCmd{17, "[ownerId]2[/ownerId][folderId]1[/folderId]"}));
    ASSERT_TRUE(RunUntil([&] { return latest() != nullptr; }, 10000));
    QPointer<TGetNewVerFrm> latestFrm = latest();

    TSignInRequestResult alice = RequestSignIn(server->Host(), server->Port(), false, "alice", "alice", HSL_CN);
    ASSERT_TRUE(alice.Ok) << alice.ErrorText;
    ClientConfig().SetUserId(alice.UserId);
    ClientConfig().SetEncryptUserID(alice.Identity);
    ClientConfig().SetUserName(alice.UserName);
    w.frm->AdoptSettingsIdentity();
    EXPECT_TRUE(shown.isNull());
    EXPECT_TRUE(RunUntil([&] { return latestFrm.isNull(); }, 5000));  // demo's folder is not alice's
    ASSERT_FALSE(edited.isNull());
    EXPECT_EQ(edited->FServer.UserId, demoIdentity);
    EXPECT_NE(edited->FServer.UserId, alice.Identity);

    // Signing in again as the same user closes nothing.
    w.frm->AdoptSettingsIdentity();
    EXPECT_FALSE(edited.isNull());
}

}  // namespace
}  // namespace zt
