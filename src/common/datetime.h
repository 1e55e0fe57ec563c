// Date-times: days since 1899-12-30 with the time of day as fraction, in local time. Texts are
// "YYYY-MM-DD HH:MM:SS"; ticks (the protocol's and the file index's time stamps) are
// date-time x 10^9.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zt {

using TDateTime = double;

// Calendar fields of a date-time.
struct TDateTimeParts {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int MilliSecond = 0;
};

// Date-time of the given fields; false (and out untouched) when a field is out of range
// (year 1..9999, a real day of the month, hour 0..23, minute and second 0..59, ms 0..999).
bool TryEncodeDateTime(const TDateTimeParts& parts, TDateTime& out);
// Same; throws std::invalid_argument on a field out of range.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int milliSecond = 0);
// Fields of a date-time, rounded to the millisecond. Before 1899-12-30 the fraction still counts
// forward from midnight (-1.25 is 1899-12-29 06:00).
TDateTimeParts DecodeDateTime(TDateTime value);

// "YYYY-MM-DD HH:MM:SS".
std::string DateTimeToText(TDateTime value);
// Parses "yyyy-mm-dd" optionally followed by blanks and "hh:mm" or "hh:mm:ss" (a fraction of
// seconds after "." is accepted); surrounding blanks are ignored; no time part means midnight.
// Throws std::runtime_error("Wrong date format" + text) when the text is not of that form.
TDateTime TextToDateTime(std::string_view text);
TDateTime TextToDateTimeDef(std::string_view text, TDateTime def);

// value x 10^9 rounded to the nearest integer, halves to even. Values beyond the 64-bit range
// saturate; NaN gives 0.
int64_t DateTimeToTicks(TDateTime value);
TDateTime TicksToDateTime(int64_t ticks);

// The current local time, to the millisecond.
TDateTime NowDateTime();

// Conversions between Unix time (UTC seconds) and local date-times.
TDateTime UnixToDateTime(time_t seconds);
TDateTime UnixToDateTime(double seconds);
// Local date-time to Unix seconds (whole seconds, truncated toward the past).
time_t DateTimeToUnix(TDateTime value);
// Local date-time to Unix seconds with the fraction kept.
double DateTimeToUnixSeconds(TDateTime value);

}  // namespace zt
