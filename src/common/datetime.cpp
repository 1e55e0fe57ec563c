/*
 * Converts between TDateTime and calendar fields, text, Unix seconds and integer ticks. A
 * TDateTime is a double whose whole part counts days from 1899-12-30 and whose fraction is the
 * time of day. Fields become a day number through DaysFromCivil shifted by kUnixEpochDays, and
 * CivilFromDays goes back. TryEncodeDateTime is the single validating step, used by both
 * EncodeDateTime and the text parser. Text is read as "YYYY-MM-DD" with an optional time and
 * written as "YYYY-MM-DD HH:MM:SS" without milliseconds. The Unix conversions go through the C
 * library's local time, so they depend on the process time zone.
 */
#include "common/datetime.h"

#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace zt {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Days from 1970-01-01 to 1899-12-30 is -25569.
constexpr int64_t kUnixEpochDays = 25569;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, and TryEncodeDateTime checks the month before calling.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February are counted as the end of the previous year, so the leap day falls
    // last.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

[[noreturn]] void WrongFormat(std::string_view text) {
    throw std::runtime_error("Wrong date format" + std::string(text));
}

// Reads 1..maxDigits decimal digits at text[i].
bool ReadNumber(std::string_view text, size_t& i, size_t maxDigits, int& out) {
    size_t n = 0;
    int v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < maxDigits) {
        v = v * 10 + (text[i] - '0');
        ++i;
        ++n;
    }
    if (n == 0) return false;
    // Refuses the number when more digits follow, so a five-digit year fails instead of being read
    // as its first four digits.
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') return false;  // too many digits
    out = v;
    return true;
}

bool ParseDateTime(std::string_view text, TDateTime& out) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
    const std::string_view t = text.substr(b, e - b);
    size_t i = 0;
    TDateTimeParts p;
    if (!ReadNumber(t, i, 4, p.Year)) return false;
    if (i >= t.size() || t[i] != '-') return false;
    ++i;
    if (!ReadNumber(t, i, 2, p.Month)) return false;
    if (i >= t.size() || t[i] != '-') return false;
    ++i;
    if (!ReadNumber(t, i, 2, p.Day)) return false;
    p.Hour = p.Minute = p.Second = p.MilliSecond = 0;
    if (i < t.size()) {
        if (t[i] != ' ' && t[i] != 'T') return false;
        while (i < t.size() && (t[i] == ' ' || t[i] == 'T')) ++i;
        if (!ReadNumber(t, i, 2, p.Hour)) return false;
        if (i >= t.size() || t[i] != ':') return false;
        ++i;
        if (!ReadNumber(t, i, 2, p.Minute)) return false;
        if (i < t.size() && t[i] == ':') {
            ++i;
            if (!ReadNumber(t, i, 2, p.Second)) return false;
            if (i < t.size() && t[i] == '.') {
                ++i;
                int ms = 0;
                size_t start = i;
                if (!ReadNumber(t, i, 3, ms)) return false;
                // The fraction is scaled by its digit count: ".5" gives 500, ".05" gives 50 and
                // ".123" gives 123. A fourth digit makes ReadNumber fail.
                for (size_t k = i - start; k < 3; ++k) ms *= 10;
                p.MilliSecond = ms;
            }
        }
        // Any suffix after the time, such as a zone letter, makes the whole parse fail.
        if (i != t.size()) return false;
    }
    return TryEncodeDateTime(p, out);
}

}  // namespace

bool TryEncodeDateTime(const TDateTimeParts& p, TDateTime& out) {
    if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12) return false;
    if (p.Day < 1 || p.Day > DaysInMonth(p.Year, p.Month)) return false;
    if (p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59 ||
        p.MilliSecond < 0 || p.MilliSecond > 999) {
        return false;
    }
    const int64_t days =
        DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) + kUnixEpochDays;
    // The time of day as a fraction of a day: 06:00 is 21600000 / 86400000 = 0.25.
    const double frac = static_cast<double>(((p.Hour * 60 + p.Minute) * 60 + p.Second) * 1000 + p.MilliSecond) /
                        static_cast<double>(kMsPerDay);
    // Before the epoch the time of day is stored as a positive fraction below the day number.
    out = days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int milliSecond) {
    TDateTime out = 0;
    if (!TryEncodeDateTime({year, month, day, hour, minute, second, milliSecond}, out)) {
        throw std::invalid_argument("Invalid date-time fields");
    }
    return out;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    TDateTimeParts p;
    // NaN, infinity or a magnitude beyond 3e6 days returns the default parts.
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return p;  // far outside years 1..9999
    int64_t days = static_cast<int64_t>(std::trunc(value));
    // The fraction is taken as an absolute value, matching the encoding where the time is
    // subtracted for negative day numbers.
    int64_t ms = std::llround(std::fabs(value - static_cast<double>(days)) * kMsPerDay);
    // A fraction of 0.9999999999 rounds to 86400000 ms, so the result moves to 00:00:00.000 of the
    // next day.
    if (ms >= kMsPerDay) {  // rounding reached the next midnight
        ms -= kMsPerDay;
        days += value >= 0 ? 1 : -1;
    }
    CivilFromDays(days - kUnixEpochDays, p.Year, p.Month, p.Day);
    p.MilliSecond = static_cast<int>(ms % 1000);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Hour = static_cast<int>(ms / 3600000);
    return p;
}

std::string DateTimeToText(TDateTime value) {
    const TDateTimeParts p = DecodeDateTime(value);
    char buf[48];
    // Milliseconds are dropped, not rounded: 10:00:00.999 prints as 10:00:00.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
    return buf;
}

TDateTime TextToDateTime(std::string_view text) {
    TDateTime out = 0;
    if (!ParseDateTime(text, out)) WrongFormat(text);
    return out;
}

TDateTime TextToDateTimeDef(std::string_view text, TDateTime def) {
    TDateTime out = 0;
    return ParseDateTime(text, out) ? out : def;
}

int64_t DateTimeToTicks(TDateTime value) {
    if (std::isnan(value)) return 0;
    // Ticks are the value times 1e9, capped at the int64 limits, so 1.5 gives 1500000000.
    const double scaled = value * 1e9;
    if (scaled >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (scaled <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    // nearbyint rounds halves to even in the default rounding mode.
    const int saved = std::fegetround();
    // The caller's rounding mode is switched only when needed and restored afterwards.
    if (saved != FE_TONEAREST) std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(scaled);
    if (saved != FE_TONEAREST) std::fesetround(saved);
    return static_cast<int64_t>(r);
}

TDateTime TicksToDateTime(int64_t ticks) { return static_cast<double>(ticks) / 1e9; }

TDateTime UnixToDateTime(time_t seconds) {
    struct tm lt {};
    if (localtime_r(&seconds, &lt) == nullptr) return 0;
    TDateTime out = 0;
    TryEncodeDateTime(
        {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec > 59 ? 59 : lt.tm_sec, 0}, out);
    return out;
}

TDateTime UnixToDateTime(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    const double whole = std::floor(seconds);
    const TDateTime base = UnixToDateTime(static_cast<time_t>(whole));
    // floor keeps the added part non-negative: -0.5 seconds becomes second -1 plus 0.5 of a
    // second, expressed as a fraction of a day.
    return base + (seconds - whole) / 86400.0;
}

double DateTimeToUnixSeconds(TDateTime value) {
    const TDateTimeParts p = DecodeDateTime(value);
    struct tm lt {};
    lt.tm_year = p.Year - 1900;
    lt.tm_mon = p.Month - 1;
    lt.tm_mday = p.Day;
    lt.tm_hour = p.Hour;
    lt.tm_min = p.Minute;
    lt.tm_sec = p.Second;
    // -1 lets mktime decide on daylight saving. Milliseconds are added afterwards because struct
    // tm has no field for them.
    lt.tm_isdst = -1;
    const time_t t = mktime(&lt);
    return static_cast<double>(t) + p.MilliSecond / 1000.0;
}

// floor moves negative fractional seconds to the earlier whole second.
time_t DateTimeToUnix(TDateTime value) { return static_cast<time_t>(std::floor(DateTimeToUnixSeconds(value))); }

TDateTime NowDateTime() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // The clock is read at millisecond resolution and then converted to local time.
    return UnixToDateTime(static_cast<double>(ms) / 1000.0);
}

}  // namespace zt
