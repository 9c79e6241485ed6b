/*
 * Converts ISO 8601 text to spreadsheet serial day numbers. daysFromCivil gives a day count from
 * 1970-01-01, and isoToSerial shifts it to the chosen system's origin; parseTime adds the time of
 * day as a fraction of a day. digits reads fixed-width fields at fixed offsets, so only the
 * zero-padded forms are accepted. A date that fails any check leaves `serial` unset and returns
 * false.
 */
#include "engine/iso_dates.h"

#include <cstdint>

namespace oq {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls last in it. Worked example for 1970-01-01:
  // y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4·146097 + 135080 − 719468 gives 0.
  y -= m <= 2;
  // The floor division keeps the era right for negative years, where plain division would round
  // toward zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

bool parseTime(std::string_view s, double& fraction) {
  int h, mi, sec = 0;
  // h and mi are two digits each, so "9:05" fails here.
  if (!digits(s, 0, 2, h) || s.size() < 5 || s[2] != ':' || !digits(s, 3, 2, mi)) return false;
  std::size_t i = 5;
  double frac = 0;
  if (i < s.size() && s[i] == ':') {
    // The offsets are fixed because i is always 5 at this point.
    if (!digits(s, 6, 2, sec)) return false;
    i = 8;
    if (i < s.size() && s[i] == '.') {
      double scale = 0.1;
      // Each fractional digit weighs a tenth of the one before, so ".25" adds 0.25 seconds.
      for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) frac += (s[i] - '0') * scale;
    }
  }
  // A zone suffix is dropped: the cell shows the wall-clock time it was written with.
  if (i < s.size() && s[i] != 'Z' && s[i] != '+' && s[i] != '-') return false;
  // The ranges allow 24 for the hour and 60 for the second.
  if (h > 24 || mi > 59 || sec > 60) return false;
  // For example, 13:45:00 gives 49500 / 86400 ≈ 0.5729.
  fraction = (h * 3600 + mi * 60 + sec + frac) / 86400.0;
  return true;
}

}  // namespace

bool isoToSerial(std::string_view s, numfmt::DateSystem dates, double& serial) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  double fraction = 0;
  // A colon at index 2 can only be in a time. A date has its first dash at index 4.
  if (s.size() >= 3 && s[2] == ':') {  // time only
    if (!parseTime(s, fraction)) return false;
    serial = fraction;
    return true;
  }
  int y, m, d;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' || !digits(s, 8, 2, d))
    return false;
  // The day is only checked against 31 here, not against the length of its month.
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  if (s.size() > 10) {
    if (s[10] != 'T' && s[10] != ' ') return false;
    // The text after the 'T' or space must itself be a full time. A bare "2024-02-29T" fails
    // because its substring is empty.
    if (!parseTime(s.substr(11), fraction)) return false;
  }
  std::int64_t days = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  double whole;
  if (dates == numfmt::DateSystem::k1904) {
    // 1904-01-01 is day 0.
    whole = static_cast<double>(days - daysFromCivil(1904, 1, 1));
  } else {
    // For example, 1900-02-28 gives 60 here and 59 after the adjustment, while 1900-03-01 gives 61
    // and keeps it.
    whole = static_cast<double>(days - daysFromCivil(1899, 12, 30));
    // The 1900 system counts a 29 February 1900 that never was: earlier dates sit one lower.
    if (whole < 61) whole -= 1;
  }
  serial = whole + fraction;
  return true;
}

}  // namespace oq
