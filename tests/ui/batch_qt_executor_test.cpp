// The batch centre on the Qt owner executor: events arrive as queued calls on the UI thread, and a
// stop issued there while a worker ends its run does not wait for the worker.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QObject>

#include <cstdio>
#include <thread>

#include "../batch/stop_while_ending.h"
#include "temp_env.h"
#include "ui_app.h"
#include "uikit/ui/qt_executor.h"

namespace zt {
namespace {

// The binary's one application object (the window tests make the same one).
QCoreApplication& CoreApp() { return test::TestApp(); }

TEST(BatchQtExecutor, PostedWorkRunsOnTheContextThread) {
    CoreApp();
    QObject context;
    TQtOwnerExecutor owner(&context);
    std::thread::id ran;
    std::thread poster([&] { owner.Post([&] { ran = std::this_thread::get_id(); }); });
    poster.join();
    EXPECT_EQ(ran, std::thread::id());
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, std::this_thread::get_id());
}

TEST(BatchQtExecutor, StopWhileEndingARunReturnsAtOnce) {
    CoreApp();
    for (const auto& c : test::kStopCases) {
        test::TempHome home;
        QObject context;
        TQtOwnerExecutor owner(&context);
        const int64_t ms = test::StopWhileEnding(
            c, owner, [] { QCoreApplication::processEvents(); }, home.dir().file("run"));
        EXPECT_LT(ms, test::kStopAtOnceMs) << c.name;
        std::printf("[ figure ] Qt, %s: %lld ms\n", c.name, static_cast<long long>(ms));
    }
}

}  // namespace
}  // namespace zt
