#pragma once

// TDateTime: a double of days since 1899-12-30 00:00 in local time, the time
// of day as the fraction (negative values: the day part counts back, the
// fraction still forward, as the classic runtime has it).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvex {

using TDateTime = double;

inline constexpr double kHoursPerDay = 24.0;
inline constexpr double kMinsPerDay = 1440.0;
inline constexpr double kSecsPerDay = 86400.0;
inline constexpr double kMSecsPerDay = 86400000.0;

// The process-wide date and time formats. They are fixed constants: no thread
// changes them.
inline constexpr char kDateSeparator = '/';
inline constexpr char kTimeSeparator = ':';
inline constexpr std::string_view kShortDateFormat = "dd/mm/yy";
inline constexpr std::string_view kLongDateFormat = "dd/mm/yyyy hh:nn:ss";
inline constexpr std::string_view kShortTimeFormat = "hh:nn";
inline constexpr std::string_view kLongTimeFormat = "hh:nn:ss";

// The local wall clock, to the millisecond.
TDateTime Now();
TDateTime Date();  // today, 00:00
TDateTime Time();  // the time of day only

// Local time conversions.
TDateTime FromSystemClock(std::chrono::system_clock::time_point tp);
// FromSystemClock for the system clock's Now, which every logged line reads:
// localtime_r takes the C library's zone lock on every call, so the local
// fields of the last second converted are kept (for every thread) and a
// reading in that same second takes them again. A change of the process's
// zone (TZ and tzset) shows from the next second converted on.
TDateTime FromSystemClockCached(std::chrono::system_clock::time_point tp);
std::chrono::system_clock::time_point ToSystemClock(TDateTime value);

// Encoding validates its arguments: EConvertError "Invalid argument to date
// encode" / "Invalid argument to time encode" otherwise.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result);

// Decoding rounds to the nearest millisecond (a time just short of midnight
// becomes 00:00 of the next day). A value outside 0001-01-01 .. 9999-12-31,
// or not finite, raises EConvertError.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond);

// The proleptic Gregorian date of a day counted from 1970-01-01 (negative
// days before it). Plain arithmetic: safe inside a signal handler.
void CivilFromUnixDay(int64_t day, int& year, int& month, int& dayOfMonth) noexcept;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
int DayOfWeek(TDateTime value);  // 1 = Sunday .. 7 = Saturday

TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// Calendar steps keep the time of day; a day that the target month lacks
// (31 into a 30-day month, 29 February into a common year) becomes the last
// day of that month. The other steps count whole milliseconds. A result
// outside the calendar raises EConvertError "Invalid argument to date encode".
TDateTime IncYear(TDateTime value, int years = 1);
TDateTime IncMonth(TDateTime value, int months = 1);
TDateTime IncDay(TDateTime value, int days = 1);
TDateTime IncHour(TDateTime value, int64_t hours = 1);
TDateTime IncMinute(TDateTime value, int64_t minutes = 1);
TDateTime IncSecond(TDateTime value, int64_t seconds = 1);
TDateTime IncMilliSecond(TDateTime value, int64_t milliseconds = 1);

// Whole units between two date-times (absolute, truncated).
int64_t DaysBetween(TDateTime a, TDateTime b);
int64_t SecondsBetween(TDateTime a, TDateTime b);
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);

// FormatDateTime tokens: d, dd, m, mm, yy, yyyy, h, hh, n, nn, s, ss, z, zzz,
// "/" and ":" (the process separators), '...' and "..." literals; the
// letters count in either case, any other character is copied. "m" or "mm"
// right after an hour token (h, hh; separators and literals in between do not
// count) means minutes.
std::string FormatDateTime(std::string_view format, TDateTime value);

// The process formats: "dd/mm/yy", "hh:nn:ss", "dd/mm/yy hh:nn:ss" (the
// time part left out when it is midnight).
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);

// Parsers for the process formats: a date "d/m/y" (a year of one or two
// digits lies within 50 years of the current one, from 50 before it to 49
// after it: in 2026 "75" is 2075 and "76" is 1976; longer years as they are;
// "d/m" without a year is in the current year; the current year is the
// installed clock's, see Clock.h), a time "h:n[:s[.zzz]]", a date-time as a date, optionally followed by blanks
// and a time (DateTimeToStr leaves the time out at midnight). Blanks around
// the text are allowed.
// Invalid text raises EConvertError "%s is not a valid date" / "... time" /
// "... date and time", with the text as QuotedText gives it; the Try forms
// answer false instead.
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text);
bool TryStrToDate(std::string_view text, TDateTime& value);
bool TryStrToTime(std::string_view text, TDateTime& value);
bool TryStrToDateTime(std::string_view text, TDateTime& value);

}  // namespace norvex
