// The main window skeleton in-process under the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QSystemTrayIcon>

#include <atomic>
#include <thread>

#include "app/ui/main_frm.h"
#include "app/ui/web_actions.h"
#include "common/clientconfig.h"
#include "signin/session.h"
#include "ui_app.h"
#include "xdg_sandbox.h"

// The font configuration library keeps caches for the life of the process; they are not ours.
// (One definition for the whole test_ui binary.)
// The embedded browser keeps its own process-wide state too.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libQt6WebEngineCore.so\n"; }

namespace zt {
namespace {

QApplication& App() { return test::TestApp(); }

class NoServer : public TSignInBackend {
public:
    TSignInReply RequestSignIn(const std::string&, int, bool, const std::string&, const std::string&) override {
        return {};
    }
    void StoreSignIn(const std::string&, int, bool, int32_t, const std::string&, const std::string&,
                     const std::string&) override {}
};

// The strip's pictures: the window's own first focus leaves no mark; focus brought by a key does.
TEST(AppMainFrm, StripPictureMarksOnlyKeyboardFocus) {
    App();
    QWidget strip;
    auto* home = new THoverImage(QStringLiteral("nav_home"), QStringLiteral("Main page"), &strip);
    struct Case {
        Qt::FocusReason reason;
        bool marked;
    };
    for (Case c : {Case{Qt::ActiveWindowFocusReason, false}, Case{Qt::OtherFocusReason, false},
                   Case{Qt::MouseFocusReason, false}, Case{Qt::TabFocusReason, true},
                   Case{Qt::BacktabFocusReason, true}, Case{Qt::ShortcutFocusReason, true}}) {
        QFocusEvent in(QEvent::FocusIn, c.reason);
        QCoreApplication::sendEvent(home, &in);
        EXPECT_EQ(home->FocusMarked(), c.marked) << c.reason;
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(home, &out);
        EXPECT_FALSE(home->FocusMarked()) << c.reason;
    }
}

TEST(AppMainFrm, HidesToTrayAndRestoresOnTheWakeMessages) {
    test::XdgSandbox box;
    App();
    RecreateClientConfig();
    TQtWebActions actions;
    NoServer backend;
    {
        TQARNClientFrm frm(actions, backend);
        frm.SetTrayAvailableForTest(true);
        frm.Session().FLoginOver = true;  // the start-up sign-in is the sign-in tests' part
        frm.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(frm.isVisible());
        EXPECT_FALSE(frm.IsSignedIn());

        // A right click on the tray icon: the tray shows its own menu; the window adds no second one.
        auto* tray = frm.findChild<QSystemTrayIcon*>();
        ASSERT_NE(tray, nullptr);
        EXPECT_EQ(tray->contextMenu(), frm.TrayMenu());
        emit tray->activated(QSystemTrayIcon::Context);
        QCoreApplication::processEvents();
        EXPECT_FALSE(frm.TrayMenu()->isVisible());
        frm.TrayMenu()->hide();

        frm.HandleMessage(WM_SYSCOMMAND_MSG, SC_MINIMIZE_CMD, 0);
        EXPECT_FALSE(frm.isVisible());
        frm.HandleMessage(UM_TRAY, 0, kTrayLeftButtonDown);
        EXPECT_TRUE(frm.isVisible());

        frm.close();  // closing hides; the program keeps running
        EXPECT_FALSE(frm.isVisible());
        frm.Sink().Post(UM_BRINGTOFRONT, 0, 0);
        QCoreApplication::processEvents();
        EXPECT_TRUE(frm.isVisible());

        // Reminders postponed by one day.
        frm.PostponeReminders(2);
        EXPECT_GT(ClientConfig().LastTimeOfViewMsg(), NowDateTime() + 0.9);

        frm.BClose = true;
        frm.close();
    }
    RecreateClientConfig();
}

TEST(AppMainFrm, QtSinkSendFromAWorkerBlocksUntilHandled) {
    App();
    std::atomic<int> handledOn{0};
    std::thread::id uiThread = std::this_thread::get_id();
    TQtMessageSink sink([&](uint32_t m, intptr_t w, intptr_t) -> intptr_t {
        handledOn = std::this_thread::get_id() == uiThread ? 1 : 2;
        return static_cast<intptr_t>(m) + w;
    });
    EXPECT_EQ(sink.Send(5, 1, 0), 6);  // on the UI thread: direct
    std::atomic<intptr_t> result{-1};
    std::thread worker([&] { result = sink.Send(1000, 24, 0); });
    while (result.load() == -1) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(result.load(), 1024);
    EXPECT_EQ(handledOn.load(), 1);

    std::vector<uint32_t> order;
    TQtMessageSink queued([&](uint32_t m, intptr_t, intptr_t) -> intptr_t {
        order.push_back(m);
        return 0;
    });
    std::thread poster([&] {
        queued.Post(1, 0, 0);
        queued.Post(2, 0, 0);
    });
    poster.join();
    EXPECT_TRUE(order.empty());  // posts wait for the event loop
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2}));
}

}  // namespace
}  // namespace zt
