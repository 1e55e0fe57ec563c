/*
 * Tests TDateTime, a day count from 1899-12-30 whose fraction is the time of day. It covers
 * encoding and decoding, the "yyyy-mm-dd hh:mm:ss" text form, and strict parsing that either
 * throws or returns a fallback. It also covers conversion to integer ticks of 1e-9 day and
 * conversion to and from Unix time in the local zone.
 */
#include "common/datetime.h"

#include <gtest/gtest.h>
#include <time.h>

#include <stdexcept>

#include "temp_env.h"

namespace zt {
namespace {

TEST(DateTime, EncodeDecodeAndText) {
    EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    // 1900-01-01 is day 2, and noon adds 0.5, so 2024-02-29 12:00 is 45351.5.
    EXPECT_EQ(EncodeDateTime(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDateTime(2024, 2, 29, 12), 45351.5);
    EXPECT_EQ(DateTimeToText(EncodeDateTime(2024, 2, 29, 13, 5, 9)), "2024-02-29 13:05:09");
    // For -1.25 the day is -1, that is 1899-12-29, and the fraction is taken as .25 of a day,
    // 06:00.
    EXPECT_EQ(DateTimeToText(-1.25), "1899-12-29 06:00:00");
    // Rounded to the millisecond: a hair before midnight is the next day.
    EXPECT_EQ(DateTimeToText(EncodeDateTime(2023, 12, 31) + 0.99999999999), "2024-01-01 00:00:00");
    // An impossible date throws instead of rolling over.
    EXPECT_THROW(EncodeDateTime(2023, 2, 29), std::invalid_argument);
    const TDateTimeParts p = DecodeDateTime(EncodeDateTime(2001, 7, 8, 9, 10, 11, 123));
    EXPECT_EQ((std::vector<int>{p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.MilliSecond}),
              (std::vector<int>{2001, 7, 8, 9, 10, 11, 123}));
}

TEST(DateTime, TextToDateTime) {
    struct Case {
        const char* text;
        bool ok;
        TDateTime expected;
    };
    const Case cases[] = {
        {"2024-03-05 07:08:09", true, EncodeDateTime(2024, 3, 5, 7, 8, 9)},
        {"2024-03-05", true, EncodeDateTime(2024, 3, 5)},
        {" 2024-3-5 7:08 ", true, EncodeDateTime(2024, 3, 5, 7, 8)},
        {"2024-03-05 07:08:09.5", true, EncodeDateTime(2024, 3, 5, 7, 8, 9, 500)},
        {"2024/03/05", false, 0},
        {"2024-02-30", false, 0},
        {"2024-03-05 24:00:00", false, 0},
        {"2024-03-05 07:08:09 x", false, 0},
        {"12024-03-05", false, 0},
        {"05-03-2024", false, 0},
        {"", false, 0},
        {"abc", false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToDateTimeDef(c.text, -7), c.ok ? c.expected : -7) << c.text;
        if (!c.ok) {
            try {
                TextToDateTime(c.text);
                ADD_FAILURE() << "no error for " << c.text;
            } catch (const std::runtime_error& e) {
                // The message is "Wrong date format" directly followed by the offending text.
                EXPECT_EQ(std::string(e.what()), std::string("Wrong date format") + c.text);
            }
        }
    }
    const TDateTime t = EncodeDateTime(1999, 12, 31, 23, 59, 58);
    EXPECT_EQ(TextToDateTime(DateTimeToText(t)), t);
}

TEST(DateTime, TicksRoundHalfToEven) {
    struct Case {
        TDateTime value;
        int64_t ticks;
    };
    const Case cases[] = {
        {0.5e-9, 0},
        {1.5e-9, 2},
        {2.5e-9, 2},
        {-2.5e-9, -2},
        {1.0000000025, 1000000002},
        {45351.5, 45351500000000},
        {1e300, INT64_MAX},
        {-1e300, INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(DateTimeToTicks(c.value), c.ticks) << c.value;
    EXPECT_EQ(TicksToDateTime(45351500000000), 45351.5);
}

TEST(DateTime, UnixConversionsUseLocalTime) {
    // The POSIX zone CST-8 is eight hours ahead of UTC; tzset makes the C library pick it up.
    test::ScopedEnv tz("TZ", std::string("CST-8"));
    tzset();
    // The Unix epoch is day 25569, and local time adds 8 hours.
    EXPECT_EQ(UnixToDateTime(static_cast<time_t>(0)), 25569.0 + 8.0 / 24.0);
    const TDateTime t = EncodeDateTime(2020, 6, 1, 12, 30, 15);
    // 12:30:15 local is eight hours earlier in UTC.
    EXPECT_EQ(DateTimeToUnix(t), 1590985815);  // 04:30:15 UTC
    EXPECT_NEAR(UnixToDateTime(1590985815.5), t + 0.5 / 86400, 1e-9);
    const TDateTime now = NowDateTime();
    EXPECT_LE(std::abs(DateTimeToUnix(now) - time(nullptr)), 2);
    unsetenv("TZ");
}

}  // namespace
}  // namespace zt
