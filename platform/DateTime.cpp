#include "platform/DateTime.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>

#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace norvex {

namespace {

constexpr int64_t kMSecsPerDayInt = 86'400'000;
// Day numbers of 0001-01-01 and 9999-12-31, the range the calendar covers.
constexpr int64_t kMinDay = -693'593;
constexpr int64_t kMaxDay = 2'958'465;
// 1970-01-01 as a day number.
constexpr int64_t kUnixEpochDay = 25'569;

[[noreturn]] void ThrowDateEncode() { throw EConvertError("Invalid argument to date encode"); }
[[noreturn]] void ThrowTimeEncode() { throw EConvertError("Invalid argument to time encode"); }
[[noreturn]] void ThrowInvalidValue(double value) {
  throw EConvertError(fmt::format("'{:g}' is not a valid date and time", value));
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// A value as its calendar day and the millisecond of that day, rounded to the
// nearest millisecond. Rounding happens on the whole value, so a time just
// short of midnight becomes 00:00 of the next day instead of second 60.
// Negative values keep the classic reading: the day counts back, the fraction
// forward.
struct Split {
  int64_t day;
  int64_t ms;
};

Split SplitValue(TDateTime value) {
  if (!std::isfinite(value) || value <= static_cast<double>(kMinDay - 1) ||
      value >= static_cast<double>(kMaxDay + 1)) {
    ThrowInvalidValue(value);
  }
  const double whole = std::trunc(value);
  Split s{static_cast<int64_t>(whole), std::llround(std::fabs(value - whole) * kMSecsPerDay)};
  if (s.ms >= kMSecsPerDayInt) {
    s.ms -= kMSecsPerDayInt;
    ++s.day;
  }
  if (s.day < kMinDay || s.day > kMaxDay) ThrowInvalidValue(value);
  return s;
}

TDateTime Compose(int64_t day, int64_t ms) {
  const double fraction = static_cast<double>(ms) / kMSecsPerDay;
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

// Milliseconds on a straight time line (negative values made monotonic), so
// steps and spans across the day-zero oddity come out right.
int64_t Linear(TDateTime value) {
  const Split s = SplitValue(value);
  return s.day * kMSecsPerDayInt + s.ms;
}

TDateTime FromLinear(int64_t linear) {
  int64_t day = linear / kMSecsPerDayInt;
  int64_t ms = linear % kMSecsPerDayInt;
  if (ms < 0) {
    ms += kMSecsPerDayInt;
    --day;
  }
  if (day < kMinDay || day > kMaxDay) ThrowDateEncode();
  return Compose(day, ms);
}

TDateTime AddMilliseconds(TDateTime value, int64_t count, int64_t unit) {
  int64_t delta = 0;
  int64_t result = 0;
  if (__builtin_mul_overflow(count, unit, &delta) || __builtin_add_overflow(Linear(value), delta, &result)) {
    ThrowDateEncode();
  }
  return FromLinear(result);
}

int64_t DayNumber(int year, int month, int day) { return DaysFromCivil(year, month, day) + kUnixEpochDay; }

bool ValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool ValidTime(int hour, int minute, int second, int millisecond) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && millisecond >= 0 &&
         millisecond < 1000;
}

int64_t TimeMs(int hour, int minute, int second, int millisecond) {
  return ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
}

}  // namespace

void CivilFromUnixDay(int64_t z, int& year, int& month, int& day) noexcept {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

namespace {

// A time point as its whole Unix second and the millisecond within it.
void SplitUnixMs(std::chrono::system_clock::time_point tp, int64_t& secs, int64_t& ms) {
  using namespace std::chrono;
  const int64_t totalMs = duration_cast<milliseconds>(tp.time_since_epoch()).count();
  secs = totalMs / 1000;
  ms = totalMs % 1000;
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
}

// The local calendar of one Unix second, as localtime_r gives it.
tm LocalFields(int64_t secs) {
  const time_t t = static_cast<time_t>(secs);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) throw EConvertError("Invalid argument to date encode");
  return local;
}

TDateTime EncodeLocal(const tm& local, int64_t ms) {
  // A leap second reads as the last second of its minute.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, second,
                        static_cast<int>(ms));
}

// The second kept by FromSystemClockCached, in one word: the Unix second in
// the high bits, its local offset (local calendar seconds minus Unix
// seconds) plus kOffsetBias in the low kOffsetBits. 0 is no second kept: a
// kept offset is above -kOffsetBias, so its low bits are never all zero.
constexpr int kOffsetBits = 20;
constexpr int64_t kOffsetBias = int64_t{1} << (kOffsetBits - 1);
constexpr uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;
constexpr int64_t kKeptSecondsLimit = int64_t{1} << (63 - kOffsetBits);
std::atomic<uint64_t> keptSecond{0};

}  // namespace

TDateTime FromSystemClock(std::chrono::system_clock::time_point tp) {
  int64_t secs, ms;
  SplitUnixMs(tp, secs, ms);
  return EncodeLocal(LocalFields(secs), ms);
}

TDateTime FromSystemClockCached(std::chrono::system_clock::time_point tp) {
  int64_t secs, ms;
  SplitUnixMs(tp, secs, ms);
  const uint64_t kept = keptSecond.load(std::memory_order_relaxed);
  if (kept != 0 && (static_cast<int64_t>(kept) >> kOffsetBits) == secs) {
    // The same fields localtime_r gave for this second.
    const int64_t localSecs = secs + static_cast<int64_t>(kept & kOffsetMask) - kOffsetBias;
    int64_t day = localSecs / 86400;
    int64_t secOfDay = localSecs % 86400;
    if (secOfDay < 0) {
      secOfDay += 86400;
      --day;
    }
    int year, month, dayOfMonth;
    CivilFromUnixDay(day, year, month, dayOfMonth);
    return EncodeDateTime(year, month, dayOfMonth, static_cast<int>(secOfDay / 3600),
                          static_cast<int>(secOfDay / 60 % 60), static_cast<int>(secOfDay % 60),
                          static_cast<int>(ms));
  }
  const tm local = LocalFields(secs);
  const TDateTime value = EncodeLocal(local, ms);
  // A leap second is converted each time: its fields have no calendar second of their own.
  if (local.tm_sec <= 59 && secs > -kKeptSecondsLimit && secs < kKeptSecondsLimit) {
    const int64_t localSecs = DaysFromCivil(int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
                              local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const int64_t offset = localSecs - secs;
    if (offset > -kOffsetBias && offset < kOffsetBias)
      keptSecond.store((static_cast<uint64_t>(secs) << kOffsetBits) | static_cast<uint64_t>(offset + kOffsetBias),
                       std::memory_order_relaxed);
  }
  return value;
}

std::chrono::system_clock::time_point ToSystemClock(TDateTime value) {
  int year, month, day, hour, minute, second, ms;
  DecodeDateTime(value, year, month, day, hour, minute, second, ms);
  tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  local.tm_wday = -1;  // stays -1 only when mktime fails (-1 is also a valid result)
  const time_t t = mktime(&local);
  if (t == static_cast<time_t>(-1) && local.tm_wday == -1) ThrowInvalidValue(value);
  return std::chrono::system_clock::time_point(std::chrono::seconds(t)) + std::chrono::milliseconds(ms);
}

TDateTime Now() { return GetClock().Now(); }

TDateTime Date() { return DateOf(Now()); }

TDateTime Time() { return TimeOf(Now()); }

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (!ValidDate(year, month, day)) return false;
  result = static_cast<double>(DayNumber(year, month, day));
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) {
  if (!ValidTime(hour, minute, second, millisecond)) return false;
  result = static_cast<double>(TimeMs(hour, minute, second, millisecond)) / kMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result)) ThrowDateEncode();
  return result;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime result;
  if (!TryEncodeTime(hour, minute, second, millisecond, result)) ThrowTimeEncode();
  return result;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  if (!ValidDate(year, month, day)) ThrowDateEncode();
  if (!ValidTime(hour, minute, second, millisecond)) ThrowTimeEncode();
  return Compose(DayNumber(year, month, day), TimeMs(hour, minute, second, millisecond));
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  CivilFromUnixDay(SplitValue(value).day - kUnixEpochDay, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  const int64_t ms = SplitValue(value).ms;
  millisecond = static_cast<int>(ms % 1000);
  second = static_cast<int>(ms / 1000 % 60);
  minute = static_cast<int>(ms / 60000 % 60);
  hour = static_cast<int>(ms / 3600000);
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, millisecond);
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int DayOfWeek(TDateTime value) {
  // Day 0 (1899-12-30) was a Saturday.
  const int64_t day = SplitValue(value).day;
  return static_cast<int>(((day % 7) + 7 + 6) % 7) + 1;
}

TDateTime DateOf(TDateTime value) { return Compose(SplitValue(value).day, 0); }

TDateTime TimeOf(TDateTime value) { return Compose(0, SplitValue(value).ms); }

TDateTime IncMonth(TDateTime value, int months) {
  const Split s = SplitValue(value);
  int year, month, day;
  CivilFromUnixDay(s.day - kUnixEpochDay, year, month, day);
  const int64_t total = static_cast<int64_t>(year) * 12 + (month - 1) + months;
  const int64_t newYear = total >= 0 ? total / 12 : (total - 11) / 12;
  const int newMonth = static_cast<int>(total - newYear * 12) + 1;
  if (newYear < 1 || newYear > 9999) ThrowDateEncode();
  const int newDay = std::min(day, DaysInMonth(static_cast<int>(newYear), newMonth));
  return Compose(DayNumber(static_cast<int>(newYear), newMonth, newDay), s.ms);
}

TDateTime IncYear(TDateTime value, int years) {
  // Twelve months per year; beyond this no date is in range anyway.
  if (years > 10000 || years < -10000) ThrowDateEncode();
  return IncMonth(value, years * 12);
}

TDateTime IncDay(TDateTime value, int days) { return AddMilliseconds(value, days, kMSecsPerDayInt); }
TDateTime IncHour(TDateTime value, int64_t hours) { return AddMilliseconds(value, hours, 3'600'000); }
TDateTime IncMinute(TDateTime value, int64_t minutes) { return AddMilliseconds(value, minutes, 60'000); }
TDateTime IncSecond(TDateTime value, int64_t seconds) { return AddMilliseconds(value, seconds, 1000); }
TDateTime IncMilliSecond(TDateTime value, int64_t milliseconds) { return AddMilliseconds(value, milliseconds, 1); }

int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
  const int64_t d = Linear(a) - Linear(b);
  return d < 0 ? -d : d;
}

int64_t SecondsBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 1000; }

int64_t DaysBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / kMSecsPerDayInt; }

// --- Formatting ------------------------------------------------------------

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void AppendNumber(std::string& out, int64_t value, int digits) {
  out += fmt::format("{:0{}}", value, digits);
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value) {
  int year, month, day, hour, minute, second, ms;
  DecodeDateTime(value, year, month, day, hour, minute, second, ms);

  std::string out;
  out.reserve(format.size() + 8);
  // The last date or time token; literals and separators leave it as it is,
  // so "hh:mm" still sees the hour in front of "mm".
  char lastToken = 0;
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      const size_t end = format.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? format.size() : end;
      out.append(format.substr(i + 1, stop - i - 1));
      i = stop == format.size() ? stop : stop + 1;
      continue;
    }
    const char token = UpperAscii(c);
    if (token != 'D' && token != 'M' && token != 'Y' && token != 'H' && token != 'N' && token != 'S' &&
        token != 'Z') {
      if (c == '/') {
        out += kDateSeparator;
      } else if (c == ':') {
        out += kTimeSeparator;
      } else {
        out += c;
      }
      ++i;
      continue;
    }
    // A run of one letter; years and milliseconds take up to four resp.
    // three letters per token, the other fields up to two.
    size_t run = 1;
    const size_t maxRun = token == 'Y' ? 4 : token == 'Z' ? 3 : 2;
    while (run < maxRun && i + run < format.size() && UpperAscii(format[i + run]) == token) ++run;
    i += run;
    switch (token) {
      case 'D':
        AppendNumber(out, day, static_cast<int>(run));
        break;
      case 'M':
        if (lastToken == 'H') {
          AppendNumber(out, minute, static_cast<int>(run));
        } else {
          AppendNumber(out, month, static_cast<int>(run));
        }
        break;
      case 'Y':
        if (run <= 2) {
          AppendNumber(out, year % 100, 2);
        } else {
          AppendNumber(out, year, 4);
        }
        break;
      case 'H':
        AppendNumber(out, hour, static_cast<int>(run));
        break;
      case 'N':
        AppendNumber(out, minute, static_cast<int>(run));
        break;
      case 'S':
        AppendNumber(out, second, static_cast<int>(run));
        break;
      case 'Z':
        AppendNumber(out, ms, run == 3 ? 3 : 1);
        break;
    }
    lastToken = token;
  }
  return out;
}

std::string DateToStr(TDateTime value) { return FormatDateTime(kShortDateFormat, value); }

std::string TimeToStr(TDateTime value) { return FormatDateTime(kLongTimeFormat, value); }

std::string DateTimeToStr(TDateTime value) {
  std::string text = DateToStr(value);
  if (SplitValue(value).ms != 0) {
    text += ' ';
    text += TimeToStr(value);
  }
  return text;
}

// --- Parsing ---------------------------------------------------------------

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool AtEnd() const { return pos_ == text_.size(); }
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }
  // Between minDigits and maxDigits decimal digits; more digits fail.
  bool Number(int minDigits, int maxDigits, int& value, int& digits) {
    value = 0;
    digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (digits == maxDigits) return false;
      value = value * 10 + (text_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    return digits >= minDigits;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

int CurrentYear() {
  int year, month, day;
  DecodeDate(Now(), year, month, day);
  return year;
}

// A year of one or two digits in the century window around the current
// year: from 50 years before it to 49 years after it.
int WindowedYear(int twoDigits) {
  const int base = CurrentYear() - 50;
  int year = twoDigits + base / 100 * 100;
  if (year < base) year += 100;
  return year;
}

// "d/m[/y]": one or two digits for day and month, up to four for the year;
// a year of one or two digits is windowed, no year is the current one.
bool ScanDate(Scanner& s, int64_t& dayNumber) {
  int day, month, year, digits;
  if (!s.Number(1, 2, day, digits) || !s.Take(kDateSeparator)) return false;
  if (!s.Number(1, 2, month, digits)) return false;
  if (s.Take(kDateSeparator)) {
    if (!s.Number(1, 4, year, digits)) return false;
    if (digits <= 2) year = WindowedYear(year);
  } else {
    year = CurrentYear();
  }
  if (!ValidDate(year, month, day)) return false;
  dayNumber = DayNumber(year, month, day);
  return true;
}

// "h:n[:s[.zzz]]".
bool ScanTime(Scanner& s, int64_t& ms) {
  int hour, minute, second = 0, millisecond = 0, digits;
  if (!s.Number(1, 2, hour, digits) || !s.Take(kTimeSeparator) || !s.Number(1, 2, minute, digits)) return false;
  if (s.Take(kTimeSeparator)) {
    if (!s.Number(1, 2, second, digits)) return false;
    if (s.Take('.') && !s.Number(3, 3, millisecond, digits)) return false;
  }
  if (!ValidTime(hour, minute, second, millisecond)) return false;
  ms = TimeMs(hour, minute, second, millisecond);
  return true;
}

// The whole text read by `scan`, with blanks allowed around it.
template <class Scan>
bool ScanWhole(std::string_view text, Scan&& scan) {
  Scanner s(text);
  s.SkipBlanks();
  if (!scan(s)) return false;
  s.SkipBlanks();
  return s.AtEnd();
}

}  // namespace

bool TryStrToDate(std::string_view text, TDateTime& value) {
  int64_t day;
  if (!ScanWhole(text, [&](Scanner& s) { return ScanDate(s, day); })) return false;
  value = Compose(day, 0);
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value) {
  int64_t ms;
  if (!ScanWhole(text, [&](Scanner& s) { return ScanTime(s, ms); })) return false;
  value = Compose(0, ms);
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value) {
  int64_t day, ms = 0;
  // A date, then optionally blanks and a time.
  const auto scan = [&](Scanner& s) {
    if (!ScanDate(s, day)) return false;
    if (!s.Peek(' ')) return true;
    s.SkipBlanks();
    return s.AtEnd() || ScanTime(s, ms);
  };
  if (!ScanWhole(text, scan)) return false;
  value = Compose(day, ms);
  return true;
}

TDateTime StrToDate(std::string_view text) {
  TDateTime value;
  if (!TryStrToDate(text, value)) throw EConvertError(QuotedText(text) + " is not a valid date");
  return value;
}

TDateTime StrToTime(std::string_view text) {
  TDateTime value;
  if (!TryStrToTime(text, value)) throw EConvertError(QuotedText(text) + " is not a valid time");
  return value;
}

TDateTime StrToDateTime(std::string_view text) {
  TDateTime value;
  if (!TryStrToDateTime(text, value)) throw EConvertError(QuotedText(text) + " is not a valid date and time");
  return value;
}

}  // namespace norvex
