/*
 * Converts TDateTime values to and from calendar dates, times of day, millisecond counts and text.
 * Values being read go through ToStamp, which splits them into a whole day and whole milliseconds;
 * values being built go through FromStamp, which joins the two again. DaysFromCivil and
 * CivilFromDays do the calendar arithmetic between, on days since 1970-01-01, and kUnixEpochDay
 * shifts that count to the one a Stamp holds. Ranges are checked in ToStamp, DateToDay and
 * TimeToMilliseconds, so the calendar functions rely on their callers for valid input.
 */
#include "common/DateUtils.h"

#include <fmt/format.h>

#include <cmath>

#include "platform/Errors.h"

namespace {

// Days from 1970-01-01 back to day zero, 1899-12-30.
constexpr int64_t kUnixEpochDay = 25569;
// Far beyond the years 1..9999 on both sides; keeps every conversion inside int64_t.
constexpr double kLargestDay = 1.0e7;

// A value read to the millisecond: its calendar day (days since 1899-12-30) and the
// milliseconds of its time of day, 0..kMillisecondsPerDay-1.
struct Stamp {
  int64_t day = 0;
  int64_t msOfDay = 0;
};

Stamp ToStamp(TDateTime value) {
  // NaN fails every comparison, so the size test alone would let it through to the integer cast;
  // isfinite catches it.
  if (!std::isfinite(value) || std::fabs(value) >= kLargestDay) {
    throw EConvertError(fmt::format("Invalid date-time value: {}", value));
  }
  // Truncation toward zero, not floor, picks the day: -1.25 is day -1 at 06:00, not day -2 at
  // 18:00.
  double whole = std::trunc(value);
  Stamp stamp;
  stamp.day = static_cast<int64_t>(whole);
  stamp.msOfDay = std::llround(std::fabs(value - whole) * kMillisecondsPerDay);
  // Rounding can reach a full day: 1.9999999999 gives 86400000 ms, which becomes day 2 with 0 ms.
  // Without the carry the hour would decode as 24.
  if (stamp.msOfDay >= kMillisecondsPerDay) {
    stamp.msOfDay -= kMillisecondsPerDay;
    ++stamp.day;
  }
  return stamp;
}

// A negative day counts its time of day away from zero, as the encoding prescribes.
TDateTime FromStamp(const Stamp& stamp) {
  double time = static_cast<double>(stamp.msOfDay) / kMillisecondsPerDay;
  double day = static_cast<double>(stamp.day);
  // Day -1 with 21600000 ms gives -1.25, which ToStamp reads back as the same stamp. Adding the
  // time instead would give -0.75, which reads as day 0 at 18:00.
  return stamp.day >= 0 ? day + time : day - time;
}

// Civil calendar (proleptic Gregorian) to days since 1970-01-01 and back.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Counts years from March, so that a leap day is the last day of its year and does not shift the
  // months after it. January and February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  // The month term gives the days before the month in a year that starts in March: 0 for March,
  // 306 for January.
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 the era is 4 and dayOfEra 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  // Integer division truncates toward zero, so negative days are first lowered to get the floor.
  // Day -1 then falls in era -1 as its day 146096, and dayOfEra stays within 0..146096.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 is 145999, which gives year 399, where 146000 would give 400.
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula of DaysFromCivil: day 306 gives shifted month 10, which is January,
  // and day 1 of it.
  int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int64_t DateToDay(int year, int month, int day) {
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDaysInMonth below.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) {
    throw EConvertError("Invalid argument to date encode");
  }
  int days = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > days) throw EConvertError("Invalid argument to date encode");
  return DaysFromCivil(year, month, day) + kUnixEpochDay;
}

int64_t TimeToMilliseconds(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    throw EConvertError("Invalid argument to time encode");
  }
  return ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
}

// The decimal number in text[first, first + count), digits only.
int ReadDigits(std::string_view text, size_t first, size_t count) {
  // substr shortens the piece when the text ends early but throws std::out_of_range when `first`
  // lies past the end, so callers check the length first. With at most four digits the int cannot
  // overflow.
  std::string_view digits = text.substr(first, count);
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      throw EConvertError(fmt::format("'{}' is not a valid integer value", digits));
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string IsoDate(const Stamp& stamp) {
  int year = 0, month = 0, day = 0;
  CivilFromDays(stamp.day - kUnixEpochDay, year, month, day);
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::string IsoTime(const Stamp& stamp) {
  int64_t ms = stamp.msOfDay;
  return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                     ms % 1000);
}

}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
  return FromStamp({DateToDay(year, month, day), 0});
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  return FromStamp({0, TimeToMilliseconds(hour, minute, second, millisecond)});
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  CivilFromDays(ToStamp(value).day - kUnixEpochDay, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  int64_t ms = ToStamp(value).msOfDay;
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  millisecond = static_cast<int>(ms % 1000);
}

int64_t DateTimeToMilliseconds(TDateTime value) {
  Stamp stamp = ToStamp(value);
  return stamp.day * kMillisecondsPerDay + stamp.msOfDay;
}

TDateTime MillisecondsToDateTime(int64_t milliseconds) {
  Stamp stamp;
  stamp.day = milliseconds / kMillisecondsPerDay;
  stamp.msOfDay = milliseconds % kMillisecondsPerDay;
  // The remainder of a negative count is negative, while a stamp needs 0..kMillisecondsPerDay-1.
  // For -1 the division gives day 0 and remainder -1, which become day -1 and 86399999 ms.
  if (stamp.msOfDay < 0) {
    stamp.msOfDay += kMillisecondsPerDay;
    --stamp.day;
  }
  return FromStamp(stamp);
}

TDateTime RoundToMillisecond(TDateTime value) { return FromStamp(ToStamp(value)); }

std::string FormatDateTimeFixed(TDateTime value) {
  Stamp stamp = ToStamp(value);
  int year = 0, month = 0, day = 0;
  CivilFromDays(stamp.day - kUnixEpochDay, year, month, day);
  std::string text = fmt::format("{:02}.{:02}.{:04}", day, month, year);
  // The test looks at milliseconds but the text shows whole seconds, cut and not rounded: half a
  // second past midnight still appends " 00:00:00".
  if (stamp.msOfDay == 0) return text;
  int64_t ms = stamp.msOfDay;
  return text + fmt::format(" {:02}:{:02}:{:02}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
}

std::string DateTimeToISO(TDateTime value) {
  Stamp stamp = ToStamp(value);
  // Day zero stands for "no date", so midnight of 1899-12-30 cannot be told from an empty value.
  if (stamp.day == 0) return stamp.msOfDay == 0 ? std::string() : IsoTime(stamp);
  if (stamp.msOfDay == 0) return IsoDate(stamp);
  return IsoDate(stamp) + "T" + IsoTime(stamp);
}

TDateTime ISOToDateTime(std::string_view text) {
  const size_t length = text.size();
  if (length == 0) return 0;
  if (length == 10) {
    return EncodeDate(ReadDigits(text, 0, 4), ReadDigits(text, 5, 2), ReadDigits(text, 8, 2));
  }
  if (length == 12) {
    return EncodeTime(ReadDigits(text, 0, 2), ReadDigits(text, 3, 2), ReadDigits(text, 6, 2),
                      ReadDigits(text, 9, 3));
  }
  if (length < 21 || length > 29) {
    throw EConvertError(fmt::format("Can not convert string to TDateTime: {}", text));
  }
  // Cutting at 23 characters leaves one to three digits after the point, which keeps the number
  // within 0..999. They count as whole milliseconds: a final ".5" means 5 ms.
  std::string_view dateTime = text.substr(0, 23);
  Stamp stamp;
  stamp.day =
      DateToDay(ReadDigits(dateTime, 0, 4), ReadDigits(dateTime, 5, 2), ReadDigits(dateTime, 8, 2));
  stamp.msOfDay = TimeToMilliseconds(ReadDigits(dateTime, 11, 2), ReadDigits(dateTime, 14, 2),
                                     ReadDigits(dateTime, 17, 2),
                                     ReadDigits(dateTime, 20, dateTime.size() - 20));
  return FromStamp(stamp);
}
