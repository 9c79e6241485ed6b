#include "engine/numfmt/calendar.h"

namespace oq::numfmt::detail {

namespace {

// Days since 1 March of year 0 of the proleptic Gregorian calendar, split in
// 400-year eras of 146097 days; March first puts the leap day last. For any
// day at all: the dates shown take the quicker way below.
CalendarDate civilFromDaysByEras(std::int64_t daysSince1970) {
  const std::int64_t z = daysSince1970 + 719468;  // 1970-01-01 counted from 0000-03-01
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
  CalendarDate d;
  d.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  d.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  d.year = static_cast<int>(yearOfEra + era * 400 + (d.month <= 2 ? 1 : 0));
  return d;
}

std::int64_t daysFromCivil(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t shiftedMonth = month > 2 ? month - 3 : month + 9;
  const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

constexpr std::int64_t k1899Dec31 = -25568;  // days from 1970-01-01
constexpr std::int64_t k1899Dec30 = -25569;
constexpr std::int64_t k1904Jan01 = -24107;

}  // namespace

// The same count shifted by whole 400-year cycles so that every day of the
// window is positive, then split into centuries, years and months by
// multiplications and shifts in 32 bits, where the eras above divide in 64
// bits several times over (Neri and Schneider's Euclidean affine functions).
CalendarDate civilFromDays(std::int64_t daysSince1970) {
  constexpr std::uint32_t kCycles = 82;
  constexpr std::int64_t kShift = 719468 + 146097 * std::int64_t{kCycles};
  // The window: 4n + 3 must stay within 32 bits.
  if (daysSince1970 < -kShift || daysSince1970 > 1000000000 - kShift) return civilFromDaysByEras(daysSince1970);
  const auto n = static_cast<std::uint32_t>(daysSince1970 + kShift);
  const std::uint32_t n1 = 4 * n + 3;
  const std::uint32_t century = n1 / 146097;
  const std::uint32_t dayOfCentury = n1 % 146097 / 4;
  const std::uint32_t n2 = 4 * dayOfCentury + 3;
  const std::uint64_t p2 = std::uint64_t{2939745} * n2;
  const auto yearOfCentury = static_cast<std::uint32_t>(p2 >> 32);
  const std::uint32_t dayOfYear = static_cast<std::uint32_t>(p2) / 2939745 / 4;  // 0 = 1 March
  const std::uint32_t n3 = 2141 * dayOfYear + 197913;
  const std::uint32_t month = n3 >> 16;  // 3 = March ... 14 = February
  const bool january = dayOfYear >= 306;
  CalendarDate d;
  d.day = static_cast<int>((n3 & 0xFFFF) / 2141 + 1);
  d.month = static_cast<int>(january ? month - 12 : month);
  d.year = static_cast<int>(100 * century + yearOfCentury) - static_cast<int>(400 * kCycles) + (january ? 1 : 0);
  return d;
}

CalendarDate dateFromSerialDay(std::int64_t day, bool system1904) {
  CalendarDate d;
  if (system1904) {
    d = civilFromDays(k1904Jan01 + day);
    d.weekday = static_cast<int>((day + 5) % 7);  // 1 January 1904 was a Friday
    return d;
  }
  if (day == 0) {
    d.year = 1900;
    d.month = 1;
    d.day = 0;
  } else if (day == 60) {
    d.year = 1900;
    d.month = 2;
    d.day = 29;
  } else {
    d = civilFromDays((day < 60 ? k1899Dec31 : k1899Dec30) + day);
  }
  // Counted as if 29 February 1900 existed: day 1 is a Sunday.
  d.weekday = static_cast<int>((day + 6) % 7);
  return d;
}

CalendarDate hijriFromGregorian(const CalendarDate& date) {
  // Day 0 of a Gregorian 1900 January is the last day of 1899.
  const std::int64_t days = daysFromCivil(date.year, date.month, 1) + date.day - 1;
  // 1 Muharram of year 1 (16 July 622, Julian) counted from 1970-01-01.
  constexpr std::int64_t kEpoch = -492148;
  std::int64_t n = days - kEpoch;
  CalendarDate h;
  h.weekday = date.weekday;
  if (n < 0) return h;
  // 30-year cycles of 10631 days; leap years (355 days) at fixed places.
  const std::int64_t cycles = n / 10631;
  n -= cycles * 10631;
  static constexpr bool kLeap[30] = {false, true,  false, false, true,  false, true,  false, false, true,
                                     false, false, true,  false, false, true,  false, true,  false, false,
                                     true,  false, false, true,  false, true,  false, false, true,  false};
  int yearInCycle = 0;
  while (yearInCycle < 29 && n >= (kLeap[yearInCycle] ? 355 : 354)) {
    n -= kLeap[yearInCycle] ? 355 : 354;
    ++yearInCycle;
  }
  int month = 1;
  while (month < 12) {
    const int length = month % 2 == 1 ? 30 : 29;
    if (n < length) break;
    n -= length;
    ++month;
  }
  h.year = static_cast<int>(cycles * 30 + yearInCycle + 1);
  h.month = month;
  h.day = static_cast<int>(n + 1);
  return h;
}

}  // namespace oq::numfmt::detail
