// A window test that dies (a crash, an abort) runs no destructors. What it started must end with it
// anyway: a server left running holds the test runner's output pipe, and the runner then waits for
// it until its own time-out instead of reporting the failure at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "gui_client.h"
#include "ztserver_process.h"

namespace {

// Whether fd reaches its end (every writer gone) within ms.
bool ClosedWithin(int fd, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        if (::read(fd, buf, sizeof buf) <= 0) return true;
    }
}

struct DyingCase {
    const char* name;
    bool gui;  // the whole window fixture (display, window manager, server, client), else a server
};

TEST(GuiFixture, ATestThatDiesTakesItsServerAndDisplayAlong) {
    for (const DyingCase c : {DyingCase{"server", false}, DyingCase{"window fixture", true}}) {
        if (c.gui && !zt::test::GuiClient::Missing().empty()) continue;
        // The test runner's view: the test program's output is a pipe.
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const pid_t test = ::fork();
        ASSERT_GE(test, 0);
        if (test == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            if (c.gui) {
                auto* gui = new zt::test::GuiClient();  // never destroyed: the test "crashes"
                if (!gui->Start()) ::_exit(3);
            } else {
                auto* server = new zt::test::ZtServerProcess(true);
                if (!server->Start()) ::_exit(3);
            }
            ::kill(::getpid(), SIGKILL);  // no destructor, no exit handler
        }
        ::close(out[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(test, &status, 0), test);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": the fixture did not start";
        EXPECT_TRUE(ClosedWithin(out[0], 5000)) << c.name << ": a child of the dead test still holds its output";
        ::close(out[0]);
    }
}

}  // namespace
