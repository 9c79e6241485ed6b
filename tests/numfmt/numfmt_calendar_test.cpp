// Day counts as calendar dates: every day from 1600 to past 9999 follows the
// day before it by the calendar's own rules, from a known anchor, and so do
// the days where the quick arithmetic hands over to the general one. Texts
// kept by day are the texts worked out afresh.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/numfmt/calendar.h"
#include "engine/numfmt/format_code.h"
#include "engine/numfmt/numfmt.h"
#include "engine/numfmt/render.h"
#include "engine/numfmt/shortcuts.h"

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

namespace {

// Codes that show the day alone keep their texts by day: interleaved codes,
// both date systems, times that round into the next day and days met again
// give the texts of a code parsed afresh, which keeps none.
TEST(NumfmtCalendar, TextsKeptByDayAreTheDaysTexts) {
  using oq::numfmt::DateSystem;
  const char* codes[] = {"d-mmm-yy",     "dddd, mmmm d, yyyy", "[$-411]ggge\"年\"m\"月\"d\"日\"",
                         "B2yyyy/mm/dd", "m/d/yyyy",           "yyyy-mm-dd \"x\" h:mm"};
  std::vector<oq::numfmt::NumberFormat> formats;
  std::vector<oq::numfmt::detail::FormatCode> fresh;
  for (const char* code : codes) {
    formats.emplace_back(code);
    fresh.push_back(oq::numfmt::detail::parseFormatCode(code));  // not prepared: nothing kept
  }
  for (const char* code : codes) {
    auto prepared = oq::numfmt::detail::parseFormatCode(code);
    oq::numfmt::detail::prepareShortcuts(prepared);
    EXPECT_EQ(prepared.sections[0].dayTextKey != 0, std::string(code).find("h:mm") == std::string::npos) << code;
  }
  std::string kept, afresh;
  for (int pass = 0; pass < 2; ++pass) {
    for (int day = 0; day < 60000; day += 7) {
      for (const double v : {static_cast<double>(day), day + 0.25, day + 0.9999999, -day - 0.5}) {
        for (std::size_t c = 0; c < formats.size(); ++c) {
          for (const DateSystem dates : {DateSystem::k1900, DateSystem::k1904}) {
            kept.clear();
            afresh.clear();
            formats[c].formatNumber(v, dates, kept);
            oq::numfmt::detail::renderNumber(fresh[c], v, dates, afresh);
            ASSERT_EQ(kept, afresh) << codes[c] << " " << v << (dates == DateSystem::k1904 ? " 1904" : "");
          }
        }
      }
    }
  }
}

}  // namespace
