// The owner executor without a display and the cancellable wait for the owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/owner_executor.h"

using namespace zt;
using zt::platform::TQueueExecutor;

TEST(OwnerExecutor, RunsPostedWorkInOrderOnThePumpingThread) {
    TQueueExecutor owner;
    std::vector<int> seen;
    std::thread::id ran;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i)
            owner.Post([&, i] {
                seen.push_back(i);
                ran = std::this_thread::get_id();
            });
    });
    poster.join();
    EXPECT_EQ(owner.Pump(0), 3);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ran, std::this_thread::get_id());
    owner.Shutdown();
    owner.Post([&] { seen.push_back(9); });
    EXPECT_EQ(owner.Pump(0), 0);
}

// How a worker's wait for the owner ends: the owner runs the work, the worker is stopped first, or
// the owner's queue shuts down first.
TEST(OwnerExecutor, SendToOwnerEndsByRunStopOrShutdown) {
    enum Ending { Run, Stop, Shutdown };
    for (Ending e : {Run, Stop, Shutdown}) {
        TQueueExecutor owner;
        std::stop_source stop;
        std::atomic<bool> ran{false};
        auto sent = std::async(std::launch::async, [&] {
            return SendToOwner(
                owner, [&] { ran = true; }, stop.get_token());
        });
        EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << e;
        // The sender may post later than the wait above on a busy machine: pump until its work ran.
        for (int i = 0; e == Run && !ran && i < 200; ++i) owner.Pump(100);
        if (e == Stop) stop.request_stop();
        if (e == Shutdown) owner.Shutdown();
        ASSERT_EQ(sent.wait_for(std::chrono::seconds(5)), std::future_status::ready) << e;
        EXPECT_EQ(sent.get(), e == Run) << e;
        owner.Pump(0);  // a stopped send's work is dropped even when pumped later
        EXPECT_EQ(ran.load(), e == Run) << e;
    }
}

// Work that stops its sender and waits for it (a hook that restarts the task it was told about)
// does not deadlock: the stopped sender leaves while the owner still runs the work.
TEST(OwnerExecutor, SenderStoppedByTheWorkItWaitsForLeaves) {
    TQueueExecutor owner;
    std::stop_source stop;
    std::promise<bool> left;
    auto leftSeen = left.get_future().share();
    bool senderLeftFirst = false;
    std::thread sender([&] {
        left.set_value(SendToOwner(
            owner,
            [&] {
                stop.request_stop();
                senderLeftFirst = leftSeen.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            },
            stop.get_token()));
    });
    while (owner.Pump(100) == 0) {
    }
    sender.join();
    EXPECT_TRUE(senderLeftFirst);
    EXPECT_FALSE(leftSeen.get());
}
