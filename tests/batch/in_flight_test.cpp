#include "batch/in_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace zt {
namespace {

// A link that carries at most `capacity` files per round trip of 40 ms: with n files in flight,
// min(n, capacity) files finish every round trip. Runs the controller over `rounds` round trips from
// now and returns the limits it chose, one per round trip.
struct TLink {
    int capacity;
    uint64_t now = 1000;
    std::vector<int> Run(TInFlightControl& c, int rounds) {
        std::vector<int> limits;
        for (int r = 0; r < rounds; ++r) {
            const int files = std::min(c.Limit(), capacity);
            for (int i = 0; i < files; ++i) c.FileDone(now + static_cast<uint64_t>(40 * (i + 1) / files));
            now += 40;
            limits.push_back(c.Limit());
        }
        return limits;
    }
};

TEST(InFlight, GrowsWhileTheRateGrowsAndSettlesWhereItStops) {
    struct TCase {
        int start, max, capacity, settled;
    } cases[] = {
        {8, 32, 1000, 32},  // a wide link: up to the cap
        {8, 32, 12, 16},    // 16 gained on 8, 32 gained nothing on 16: back to 16
        {8, 32, 8, 8},      // nothing gained on the start
        {1, 32, 1000, 32},  // from one file at a time
        {8, 4, 1000, 4},    // the start never exceeds the cap
    };
    for (const auto& k : cases) {
        TInFlightControl c(k.start, k.max);
        TLink link{k.capacity};
        auto limits = link.Run(c, 40);
        // Mostly at the settled limit (a probe for more now and then).
        std::map<int, int> seen;
        for (size_t i = 20; i < limits.size(); ++i) ++seen[limits[i]];
        auto most = std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.second < b.second; });
        EXPECT_EQ(most->first, k.settled) << k.start << " " << k.max << " " << k.capacity;
        EXPECT_LE(*std::max_element(limits.begin(), limits.end()), std::max(1, k.max));
    }
}

TEST(InFlight, TriesToGrowAgainAfterSteadyRounds) {
    TInFlightControl c(8, 32);
    TLink link{12};
    link.Run(c, 12);
    ASSERT_EQ(c.Limit(), 16);
    link.capacity = 1000;  // the link (or the server) allows more now
    link.Run(c, 40 * TInFlightControl::kSteadyRounds);
    EXPECT_EQ(c.Limit(), 32);
}

TEST(InFlight, StrainHalvesOncePerEventAndHoldsGrowthBack) {
    TInFlightControl c(8, 32);
    TLink link{1000};
    link.Run(c, 20);
    ASSERT_EQ(c.Limit(), 32);
    // Several files fail together (one reset or overload): one cut.
    for (int i = 0; i < 5; ++i) c.Strain(link.now + static_cast<uint64_t>(i));
    EXPECT_EQ(c.Limit(), 16);
    c.Strain(link.now + TInFlightControl::kCutGapMs);
    EXPECT_EQ(c.Limit(), 8);
    link.now += TInFlightControl::kCutGapMs;
    // No growth for a while even though the link would carry more.
    link.Run(c, 5);
    EXPECT_EQ(c.Limit(), 8);
    // Down to one file at a time, never below.
    for (int i = 0; i < 10; ++i) c.Strain(link.now + TInFlightControl::kCutGapMs * static_cast<uint64_t>(i + 1));
    EXPECT_EQ(c.Limit(), 1);
    // Later it grows again.
    link.now += TInFlightControl::kCutGapMs * 11;
    link.Run(c, 40 * TInFlightControl::kSteadyRounds);
    EXPECT_EQ(c.Limit(), 32);
}

// Files finishing at rate(limit) per second, each having taken took(limit) ms, for ms milliseconds.
struct TFeed {
    uint64_t now = 1000;
    // The limit most often in force over the second half of the run (a probe for more now and then).
    template <class Rate, class Took>
    int Run(TInFlightControl& c, uint64_t ms, Rate rate, Took took) {
        double t = static_cast<double>(now);
        const double end = t + static_cast<double>(ms);
        std::map<int, int> seen;
        while (t < end) {
            t += 1000.0 / rate(c.Limit());
            c.FileDone(static_cast<uint64_t>(t), took(c.Limit()));
            if (t > end - static_cast<double>(ms) / 2) ++seen[c.Limit()];
        }
        now = static_cast<uint64_t>(end);
        return std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    }
};

TEST(InFlight, TheTimeFilesTakeDecidesWhereTheRateSaysNothing) {
    struct TCase {
        const char* what;
        int capacity;    // files in flight the link carries before they queue
        bool rateGrows;  // the rate follows the files in flight up to the capacity
        bool timed;      // the files tell how long they took
        int settled;
    } cases[] = {
        // The rate stays where it is (measured in waves, it misses its tenth), but no file waits longer:
        // nothing queues, so more files in flight are tried up to the cap.
        {"flat rate, flat time", 1000, false, true, 32},
        {"flat rate, untimed", 1000, false, false, 8},
        // Beyond the capacity files take longer and the rate no longer grows: back to the capacity.
        {"knee at 16", 16, true, true, 16},
        {"knee at 16, flat rate", 16, false, true, 16},
    };
    for (const auto& k : cases) {
        TInFlightControl c(8, 32);
        TFeed feed;
        auto rate = [&](int n) { return k.rateGrows ? std::min(n, k.capacity) * 25.0 : 200.0; };
        auto took = [&](int n) -> uint64_t {
            return k.timed ? static_cast<uint64_t>(40.0 * std::max(1.0, static_cast<double>(n) / k.capacity)) : 0;
        };
        EXPECT_EQ(feed.Run(c, 3000, rate, took), k.settled) << k.what;
    }
}

TEST(InFlight, StrainCodes) {
    for (int code : {2, 101, 61}) EXPECT_TRUE(IsStrainCode(code)) << code;
    for (int code : {0, 3, 5, 6, 7, 10, 11, 12, 13, 127}) EXPECT_FALSE(IsStrainCode(code)) << code;
}

}  // namespace
}  // namespace zt
