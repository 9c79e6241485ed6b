#include "engine/cell_value.h"

#include <cmath>

namespace oq {

namespace {

// Serials from 1 January 10000 on are not dates (in the 1900 system; the 1904
// system's day 0 is 1462 days later).
constexpr double kDateLimit1900 = 2958466;
constexpr double kDateLimit1904 = kDateLimit1900 - 1462;
// Days from 1970-01-01 to each system's day 0, where the 1900 system counts
// true days: from day 61 (1 March 1900) on, its day 0 is 30 December 1899.
constexpr std::int64_t kDay0Of1900 = -25569;
constexpr std::int64_t kDay0Of1904 = -24107;
constexpr std::int64_t kFictitiousDay = 60;

CellValue plainNumber(double value) {
  CellValue v;
  v.type = ValueType::kNumber;
  v.number = value;
  return v;
}

}  // namespace

CellValue numberValue(double value, const numfmt::NumberFormat& format, numfmt::DateSystem dates) {
  const numfmt::NumberMeaning meaning = format.meaningOf(value);
  if (meaning == numfmt::NumberMeaning::kNumber || !std::isfinite(value)) return plainNumber(value);
  CellValue v;
  v.number = value;
  if (meaning == numfmt::NumberMeaning::kDuration) {
    // A million years of milliseconds still fits: further is no span of time.
    if (std::fabs(value) > 3.6e8) return plainNumber(value);
    v.type = ValueType::kDuration;
    v.millis = std::llround(value * static_cast<double>(kMillisPerDay));
    return v;
  }
  const bool system1904 = dates == numfmt::DateSystem::k1904;
  if (!(value >= 0 && value < (system1904 ? kDateLimit1904 : kDateLimit1900))) return plainNumber(value);
  const std::int64_t total = std::llround(value * static_cast<double>(kMillisPerDay));
  const std::int64_t day = total / kMillisPerDay;
  const std::int64_t inDay = total % kMillisPerDay;
  if (meaning == numfmt::NumberMeaning::kTime && day == 0) {
    v.type = ValueType::kTime;
    v.millis = inDay;
    return v;
  }
  std::int64_t daysSince1970;
  if (system1904) {
    daysSince1970 = kDay0Of1904 + day;
  } else if (day == kFictitiousDay) {
    return plainNumber(value);
  } else {
    daysSince1970 = kDay0Of1900 + day + (day < kFictitiousDay ? 1 : 0);
  }
  v.type = meaning == numfmt::NumberMeaning::kDate && inDay == 0 ? ValueType::kDate : ValueType::kDateTime;
  v.millis = daysSince1970 * kMillisPerDay + inDay;
  return v;
}

}  // namespace oq
