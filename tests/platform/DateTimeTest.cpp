/*
 * Tests date and time arithmetic on day numbers: encoding, decoding, formatting, parsing, stepping
 * and conversion to and from the system clock. Tables of cases drive most of the tests.
 * Broken-down fields go through Encode to a day number, and results come back through Decode and
 * Show as fixed-width text, so many checks lean on encoder and decoder together; the first test
 * ties both to literal numbers. Parsing depends on the current year, which comes from a clock
 * installed for the test, and the system clock tests depend on the process's time zone, which must
 * be set before converting and put back afterwards.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Win1252.h"
#include "support/ExceptionText.h"

using namespace norvex;
using namespace norvex::literals;

namespace {

// The tables fill this by position, so the field order is part of their meaning. It checks nothing
// itself, and the tests also use it to carry impossible values such as month 13 or hour -1.
struct Parts {
  int year, month, day, hour, minute, second, ms;
};

// Gives one comparable text for a whole set of fields, so a mismatch shows the full date and time.
// The widths are minimums: year 99 prints as 0099, while 10000 or -1 still print as they are.
std::string Show(const Parts& p) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour,
                p.minute, p.second, p.ms);
  return buffer;
}

// The seven fields are handed over as output arguments in the order of Parts. An EConvertError
// passes through to the caller, which the out-of-range test relies on.
Parts Decode(TDateTime value) {
  Parts p{};
  DecodeDateTime(value, p.year, p.month, p.day, p.hour, p.minute, p.second, p.ms);
  return p;
}

TDateTime Encode(const Parts& p) { return EncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second, p.ms); }

auto ConvertMessage = [](auto&& action) { return test::MessageOf<EConvertError>(action); };

// Two-digit years and dates without a year are read against the current
// year, so the parse tests run on a clock of their own: 15/06/2026 12:00.
class DateTimeParse : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order of declaration, so the clock must stand before the
  // ScopedClock that refers to it; swapped, the installation would outlive its clock.
  ManualClock clock_{46188.5};
  ScopedClock installed_{clock_};
};

}  // namespace

TEST(DateTimeEncode, KnownValuesAndTheirDecoding) {
  struct Case {
    Parts parts;
    double value;
  };
  // The whole part counts days from 1899-12-30 and the size of the fraction is the time of day,
  // below zero too. So 1899-12-28 18:00 is day -2 with three quarters, written -2.75; ordinary
  // addition of -2 and 0.75 would give -1.25, which is 06:00 on the 29th.
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{1970, 1, 1, 0, 0, 0, 0}, 25569.0},
      {{2000, 1, 1, 0, 0, 0, 0}, 36526.0},
      {{2000, 2, 29, 0, 0, 0, 0}, 36585.0},
      {{2024, 2, 29, 12, 0, 0, 0}, 45351.5},
      {{2024, 2, 29, 6, 0, 0, 0}, 45351.25},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // the day counts back, the time forward
      {{1899, 12, 28, 18, 0, 0, 0}, -2.75},
      {{1, 1, 1, 0, 0, 0, 0}, -693593.0},
      {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.parts));
    EXPECT_DOUBLE_EQ(Encode(c.parts), c.value);
    // Decodes the literal and not the encoder's result, so an error shared by both directions
    // can't cancel itself out.
    EXPECT_EQ(Show(Decode(c.value)), Show(c.parts));
  }
  EXPECT_DOUBLE_EQ(EncodeTime(18, 0, 0, 0), 0.75);
  EXPECT_DOUBLE_EQ(EncodeTime(0, 0, 0, 1), 1.0 / kMSecsPerDay);
}

TEST(DateTimeEncode, InvalidArgumentsRaise) {
  struct Case {
    Parts parts;
    const char* message;
  };
  // The cases copy these two pointers, and the checks below compare them by address to learn which
  // half is wrong. A new case must use the variables, since an equal literal written in place need
  // not have the same address.
  const char* const date = "Invalid argument to date encode";
  const char* const time = "Invalid argument to time encode";
  // Just one half of each case is wrong, the other being a valid date or midnight. That lets the
  // loop demand that one of the two Try functions succeeds while the other refuses.
  const Case cases[] = {
      {{0, 1, 1, 0, 0, 0, 0}, date},          {{10000, 1, 1, 0, 0, 0, 0}, date},
      {{2023, 0, 1, 0, 0, 0, 0}, date},       {{2023, 13, 1, 0, 0, 0, 0}, date},
      {{2023, 1, 0, 0, 0, 0, 0}, date},       {{2023, 4, 31, 0, 0, 0, 0}, date},
      {{2023, 2, 29, 0, 0, 0, 0}, date},      {{1900, 2, 29, 0, 0, 0, 0}, date},
      {{2024, 1, 1, 24, 0, 0, 0}, time},      {{2024, 1, 1, -1, 0, 0, 0}, time},
      {{2024, 1, 1, 0, 60, 0, 0}, time},      {{2024, 1, 1, 0, 0, 60, 0}, time},
      {{2024, 1, 1, 0, 0, 0, 1000}, time},    {{2024, 1, 1, 0, 0, 0, -1}, time},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.parts));
    EXPECT_EQ(ConvertMessage([&] { Encode(c.parts); }), c.message);
    TDateTime unused = 0;
    const bool dateOk = TryEncodeDate(c.parts.year, c.parts.month, c.parts.day, unused);
    const bool timeOk = TryEncodeTime(c.parts.hour, c.parts.minute, c.parts.second, c.parts.ms, unused);
    EXPECT_EQ(dateOk, c.message == time);
    EXPECT_EQ(timeOk, c.message == date);
  }
}

TEST(DateTimeDecode, RoundsToTheMillisecond) {
  const double feb29 = 45351.0;  // 2024-02-29
  struct Case {
    double value;
    const char* expected;
  };
  // One millisecond is about 1.16e-8 of a day. A fraction of 0.99999999 lies at 86399999.136 ms
  // and rounds to .999, while 0.999999999 lies at 86399999.91 ms and becomes 86400000, a full day
  // that has to carry into the date. The case 1e-10 below 10:00 would read 09:59:59.999 if the
  // decoder truncated.
  const Case cases[] = {
      {feb29 + 0.99999999, "2024-02-29 23:59:59.999"},   // 0.86 ms short of midnight
      {feb29 + 0.999999999, "2024-03-01 00:00:00.000"},  // rounds into the next day, never second 60
      {feb29 + EncodeTime(10, 0, 0, 0) - 1e-10, "2024-02-29 10:00:00.000"},
      {feb29 + EncodeTime(10, 0, 0, 0) + 0.4 / kMSecsPerDay, "2024-02-29 10:00:00.000"},
      {feb29 + EncodeTime(10, 0, 0, 0) + 0.6 / kMSecsPerDay, "2024-02-29 10:00:00.001"},
      {-0.5, "1899-12-30 12:00:00.000"},
      {-1.9999999999, "1899-12-30 00:00:00.000"},  // 24:00 of 29 December
      {2958465.9999999, "9999-12-31 23:59:59.991"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Show(Decode(c.value)), c.expected);
  }
}

TEST(DateTimeDecode, ValuesOutsideTheCalendarRaise) {
  // NaN fails every ordered comparison, so a check that only asks for "too small" or "too large"
  // would let it pass. The integers lie one day beyond each end of the calendar. The last value is
  // nearer to 2958466 than to any smaller double, so it already is the day after 9999-12-31.
  const double values[] = {NAN, INFINITY, -INFINITY, 2958466.0, -693594.0, 1e300, 2958465.9999999999};
  for (double v : values) {
    SCOPED_TRACE(v);
    EXPECT_THROW(Decode(v), EConvertError);
    EXPECT_THROW(FormatDateTime("dd", v), EConvertError);
  }
}

TEST(DateTimeCalendar, LeapYearsMonthLengthsAndWeekDays) {
  struct Leap {
    int year;
    bool leap;
  };
  // Century years are leap years only when divisible by 400, which separates 1900 and 2100 from
  // 2000 and 2400.
  for (const Leap& c : {Leap{1900, false}, Leap{2000, true}, Leap{2023, false}, Leap{2024, true},
                        Leap{2100, false}, Leap{2400, true}}) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(IsLeapYear(c.year), c.leap);
    EXPECT_EQ(DaysInMonth(c.year, 2), c.leap ? 29 : 28);
  }
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);

  struct Week {
    Parts date;
    int dayOfWeek;
  };
  // Days run from 1 for Sunday to 7 for Saturday. 1899-12-24 23:00 is about -6.958 and belongs to
  // day -6, a Sunday; rounding down to -7 would answer Saturday, so the day has to be cut toward
  // zero.
  for (const Week& c : {Week{{1899, 12, 30, 0, 0, 0, 0}, 7}, Week{{1899, 12, 24, 23, 0, 0, 0}, 1},
                        Week{{2024, 2, 29, 12, 0, 0, 0}, 5}, Week{{2024, 3, 3, 0, 0, 0, 0}, 1}}) {
    SCOPED_TRACE(Show(c.date));
    EXPECT_EQ(DayOfWeek(Encode(c.date)), c.dayOfWeek);
  }

  const TDateTime v = Encode({2024, 2, 29, 13, 45, 10, 250});
  EXPECT_DOUBLE_EQ(DateOf(v), 45351.0);
  // A bare time sits on day zero, which is why it decodes with the date 1899-12-30.
  EXPECT_EQ(Show(Decode(TimeOf(v))), "1899-12-30 13:45:10.250");
  // DateOf follows the rounding of the decoder.
  EXPECT_DOUBLE_EQ(DateOf(45351.999999999), 45352.0);
}

TEST(DateTimeCalendar, CivilFromUnixDay) {
  struct Case {
    int64_t day;
    int year, month, dayOfMonth;
  };
  // This count starts at 1970-01-01, which is 25569 in the day numbers used elsewhere. The limits
  // agree after that shift: 2958465 - 25569 = 2932896 and -693593 - 25569 = -719162.
  const Case cases[] = {
      {0, 1970, 1, 1},      {-1, 1969, 12, 31},     {11016, 2000, 2, 29}, {11017, 2000, 3, 1},
      {20801, 2026, 12, 14}, {-25569, 1899, 12, 30}, {-719162, 1, 1, 1},   {2932896, 9999, 12, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    int year = 0, month = 0, dayOfMonth = 0;
    CivilFromUnixDay(c.day, year, month, dayOfMonth);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(dayOfMonth, c.dayOfMonth);
  }
}

TEST(DateTimeSteps, IncMonthAndIncYearClampTheDay) {
  struct Case {
    Parts from;
    int months;  // IncMonth
    // A zero in months is what selects IncYear, so a step of zero months can't be expressed in
    // this table.
    int years;   // IncYear, applied when months is 0
    const char* expected;
  };
  // The day shrinks to the length of the target month and the time stays. The step from 1899-12-29
  // 06:00 crosses day zero: adding 31 days to the raw -1.25 would give 29.75, which is 18:00 on 28
  // January, instead of 30.25.
  const Case cases[] = {
      {{2024, 1, 31, 0, 0, 0, 0}, 1, 0, "2024-02-29 00:00:00.000"},
      {{2023, 1, 31, 0, 0, 0, 0}, 1, 0, "2023-02-28 00:00:00.000"},
      {{2024, 3, 31, 0, 0, 0, 0}, -1, 0, "2024-02-29 00:00:00.000"},
      {{2024, 5, 31, 0, 0, 0, 0}, 1, 0, "2024-06-30 00:00:00.000"},
      {{2024, 12, 15, 0, 0, 0, 0}, 1, 0, "2025-01-15 00:00:00.000"},
      {{2024, 1, 15, 0, 0, 0, 0}, -13, 0, "2022-12-15 00:00:00.000"},
      {{2024, 1, 31, 13, 45, 10, 250}, 1, 0, "2024-02-29 13:45:10.250"},
      {{1899, 12, 29, 6, 0, 0, 0}, 1, 0, "1900-01-29 06:00:00.000"},
      {{2024, 2, 29, 8, 0, 0, 0}, 0, 1, "2025-02-28 08:00:00.000"},
      {{2024, 2, 29, 8, 0, 0, 0}, 0, 4, "2028-02-29 08:00:00.000"},
      {{2024, 2, 29, 8, 0, 0, 0}, 0, -1, "2023-02-28 08:00:00.000"},
      {{2023, 3, 10, 8, 0, 0, 0}, 0, -2, "2021-03-10 08:00:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.from));
    const TDateTime v = Encode(c.from);
    EXPECT_EQ(Show(Decode(c.months != 0 ? IncMonth(v, c.months) : IncYear(v, c.years))), c.expected);
  }
  EXPECT_THROW(IncYear(EncodeDate(9999, 6, 1), 1), EConvertError);
  EXPECT_THROW(IncMonth(EncodeDate(1, 1, 1), -1), EConvertError);
  // The resulting year still fits a 32-bit int, but the same step counted in months would not, so
  // the range has to be refused before such a product can overflow.
  EXPECT_THROW(IncYear(EncodeDate(2000, 1, 1), 2'000'000'000), EConvertError);
}

TEST(DateTimeSteps, SmallStepsAndSpansCountMilliseconds) {
  const TDateTime lastSecond = Encode({2024, 12, 31, 23, 59, 59, 0});
  const TDateTime lateOn29th = Encode({1899, 12, 29, 23, 0, 0, 0});  // a negative value
  struct Case {
    TDateTime result;
    const char* expected;
  };
  // Steps have to work on a continuous count of time, not on the raw number. 1899-12-29 23:00 is
  // about -1.9583; adding 1/24 directly gives -1.9167, which reads as 22:00, an hour backwards.
  const Case cases[] = {
      {IncSecond(lastSecond), "2025-01-01 00:00:00.000"},
      {IncMilliSecond(lastSecond, 999), "2024-12-31 23:59:59.999"},
      {IncMinute(lastSecond, -60), "2024-12-31 22:59:59.000"},
      {IncDay(lastSecond, 60), "2025-03-01 23:59:59.000"},
      {IncHour(lateOn29th), "1899-12-30 00:00:00.000"},
      {IncHour(lateOn29th, -23), "1899-12-29 00:00:00.000"},
      {IncDay(Encode({1899, 12, 30, 6, 0, 0, 0}), -1), "1899-12-29 06:00:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Show(Decode(c.result)), c.expected);
  }
  EXPECT_THROW(IncDay(EncodeDate(9999, 12, 31)), EConvertError);
  // This many hours can't be expressed in milliseconds within 64 bits; the step must raise instead
  // of wrapping round to a plausible date.
  EXPECT_THROW(IncHour(0, INT64_MAX), EConvertError);

  // Subtracting the raw numbers would give 1.25 days, or 30 hours, where 18 have passed. The later
  // moment may come first or second, and the result stays positive.
  EXPECT_EQ(SecondsBetween(0.0, -1.25), 18 * 3600);  // 29 Dec 06:00 to 30 Dec 00:00
  // Only full units count: 1999 ms is one second, and the 28 days and 23 hours in the last check
  // below are 28 days.
  EXPECT_EQ(SecondsBetween(lastSecond, IncMilliSecond(lastSecond, -1999)), 1);
  EXPECT_EQ(MilliSecondsBetween(EncodeTime(10, 0, 0, 0), EncodeTime(10, 0, 1, 250)), 1250);
  EXPECT_EQ(DaysBetween(EncodeDate(2024, 3, 1), EncodeDate(2024, 2, 1)), 29);
  EXPECT_EQ(DaysBetween(Encode({2024, 3, 1, 11, 0, 0, 0}), Encode({2024, 2, 1, 12, 0, 0, 0})), 28);
}

TEST(DateTimeFormat, Tokens) {
  // Month, day, hour, minute, second and millisecond all differ, so a token that picks the wrong
  // field shows in the text. The single digits also separate the padded tokens from the short
  // ones.
  const TDateTime v = Encode({2024, 3, 5, 7, 8, 9, 45});
  struct Case {
    std::string format;
    std::string expected;
  };
  // The meaning of m depends on the field before it. In "hh'h'mm" the quoted text doesn't break
  // the link to the hour, so mm gives the minutes, 08; in "mm/dd hh" no hour comes before it, so
  // it gives the month, 03.
  const Case cases[] = {
      {"d", "5"},
      {"dd", "05"},
      {"m", "3"},
      {"mm", "03"},
      {"yy", "24"},
      {"yyyy", "2024"},
      {"h", "7"},
      {"hh", "07"},
      {"n", "8"},
      {"nn", "08"},
      {"s", "9"},
      {"ss", "09"},
      {"z", "45"},
      {"zzz", "045"},
      {"hh:mm", "07:08"},  // minutes after an hour
      {"h:m", "7:8"},
      {"hh'h'mm", "07h08"},
      {"hh:nn:ss mm", "07:08:09 03"},  // after seconds it is the month again
      {"mm/dd hh", "03/05 07"},
      {"yymmdd", "240305"},
      {"yyyy-mm-dd hh:nn:ss", "2024-03-05 07:08:09"},
      {"dd.mm.yyyy hh:nn:ss.zzz", "05.03.2024 07:08:09.045"},
      {"dd.mm hh:nn:ss", "05.03 07:08:09"},
      {"DD/MM/YYYY HH:NN", "05/03/2024 07:08"},
      {std::string("\"Conectado desde \"dd.mm.yy\" às \"hh:nn:ss"_ansi), std::string("Conectado desde 05.03.24 às 07:08:09"_ansi)},
      {"'dd mm' dd", "dd mm 05"},
      {"\"it's\" d", "it's 5"},
      {"[d] 'open", "[5] open"},  // an open quote runs to the end
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatDateTime(c.format, v), c.expected);
  }
}

TEST(DateTimeFormat, ProcessFormats) {
  struct Case {
    TDateTime value;
    const char* date;
    const char* time;
    const char* dateTime;
  };
  // The time is left out only at midnight to the millisecond. At 400 ms past, it appears although
  // it prints as 00:00:00. The last value is less than 0.01 ms short of midnight and is rounded
  // first, so both the date and the choice to omit the time follow the next day.
  const Case cases[] = {
      {Encode({2024, 3, 5, 7, 8, 9, 45}), "05/03/24", "07:08:09", "05/03/24 07:08:09"},
      {EncodeDate(2024, 3, 5), "05/03/24", "00:00:00", "05/03/24"},  // midnight: no time
      {Encode({1999, 12, 31, 0, 0, 0, 400}), "31/12/99", "00:00:00", "31/12/99 00:00:00"},
      {EncodeDate(2024, 3, 5) + 0.9999999999, "06/03/24", "00:00:00", "06/03/24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dateTime);
    EXPECT_EQ(DateToStr(c.value), c.date);
    EXPECT_EQ(TimeToStr(c.value), c.time);
    EXPECT_EQ(DateTimeToStr(c.value), c.dateTime);
  }
  // The long date format carries the time as well and writes the year with four digits.
  EXPECT_EQ(FormatDateTime(kLongDateFormat, Encode({2024, 3, 5, 7, 8, 9, 45})), "05/03/2024 07:08:09");
  EXPECT_EQ(FormatDateTime(kShortTimeFormat, Encode({2024, 3, 5, 7, 8, 9, 45})), "07:08");
}

TEST_F(DateTimeParse, ValidTexts) {
  enum Kind { kDate, kTime, kDateTime };
  struct Case {
    Kind kind;
    const char* text;
    const char* expected;
  };
  // With the clock in 2026, two-digit years fall between 1976 and 2075, so 49 and 50 both land in
  // this century. A year written as 0099 is taken literally.
  const Case cases[] = {
      {kDate, "05/03/24", "2024-03-05 00:00:00.000"},
      {kDate, "5/3/2024", "2024-03-05 00:00:00.000"},
      {kDate, "29/02/2000", "2000-02-29 00:00:00.000"},
      {kDate, "31/12/49", "2049-12-31 00:00:00.000"},
      {kDate, "01/01/50", "2050-01-01 00:00:00.000"},
      {kDate, "14/12", "2026-12-14 00:00:00.000"},  // no year: the current one
      {kDate, " 1/2 ", "2026-02-01 00:00:00.000"},
      {kDate, "01/01/0099", "0099-01-01 00:00:00.000"},
      {kDate, " 05/03/24 ", "2024-03-05 00:00:00.000"},
      {kTime, "07:08", "1899-12-30 07:08:00.000"},
      {kTime, "7:8:9", "1899-12-30 07:08:09.000"},
      {kTime, "00:05:00", "1899-12-30 00:05:00.000"},
      {kTime, "23:59:59.999", "1899-12-30 23:59:59.999"},
      {kTime, " 12:00:00 ", "1899-12-30 12:00:00.000"},
      {kDateTime, "05/03/2024 07:08:09", "2024-03-05 07:08:09.000"},
      {kDateTime, "05/03/24", "2024-03-05 00:00:00.000"},
      {kDateTime, "05/03/24  7:08", "2024-03-05 07:08:00.000"},
      {kDateTime, "05/03/1899 07:08:09.123", "1899-03-05 07:08:09.123"},
      {kDateTime, "14/12 10:00", "2026-12-14 10:00:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A marker that no case expects as its result, so a parser that reports success without
    // storing a value is noticed.
    TDateTime value = -1;
    const bool ok = c.kind == kDate   ? TryStrToDate(c.text, value)
                    : c.kind == kTime ? TryStrToTime(c.text, value)
                                      : TryStrToDateTime(c.text, value);
    // Stops the test here, because after a refusal there is no value to decode and the raising
    // variant below would throw.
    ASSERT_TRUE(ok);
    EXPECT_EQ(Show(Decode(value)), c.expected);
    const TDateTime thrown = c.kind == kDate   ? StrToDate(c.text)
                             : c.kind == kTime ? StrToTime(c.text)
                                               : StrToDateTime(c.text);
    EXPECT_EQ(thrown, value);
  }
  // A date before day zero counts back, its time forward.
  EXPECT_DOUBLE_EQ(StrToDateTime("29/12/1899 06:00"), -1.25);
}

TEST_F(DateTimeParse, InvalidTextsRaiseOrAnswerFalse) {
  enum Kind { kDate, kTime, kDateTime };
  struct Case {
    Kind kind;
    const char* text;
  };
  // Among the rules covered: day and month take at most two digits, a year at most four, and a
  // time needs its minutes. Milliseconds written with three digits are accepted in the valid
  // texts, but one or four are refused here. A date and time may lack the time but not the date.
  const Case cases[] = {
      {kDate, ""},
      {kDate, "32/01/2024"},
      {kDate, "29/02/2023"},
      {kDate, "01/13/2024"},
      {kDate, "00/01/2024"},
      {kDate, "01-01-2024"},
      {kDate, "1/1/"},
      {kDate, "1/"},
      {kDate, "29/02"},  // 2026 has none
      {kDate, "01/01/2024x"},
      {kDate, "001/01/2024"},
      {kDate, "01/01/12345"},
      {kDate, "01/01/0000"},
      {kDate, "01/01/2024 10:00"},
      {kTime, ""},
      {kTime, "12"},
      {kTime, "24:00"},
      {kTime, "12:60"},
      {kTime, "12:00:60"},
      {kTime, "-1:00"},
      {kTime, "12h00"},
      {kTime, "12:00 x"},
      {kTime, "12:00:00.5"},
      {kTime, "12:00:00.1234"},
      {kTime, "True"},
      {kDateTime, "05/03/2024 25:00:00"},
      {kDateTime, "05/03/2024x07:08"},
      {kDateTime, "07:08:09"},
      {kDateTime, "05/03/2024 07:08 x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TDateTime value = 42.0;
    const bool ok = c.kind == kDate   ? TryStrToDate(c.text, value)
                    : c.kind == kTime ? TryStrToTime(c.text, value)
                                      : TryStrToDateTime(c.text, value);
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, 42.0);  // untouched
    const std::string what = c.kind == kDate ? "date" : c.kind == kTime ? "time" : "date and time";
    // An empty optional never equals a string, so a conversion that raises nothing fails the
    // comparison below too.
    const std::optional<std::string> message = ConvertMessage([&] {
      if (c.kind == kDate) StrToDate(c.text);
      if (c.kind == kTime) StrToTime(c.text);
      if (c.kind == kDateTime) StrToDateTime(c.text);
    });
    EXPECT_EQ(message, "'" + std::string(c.text) + "' is not a valid " + what);
  }
}

TEST_F(DateTimeParse, FormattedTextsReadBack) {
  // The short formats drop milliseconds and the century, so only whole seconds and years from 1976
  // to 2075 can survive the round trip under the 2026 clock. The years 1976 and 2075 are the two
  // edges of that span.
  const TDateTime values[] = {
      Encode({2024, 2, 29, 23, 59, 59, 0}),
      Encode({2031, 7, 1, 0, 0, 1, 0}),
      EncodeDate(2075, 12, 31),
      Encode({1976, 1, 1, 12, 30, 0, 0}),
  };
  for (TDateTime v : values) {
    SCOPED_TRACE(Show(Decode(v)));
    EXPECT_EQ(StrToDateTime(DateTimeToStr(v)), v);
    EXPECT_EQ(StrToDateTime(FormatDateTime(kLongDateFormat, v)), v);
    EXPECT_EQ(StrToDate(DateToStr(v)), DateOf(v));
    // Compared exactly, not within a tolerance. Subtracting the day from the sum would leave that
    // sum's rounding in the low bits, so TimeOf and the parser have to arrive at the same double
    // for the same time.
    EXPECT_EQ(StrToTime(TimeToStr(v)), TimeOf(v));
    EXPECT_EQ(StrToTime(FormatDateTime("hh:nn:ss.zzz", v)), TimeOf(v));
  }
}

// A year of one or two digits lies within 50 years of the current one:
// from 50 years before it to 49 after.
TEST(DateTimeParseYears, TwoDigitYearsSlideWithTheCurrentYear) {
  struct Case {
    int currentYear;
    const char* text;
    int year;
  };
  // For 2080 the span is 2030 to 2129, so 30 stays in 2030 while 29 moves on to 2129. The sliding
  // applies to one or two digits only: 076 has three and means the year 76.
  const Case cases[] = {
      {2026, "1/1/75", 2075}, {2026, "1/1/76", 1976}, {2026, "1/1/00", 2000}, {2026, "1/1/99", 1999},
      {2026, "1/1/5", 2005},  {2026, "1/1/26", 2026}, {2080, "1/1/30", 2030}, {2080, "1/1/29", 2129},
      {1990, "1/1/39", 2039}, {1990, "1/1/40", 1940}, {2026, "1/1/076", 76},  {2026, "1/1/1975", 1975},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.currentYear) + " " + c.text);
    // The last minute of the year is the hardest moment for reading the current year. If 2026 were
    // taken for 2027, the span would start at 1977 and "1/1/76" would become 2076.
    ManualClock clock(EncodeDateTime(c.currentYear, 12, 31, 23, 59, 0, 0));
    ScopedClock installed(clock);
    int year = 0, month = 0, day = 0;
    DecodeDate(StrToDate(c.text), year, month, day);
    EXPECT_EQ(year, c.year);
    DecodeDate(StrToDateTime(std::string(c.text) + " 10:00"), year, month, day);
    EXPECT_EQ(year, c.year);
  }
}

namespace {

// Runs the conversions under a fixed time zone and puts the process's zone
// back afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // Copies the text before setenv runs, since the pointer from getenv may no longer be valid
    // once the variable changes.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ value; the destructor does the same after restoring
    // it. The zone belongs to the whole process, so guards must be released in reverse order of
    // creation.
    tzset();
  }
  ~ZoneGuard() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set, in which case the destructor removes the variable instead of giving
  // it a value.
  std::optional<std::string> saved_;
};

}  // namespace

// The system clock's Now keeps the local fields of the last second it
// converted; whatever it kept, it gives what the plain conversion gives: in
// the same second, in the next, across both summer-time changes of a zone
// and before 1970.
TEST(DateTimeClock, CachedConversionGivesThePlainOne) {
  using namespace std::chrono;
  // The rule is spelled out in POSIX form, so the changeover dates don't depend on an installed
  // zone database.
  ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const int64_t primavera = 1'711'846'800'000;  // 2024-03-31 01:00:00 UTC: 02:00 CET becomes 03:00 CEST
  const int64_t outono = 1'729'990'800'000;     // 2024-10-27 01:00:00 UTC: 03:00 CEST becomes 02:00 CET
  // The points mix repeats within one second, such as the change itself and 999 ms later, with
  // steps into another second. Before 1970 the second has to be rounded down: -1 ms belongs to
  // second -1, and cutting toward zero would put it in second 0 together with the points 0 and
  // 999.
  const int64_t pontos[] = {primavera - 1001, primavera - 1, primavera, primavera + 999, primavera + 1000,
                            outono - 1000,    outono - 1,    outono,    outono + 1,       outono + 3'600'000,
                            -1500,            -1,            0,         999,              1000};
  for (int64_t ms : pontos) {
    SCOPED_TRACE(std::to_string(ms));
    const system_clock::time_point tp{milliseconds(ms)};
    const TDateTime plain = FromSystemClock(tp);
    // The first reading of a second converts and keeps it; the second takes it.
    EXPECT_EQ(Show(Decode(FromSystemClockCached(tp))), Show(Decode(plain)));
    // Stricter than the text comparison above: the kept fields must lead to the same double, not
    // just to the same millisecond.
    EXPECT_EQ(FromSystemClockCached(tp), plain);
  }
}

TEST(DateTimeClock, SystemClockConversionsUseLocalTime) {
  using namespace std::chrono;
  struct Case {
    const char* zone;
    int64_t unixMs;
    const char* local;
  };
  // In POSIX zone strings a positive offset lies west of Greenwich, so "<-03>3" is three hours
  // behind UTC and instant 0 reads 21:00 on the day before. Neither zone has summer time, so a
  // local time names exactly one instant and the way back is unambiguous.
  const Case cases[] = {
      {"UTC0", 0, "1970-01-01 00:00:00.000"},
      {"UTC0", 1500, "1970-01-01 00:00:01.500"},
      {"UTC0", -1, "1969-12-31 23:59:59.999"},
      {"<-03>3", 0, "1969-12-31 21:00:00.000"},
      {"<-03>3", 1'709'622'489'045, "2024-03-05 04:08:09.045"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.unixMs));
    ZoneGuard zone(c.zone);
    const system_clock::time_point tp{milliseconds(c.unixMs)};
    const TDateTime local = FromSystemClock(tp);
    EXPECT_EQ(Show(Decode(local)), c.local);
    // duration_cast cuts toward zero, so the way back must land on the whole millisecond; a result
    // of 1499.9 ms would be read as 1499 and fail.
    EXPECT_EQ(duration_cast<milliseconds>(ToSystemClock(local).time_since_epoch()).count(), c.unixMs);
  }
}
