// The trust question's wait for the server ends when its job stops: a sign-in cancelled while the
// server accepts the connection but never answers TLS is not held until the connect timeout.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include "loopback_listen.h"
#include "signin/server_trust.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

TEST(ServerTrust, StopEndsTheWaitForASilentServer) {
    int port = 0;
    const int listening = test::ListenOnLoopback(4, port);  // connections wait in the backlog, unanswered
    ASSERT_GE(listening, 0);
    std::stop_source stop;
    std::atomic<bool> asked{false};
    const auto t0 = std::chrono::steady_clock::now();
    auto offer = std::async(std::launch::async, [&] {
        return OfferServerTrust(
            "127.0.0.1", port,
            [&](const TServerTrustQuestion&) {
                asked = true;
                return true;
            },
            stop.get_token());
    });
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
    ASSERT_EQ(offer.wait_for(5s), std::future_status::ready) << "the stop did not end the wait";
    EXPECT_FALSE(offer.get());
    EXPECT_FALSE(asked);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // the connect timeout is 10 s
    ::close(listening);
}

}  // namespace
}  // namespace zt
