/*
 * Pins down date arithmetic in which a TDateTime is a double: whole days from 1899-12-30 plus the
 * time as a fraction of a day. The encode and decode tests fix that layout, including days before
 * zero, whose time counts away from zero. The millisecond tests then show that a count survives
 * the trip through a double and that nearby values round to it. The text tests build on both,
 * checking the log stamp, the ISO forms and the parser, along with the exact error messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "common/DateUtils.h"
#include "platform/Errors.h"

namespace {

// 2019-05-31 is day 43616 after 1899-12-30.
constexpr double k31May2019 = 43616;

// The plain sum holds only from day zero on. On a negative day the time must be subtracted:
// 1899-12-29 06:00 is -1.25, while this sum would give -0.75.
TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

// Compares the message as well as the type, because bad dates, bad times and unreadable numbers
// all throw EConvertError and only the text tells them apart. An exception of another type leaves
// the handler and fails the test by itself.
void ExpectConvertError(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

TEST(EncodeDate, CountsDaysFromDayZero) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1899, 12, 31), 1);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1);
  // January 1 is day 2 and February 1 is day 33, so 28 days of February lead to 61. Counting a
  // February 29 would give 62.
  EXPECT_EQ(EncodeDate(1900, 3, 1), 61);  // 1900 is no leap year
  EXPECT_EQ(EncodeDate(1970, 1, 1), 25569);
  EXPECT_EQ(EncodeDate(2019, 5, 31), k31May2019);
  EXPECT_EQ(EncodeDate(2000, 2, 29), 36585);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465);
}

TEST(EncodeDate, RejectsDatesOutOfRange) {
  // The cases sit just past each limit: February 29 in two common years, months 0 and 13, days 0,
  // 31 and 32, and years 0 and 10000 around the accepted 1 to 9999.
  int cases[][3] = {{2019, 2, 29}, {1900, 2, 29}, {2019, 13, 1}, {2019, 0, 1}, {2019, 4, 31},
                    {2019, 1, 0},  {2019, 1, 32}, {0, 1, 1},     {10000, 1, 1}};
  for (auto& c : cases) {
    ExpectConvertError([&] { EncodeDate(c[0], c[1], c[2]); }, "Invalid argument to date encode");
  }
}

TEST(EncodeTime, RejectsTimesOutOfRange) {
  EXPECT_EQ(EncodeTime(0, 0, 0, 0), 0);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  // The last millisecond of a day must stay below the next midnight, so its count is one less than
  // a full day.
  EXPECT_EQ(DateTimeToMilliseconds(EncodeTime(23, 59, 59, 999)), kMillisecondsPerDay - 1);
  int cases[][4] = {{24, 0, 0, 0},   {0, 60, 0, 0}, {0, 0, 60, 0},
                    {0, 0, 0, 1000}, {-1, 0, 0, 0}, {0, 0, 0, -1}};
  for (auto& c : cases) {
    ExpectConvertError([&] { EncodeTime(c[0], c[1], c[2], c[3]); },
                       "Invalid argument to time encode");
  }
}

TEST(DecodeDate, InvertsEncodeDateOverTheCalendar) {
  // Steps of 97 days sample about 37,650 dates across the whole range while drifting through
  // months and leap years. The last one tried is day 2958457, as the final day is not a multiple
  // of 97 from the start.
  for (int64_t day = -693593; day <= 2958465; day += 97) {
    int y = 0, m = 0, d = 0;
    // A negative day counts its time of day away from zero.
    double withTime = day >= 0 ? static_cast<double>(day) + 0.75 : static_cast<double>(day) - 0.75;
    DecodeDate(withTime, y, m, d);
    // The added three quarters of a day must drop out: both 5.75 and -5.75 have to decode to their
    // whole day, 5 and -5, which means cutting toward zero rather than down.
    ASSERT_EQ(EncodeDate(y, m, d), static_cast<double>(day)) << y << "-" << m << "-" << d;
  }
  int y = 0, m = 0, d = 0;
  DecodeDate(EncodeDate(2024, 2, 29), y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
}

TEST(DecodeTime, ReadsTheMillisecondExactly) {
  // Day 43616 leaves the fraction steps of 2^-37 day, about 0.0006 ms, so the stored time may lie
  // slightly below the intended millisecond. Cutting it off without rounding first could read one
  // too few.
  for (int ms = 0; ms < 1000; ms += 7) {
    TDateTime value = At(2019, 5, 31, 23, 59, 59, ms);
    int h = 0, mi = 0, s = 0, z = 0;
    DecodeTime(value, h, mi, s, z);
    ASSERT_EQ(h * 10000 + mi * 100 + s, 235959);
    ASSERT_EQ(z, ms);
  }
}

TEST(DecodeTime, NegativeValuesCountTheTimeFromTheirDay) {
  // -1.25 is 1899-12-29 06:00.
  int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, z = 0;
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, mi, s, z);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(ISOToDateTime("1899-12-29T06:00:00.000"), -1.25);
}

TEST(Milliseconds, RoundTripExactly) {
  const int64_t lastDay = 2958465;
  // The offset 50709250 is 14:05:09.250. Near the last day a double moves in steps of 2^-31 day,
  // about 0.04 ms, which still leaves rounding enough room to recover each count. The negative
  // counts cover days before zero, where the sign of the time turns.
  for (int64_t ms : {int64_t{0}, int64_t{1}, int64_t{999}, kMillisecondsPerDay - 1,
                     43616 * kMillisecondsPerDay + 50709250, lastDay * kMillisecondsPerDay + 1,
                     (lastDay + 1) * kMillisecondsPerDay - 1, -kMillisecondsPerDay + 21600000,
                     int64_t{-1}, -693593 * kMillisecondsPerDay + 1}) {
    EXPECT_EQ(DateTimeToMilliseconds(MillisecondsToDateTime(ms)), ms) << ms;
  }
  // Every millisecond of one second late in a day of a recent year.
  int64_t base = static_cast<int64_t>(EncodeDate(2023, 10, 29)) * kMillisecondsPerDay + 86399000;
  for (int64_t ms = base; ms < base + 1000; ++ms) {
    ASSERT_EQ(DateTimeToMilliseconds(MillisecondsToDateTime(ms)), ms);
  }
}

TEST(Milliseconds, RoundToTheNearestMillisecond) {
  const double oneMs = 1.0 / kMillisecondsPerDay;
  TDateTime noon = k31May2019 + 0.5;
  // Offsets of 0.4 and 0.6 ms lie on either side of the halfway point, so one must fall back to
  // noon and the other move on by one.
  EXPECT_EQ(DateTimeToMilliseconds(noon + 0.4 * oneMs), DateTimeToMilliseconds(noon));
  EXPECT_EQ(DateTimeToMilliseconds(noon + 0.6 * oneMs), DateTimeToMilliseconds(noon) + 1);
  EXPECT_EQ(RoundToMillisecond(noon + 0.4 * oneMs), noon);
  // A time that rounds up to 24:00 belongs to the next day.
  TDateTime almostMidnight = k31May2019 + 1 - 0.2 * oneMs;
  // Rounding has to come before the split into date and time. Split first, this value would keep
  // the date May 31 with a time of 24:00.
  EXPECT_EQ(RoundToMillisecond(almostMidnight), k31May2019 + 1);
  EXPECT_EQ(DateTimeToISO(almostMidnight), "2019-06-01");
  // Sums of date and time that are not exact in binary still read back to the millisecond.
  EXPECT_EQ(DateTimeToISO(EncodeDate(2019, 5, 31) + EncodeTime(14, 5, 9, 1)),
            "2019-05-31T14:05:09.001");
}

TEST(Milliseconds, RejectValuesThatAreNoDate) {
  // None of these values has a count that fits in int64_t, and converting such a double to an
  // integer is undefined in C++, so the check must come before the conversion.
  EXPECT_THROW(DateTimeToMilliseconds(std::numeric_limits<double>::quiet_NaN()), EConvertError);
  EXPECT_THROW(DateTimeToMilliseconds(std::numeric_limits<double>::infinity()), EConvertError);
  EXPECT_THROW(DateTimeToISO(1e300), EConvertError);
}

TEST(FormatDateTimeFixed, WritesTheRunLogStamp) {
  EXPECT_EQ(FormatDateTimeFixed(At(2019, 5, 31, 14, 5, 9, 250)), "31.05.2019 14:05:09");
  EXPECT_EQ(FormatDateTimeFixed(EncodeDate(2019, 5, 31)), "31.05.2019");
  // One millisecond is enough to make the time part appear, although the stamp shows no fraction.
  // The seconds are cut, not rounded: 5.999 s in the next case stays 05.
  EXPECT_EQ(FormatDateTimeFixed(At(2019, 5, 31, 0, 0, 0, 1)), "31.05.2019 00:00:00");
  EXPECT_EQ(FormatDateTimeFixed(At(2001, 1, 2, 3, 4, 5, 999)), "02.01.2001 03:04:05");
  EXPECT_EQ(FormatDateTimeFixed(0), "30.12.1899");
}

TEST(DateTimeToISO, WritesTheFormsOfTheValue) {
  EXPECT_EQ(DateTimeToISO(0), "");
  // A midnight value is written as a date alone and a value on day zero as a time alone. With both
  // parts present, the milliseconds are written even when zero.
  EXPECT_EQ(DateTimeToISO(EncodeDate(2019, 5, 31)), "2019-05-31");
  EXPECT_EQ(DateTimeToISO(EncodeTime(14, 5, 9, 250)), "14:05:09.250");
  EXPECT_EQ(DateTimeToISO(At(2019, 5, 31, 14, 5, 9, 250)), "2019-05-31T14:05:09.250");
  EXPECT_EQ(DateTimeToISO(At(2019, 5, 31, 0, 0, 0, 1)), "2019-05-31T00:00:00.001");
  EXPECT_EQ(DateTimeToISO(At(2019, 5, 31, 23, 0, 0, 0)), "2019-05-31T23:00:00.000");
  EXPECT_EQ(DateTimeToISO(EncodeDate(812, 1, 2)), "0812-01-02");
}

TEST(ISOToDateTime, ReadsEveryLength) {
  // The length of the text selects the form: 10 for a date, 12 for a time, and 21 to 29 for both.
  // Past the third millisecond digit the rest is ignored, so an offset such as +03:00 does not
  // shift the time.
  struct Case {
    std::string text;
    TDateTime expected;
  } cases[] = {
      {"", 0},
      {"2019-05-31", EncodeDate(2019, 5, 31)},
      {"14:05:09.250", EncodeTime(14, 5, 9, 250)},
      {"2019-05-31T14:05:09.2", At(2019, 5, 31, 14, 5, 9, 2)},  // 21: a whole number, 2 ms
      {"2019-05-31T14:05:09.25", At(2019, 5, 31, 14, 5, 9, 25)},
      {"2019-05-31T14:05:09.250", At(2019, 5, 31, 14, 5, 9, 250)},
      {"2019-05-31T14:05:09.2501", At(2019, 5, 31, 14, 5, 9, 250)},  // 24
      {"2019-05-31T14:05:09.250Z", At(2019, 5, 31, 14, 5, 9, 250)},
      {"2019-05-31T14:05:09.250+03:00", At(2019, 5, 31, 14, 5, 9, 250)},  // 29
      {"2019/05/31 14-05-09,250", At(2019, 5, 31, 14, 5, 9, 250)},        // separators unchecked
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ISOToDateTime(c.text), c.expected) << c.text;
  }
}

TEST(ISOToDateTime, RejectsOtherLengths) {
  // These lengths fall just outside the accepted ones: 9, 11, 13, 19, 20 and 30. Seconds without
  // milliseconds are therefore refused, as is a bare trailing dot.
  for (std::string text :
       {"2019-05-31T14:05:09", "2", "2019-05-3", "2019-05-31T", "14:05:09.25", "14:05:09.2500",
        "2019-05-31T14:05:09.", "2019-05-31T14:05:09.250+03:00Z"}) {
    ExpectConvertError([&] { ISOToDateTime(text); },
                       "Can not convert string to TDateTime: " + text);
  }
}

TEST(ISOToDateTime, ReportsValuesOutOfRangeAndNonNumbers) {
  ExpectConvertError([] { ISOToDateTime("2019-13-31"); }, "Invalid argument to date encode");
  ExpectConvertError([] { ISOToDateTime("2019-02-29T00:00:00.000"); },
                     "Invalid argument to date encode");
  ExpectConvertError([] { ISOToDateTime("24:00:00.000"); }, "Invalid argument to time encode");
  ExpectConvertError([] { ISOToDateTime("2019-05-31T14:60:00.000"); },
                     "Invalid argument to time encode");
  // Each text here has an accepted length, so the failure comes from the field itself. Signs and
  // leading spaces are refused even though the digits after them form a number, and the message
  // quotes only the field.
  ExpectConvertError([] { ISOToDateTime("2019-05-31T14:05:09.x"); },
                     "'x' is not a valid integer value");
  ExpectConvertError([] { ISOToDateTime("2019-05-31T14:05:09.-1"); },
                     "'-1' is not a valid integer value");
  ExpectConvertError([] { ISOToDateTime("20x9-05-31"); }, "'20x9' is not a valid integer value");
  ExpectConvertError([] { ISOToDateTime("14: 5:09.250"); }, "' 5' is not a valid integer value");
}

TEST(ISOToDateTime, InvertsDateTimeToISO) {
  for (TDateTime value :
       {At(2019, 5, 31, 14, 5, 9, 250), At(9999, 12, 31, 23, 59, 59, 999), EncodeDate(2000, 2, 29),
        EncodeTime(0, 0, 0, 1), EncodeTime(23, 59, 59, 999), TDateTime{0}}) {
    EXPECT_EQ(ISOToDateTime(DateTimeToISO(value)), value) << DateTimeToISO(value);
  }
  // Starting from text covers dates before day zero, which the sum in At cannot build.
  for (std::string text : {"0001-01-01T00:00:00.001", "1899-12-29T23:59:59.999", "1899-12-29",
                           "1900-01-01T12:00:00.000", "00:00:00.001"}) {
    EXPECT_EQ(DateTimeToISO(ISOToDateTime(text)), text);
  }
}

}  // namespace
