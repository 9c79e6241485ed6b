// Day counts as calendar dates: every day from 1600 to past 9999 follows the
// day before it by the calendar's own rules, from a known anchor, and so do
// the days where the quick arithmetic hands over to the general one.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/numfmt/calendar.h"

namespace {

using oq::numfmt::detail::CalendarDate;
using oq::numfmt::detail::civilFromDays;

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

CalendarDate nextDay(CalendarDate d) {
  static constexpr int kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int length = d.month == 2 && isLeap(d.year) ? 29 : kLength[d.month - 1];
  if (++d.day > length) {
    d.day = 1;
    if (++d.month > 12) {
      d.month = 1;
      ++d.year;
    }
  }
  return d;
}

// Walks `count` days on from `first`, which must show `expected`.
void walk(std::int64_t first, std::int64_t count, CalendarDate expected) {
  for (std::int64_t day = first; day < first + count; ++day) {
    const CalendarDate d = civilFromDays(day);
    if (d.year != expected.year || d.month != expected.month || d.day != expected.day) {
      FAIL() << "day " << day << ": " << d.year << "-" << d.month << "-" << d.day << ", expected " << expected.year
             << "-" << expected.month << "-" << expected.day;
    }
    expected = nextDay(expected);
  }
}

TEST(NumfmtCalendar, EveryDayFollowsTheOneBefore) {
  CalendarDate epoch;
  epoch.year = 1970, epoch.month = 1, epoch.day = 1;
  walk(0, 1, epoch);
  CalendarDate start;
  start.year = 1600, start.month = 1, start.day = 1;
  // 1 January 1600 to the middle of year 10100: every date a serial can show.
  walk(-135140, 3102000, start);
}

TEST(NumfmtCalendar, QuickWayHandsOverSmoothly) {
  // Both edges of the quick arithmetic's window, walked across from a date
  // the general way gives.
  for (const std::int64_t edge : {std::int64_t{-12699422}, std::int64_t{1000000000 - 12699422}}) {
    const std::int64_t first = edge - 800;
    walk(first, 1600, civilFromDays(first));
  }
  CalendarDate d = civilFromDays(-12699422);  // 1 March of year -32800
  EXPECT_EQ(d.year, -32800);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.day, 1);
}

}  // namespace
