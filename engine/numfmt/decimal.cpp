#include "engine/numfmt/decimal.h"

#include <charconv>
#include <cmath>

namespace oq::numfmt::detail {

namespace {

void trimTrailingZeros(Decimal& d) {
  while (d.count > 0 && d.digits[d.count - 1] == '0') --d.count;
}

// Whole numbers below 10^15 are exact in a double and need no float printing,
// which is what most cells hold.
bool integerFastPath(double value, Decimal& d) {
  if (!(value < 1e15) || value != std::floor(value)) return false;
  auto n = static_cast<std::uint64_t>(value);
  char buf[20];
  int len = 0;
  while (n > 0) {
    buf[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  d.count = len;
  d.point = len;
  for (int i = 0; i < len; ++i) d.digits[i] = buf[len - 1 - i];
  trimTrailingZeros(d);
  return true;
}

// Reads the digits and exponent of a to_chars scientific text.
void readScientific(const char* p, const char* end, Decimal& d) {
  d.count = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') d.digits[d.count++] = *p;
    ++p;
  }
  int exponent = 0;
  if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  d.point = exponent + 1;
  trimTrailingZeros(d);
}

}  // namespace

Decimal toDecimal(double value) {
  Decimal d;
  if (value == 0) return d;
  if (integerFastPath(value, d)) return d;
  char buf[40];
  // The shortest text that reads back as the value: when it has at most 15
  // digits it is also the value rounded to 15 digits, and it is much cheaper
  // to get than a fixed precision.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  readScientific(buf, res.ptr, d);
  if (d.count <= 15) return d;
  res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  readScientific(buf, res.ptr, d);
  return d;
}

void roundToSignificant(Decimal& d, int significant) {
  if (d.count <= significant) return;
  if (significant < 0) {
    d.count = 0;
    return;
  }
  const bool up = d.digits[significant] >= '5';
  d.count = significant;
  if (up) {
    int i = significant - 1;
    while (i >= 0 && d.digits[i] == '9') --i;
    if (i < 0) {
      // 9.99 -> 10: one digit more before the point.
      d.digits[0] = '1';
      d.count = 1;
      ++d.point;
      return;
    }
    ++d.digits[i];
    d.count = i + 1;
  }
  trimTrailingZeros(d);
}

void roundToPlaces(Decimal& d, int places) {
  const int keep = d.point + places;
  if (keep >= d.count) return;
  if (keep < 0) {
    d.count = 0;
    return;
  }
  if (keep == 0) {
    // Only the rounding digit is left: 0.5 rounds up to one unit of the last place.
    if (d.digits[0] >= '5') {
      d.digits[0] = '1';
      d.count = 1;
      ++d.point;
    } else {
      d.count = 0;
    }
    return;
  }
  roundToSignificant(d, keep);
}

}  // namespace oq::numfmt::detail
