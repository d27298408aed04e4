#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Clock.h"

// Date-time helpers on TDateTime (days since 1899-12-30, the time of day as the fraction).
//
// A value's calendar day is its integral part (truncated toward zero) and its time of day is
// the absolute value of the fraction, rounded to the millisecond; a time that rounds up to
// 24:00:00.000 belongs to the next day. Every helper here works on that millisecond-exact
// reading, so no millisecond is lost to floating-point error. Stateless; any thread.

inline constexpr int64_t kMillisecondsPerDay = 86400000;

// Midnight of a calendar date. Year 1..9999, month 1..12, day 1..days of that month; anything
// else throws EConvertError "Invalid argument to date encode".
TDateTime EncodeDate(int year, int month, int day);

// A time of day on day zero. Hour 0..23, minute and second 0..59, millisecond 0..999;
// anything else throws EConvertError "Invalid argument to time encode".
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);

// The calendar date of a value.
void DecodeDate(TDateTime value, int& year, int& month, int& day);

// The time of day of a value, to the millisecond.
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

// A value as a whole number of milliseconds: calendar day * kMillisecondsPerDay + time of day.
// The two conversions are exact inverses for every value MillisecondsToDateTime gives.
int64_t DateTimeToMilliseconds(TDateTime value);
TDateTime MillisecondsToDateTime(int64_t milliseconds);

// The value rounded to the nearest millisecond.
TDateTime RoundToMillisecond(TDateTime value);

// "dd.mm.yyyy hh:nn:ss", or "dd.mm.yyyy" alone when the time of day is exactly 00:00:00.000:
// the stamp of the run log.
std::string FormatDateTimeFixed(TDateTime value);

// ISO-like text: "YYYY-MM-DD", "HH:MM:SS.ZZZ" or "YYYY-MM-DDTHH:MM:SS.ZZZ". A time of exactly
// 00:00:00.000 gives the date alone, day zero gives the time alone, and both give "".
std::string DateTimeToISO(TDateTime value);

// Reads the text DateTimeToISO writes, chosen by its length: "" gives 0; 10 characters a date;
// 12 a time; 21 to 23 a date and time whose milliseconds (one to three digits after the point)
// are read as a whole number; 24 to 29 the first 23 characters of such a text (a longer
// fraction or a zone suffix is ignored). The separators are not checked. Throws EConvertError:
// "Can not convert string to TDateTime: <text>" for any other length, the integer conversion
// error for a number position that holds no number, and the date or time encoding error for
// values out of range.
TDateTime ISOToDateTime(std::string_view text);
