// Every window test runs with the test's thread marked as the interface thread: a network, socket or
// process wait that a window's code reaches on it (common/wait_guard.h) fails the test, with the
// callers of each wait. The test's own waits (seeding the server, reading what it stored, playing
// another process) do not pass through window code and are not counted.
#include <gtest/gtest.h>

#include "common/wait_guard.h"
#include "interface_waits.h"

namespace {

class TInterfaceWaitCheck : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        zt::TakeInterfaceWaits();
        zt::MarkInterfaceThread(true);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        zt::MarkInterfaceThread(false);
        const auto waits = zt::test::CountedWaits(zt::TakeInterfaceWaits(), true);
        if (!waits.empty())
            ADD_FAILURE() << "windows waited on the interface thread:\n" << zt::InterfaceWaitsText(waits);
    }
};

const bool kInstalled = [] {
    zt::SetInterfaceWaitLogging(-1);  // the failure shows them
    testing::UnitTest::GetInstance()->listeners().Append(new TInterfaceWaitCheck);
    return true;
}();

}  // namespace
