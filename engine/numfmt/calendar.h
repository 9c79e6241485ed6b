#pragma once
// Serial day numbers of the two date systems as calendar dates.

#include <cstdint>

namespace oq::numfmt::detail {

struct CalendarDate {
  int year = 1900;
  int month = 1;
  int day = 0;
  int weekday = 0;  // 0 = Sunday
};

// 1900 system: day 1 is 1 January 1900, day 0 shows as 0 January 1900 and
// day 60 as 29 February 1900, a day that never was but that the spreadsheet
// programs keep for compatibility; from day 61 on the dates are true.
// 1904 system: day 0 is 1 January 1904.
CalendarDate dateFromSerialDay(std::int64_t day, bool system1904);

// The date `daysSince1970` days after 1 January 1970 (before it when negative),
// in the proleptic Gregorian calendar.
CalendarDate civilFromDays(std::int64_t daysSince1970);

// The same day in the tabular Islamic calendar (used by the B2 switch).
CalendarDate hijriFromGregorian(const CalendarDate& date);

}  // namespace oq::numfmt::detail
