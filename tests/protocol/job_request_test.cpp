// A request that cannot be broken off, waited for only until the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "protocol/job_request.h"

namespace zt {
namespace {

TEST(JobRequest, TheAnswerOrTheFailureOfTheRequestComesBack) {
    std::stop_source stop;
    EXPECT_EQ(RequestUntilStopped<int>(stop.get_token(), [] { return 42; }), 42);
    EXPECT_THROW(RequestUntilStopped<int>(stop.get_token(), []() -> int { throw std::runtime_error("refused"); }),
                 std::runtime_error);
    // Stopped before: no answer is waited for, but the request is still made (a print record).
    stop.request_stop();
    auto asked = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(RequestUntilStopped<int>(stop.get_token(), [asked] { return *asked = true, 1; }), std::nullopt);
    for (int i = 0; i < 5000 && !*asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(*asked);
}

// A request that would wait long: the stop ends the wait while the request still runs, and the
// request, which holds copies only, ends on its own later.
TEST(JobRequest, TheStopEndsTheWaitWhileTheRequestStillRuns) {
    struct Gate {
        std::atomic<bool> open{false};
        std::atomic<bool> started{false};
        std::atomic<bool> ended{false};
    };
    auto gate = std::make_shared<Gate>();
    std::stop_source stop;
    std::thread stopper([&] {
        while (!gate->started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop.request_stop();
    });
    auto answer = RequestUntilStopped<int>(stop.get_token(), [gate] {
        gate->started = true;
        while (!gate->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate->ended = true;
        return 7;
    });
    stopper.join();
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_FALSE(gate->ended);  // the wait did not last until the request's end
    gate->open = true;
    for (int i = 0; i < 5000 && !gate->ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(gate->ended);
}

}  // namespace
}  // namespace zt
