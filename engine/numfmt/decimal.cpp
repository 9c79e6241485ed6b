#include "engine/numfmt/decimal.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>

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

// Two digits a step: a fifteen-digit number costs 8 look-ups, not 15 divisions.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// v (below 10^15) as exactly 15 digits, leading zeros included.
void writeFifteenDigits(std::uint64_t v, char* out) {
  auto low = static_cast<std::uint32_t>(v % 100000000);   // digits 8 to 15
  auto high = static_cast<std::uint32_t>(v / 100000000);  // digits 1 to 7
  for (int i = 13; i >= 7; i -= 2) {
    std::memcpy(out + i, kDigitPairs + 2 * (low % 100), 2);
    low /= 100;
  }
  for (int i = 5; i >= 1; i -= 2) {
    std::memcpy(out + i, kDigitPairs + 2 * (high % 100), 2);
    high /= 100;
  }
  out[0] = static_cast<char>('0' + high);
}

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

enum class Digits { kFound, kMoreThan15, kUnknown };

// value * 10^k rounded to the nearest integer, worked out exactly: the double
// is mantissa * 2^exponent, and mantissa * 5^k (5^22 < 2^52) fits 128 bits.
// False for an exact tie, which is left to the library's rounding.
__extension__ typedef unsigned __int128 Wide;

bool scaledExactly(double value, int k, std::uint64_t& n) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int field = static_cast<int>(bits >> 52 & 0x7FF);
  if (field == 0 || field == 0x7FF) return false;
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1} << 52;
  Wide product = mantissa;
  for (int i = 0; i < k; ++i) product *= 5;
  const int shift = field - 1075 + k;
  if (shift >= 0) {
    if (shift > 10) return false;
    n = static_cast<std::uint64_t>(product << shift);
    return true;
  }
  const int right = -shift;
  if (right >= 127) return false;
  const Wide whole = product >> right;
  const Wide rest = product - (whole << right);
  const Wide half = static_cast<Wide>(1) << (right - 1);
  if (rest == half) return false;
  n = static_cast<std::uint64_t>(whole) + (rest > half ? 1 : 0);
  return true;
}

// Most non-integers in a sheet have few digits (12.5, 0.0725, 45572.7). Scaled
// to 15 digits they become an integer n, and when n / 10^k reads back as the
// value (both exact in a double, the division correctly rounded) n is the
// value's 15-digit rounding: any decimal of at most 15 digits that reads back
// as a double is that double's 15-digit rounding, since the digits' spacing is
// wider than the double's. The scaling is off by at most one unit, so when
// none of n - 1, n, n + 1 reads back, the shortest text needs more than 15
// digits. A few operations where printing the shortest text costs hundreds.
Digits fifteenDigitFastPath(double value, Decimal& d) {
  if (!(value >= 1e-8) || !(value < 1e15)) return Digits::kUnknown;
  // m: the power of ten of the first digit.
  int m = 0;
  if (value >= 1) {
    while (m < 14 && value >= kPowersOfTen[m + 1]) ++m;
  } else {
    while (m > -8 && value * kPowersOfTen[-m] < 1) --m;
  }
  const int k = 14 - m;  // 0 to 22
  const auto n = static_cast<std::uint64_t>(value * kPowersOfTen[k] + 0.5);
  constexpr std::uint64_t kLow = 100000000000000ULL, kHigh = 1000000000000000ULL;
  if (n <= kLow || n + 1 >= kHigh) return Digits::kUnknown;
  std::uint64_t found = 0;
  for (std::uint64_t candidate : {n, n - 1, n + 1}) {
    if (static_cast<double>(candidate) / kPowersOfTen[k] == value) {
      found = candidate;
      break;
    }
  }
  if (found == 0) {
    // More than 15 digits: their rounding to 15, which is what the library's
    // printing at 15 digits gives, without the cost of printing.
    if (!scaledExactly(value, k, found) || found < kLow || found >= kHigh) return Digits::kMoreThan15;
  }
  writeFifteenDigits(found, d.digits);
  d.count = 15;
  d.point = m + 1;
  trimTrailingZeros(d);
  return Digits::kFound;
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
  const Digits fast = fifteenDigitFastPath(value, d);
  if (fast == Digits::kFound) return d;
  char buf[40];
  std::to_chars_result res;
  if (fast == Digits::kUnknown) {
    // The shortest text that reads back as the value: when it has at most 15
    // digits it is also the value rounded to 15 digits, and it is cheaper to
    // get than a fixed precision.
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    readScientific(buf, res.ptr, d);
    if (d.count <= 15) return d;
  }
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
