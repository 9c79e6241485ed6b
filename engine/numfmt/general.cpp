// "General" as a wide column shows it: at most 11 characters for the digits,
// the point and the exponent (a minus sign comes on top).
#include <cmath>

#include "engine/numfmt/decimal.h"
#include "engine/numfmt/digits.h"
#include "engine/numfmt/numfmt.h"
#include "engine/numfmt/shortcuts.h"

namespace oq::numfmt {

namespace {

// Callers keep to 11 digits and "0." before them: the text is built in place
// and appended at once.
void appendFixed(const detail::Decimal& d, std::string& out) {
  char buf[48];
  char* p = buf;
  const int len = d.integerDigits();
  if (len == 0) *p++ = '0';
  for (int power = len - 1; power >= 0; --power) *p++ = d.digitAt(power);
  const int decimals = d.count - d.point;
  if (decimals > 0) {
    *p++ = '.';
    for (int i = 1; i <= decimals; ++i) *p++ = d.digitAt(-i);
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

// 1.23457E+11, 1E-11: six significant digits at most, two exponent digits at least.
void appendScientific(detail::Decimal d, std::string& out) {
  detail::roundToSignificant(d, 6);
  const int exponent = d.point - 1;
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<size_t>(d.count - 1));
  }
  out += 'E';
  out += exponent < 0 ? '-' : '+';
  const int e = exponent < 0 ? -exponent : exponent;
  if (e >= 100) out += static_cast<char>('0' + e / 100);
  out += static_cast<char>('0' + e / 10 % 10);
  out += static_cast<char>('0' + e % 10);
}

}  // namespace

namespace detail {

bool appendGeneralShort(double value, std::string& out) {
  const double magnitude = std::fabs(value);
  // From 0.0001 up to 11 integer digits, a value of at most nine decimals
  // whose digits fit the ten significant ones needs no rounding: its text is
  // its integer part and its decimals as they stand.
  if (!(magnitude >= 1e-4 && magnitude < 1e11)) return false;
  std::uint64_t n;
  int k;
  if (!shortDecimal(magnitude, 9, n, k)) return false;
  // The integer part without a division: the value's own, since no decimal
  // of at most 15 digits lies within a rounding step below an integer.
  const auto whole = static_cast<std::uint64_t>(magnitude);
  if (whole > 0) {
    const int firstDigitPower = digitCount(whole) - 1;
    const int places = firstDigitPower >= 9 ? 0 : 9 - firstDigitPower;
    if (k > places) return false;
  }
  char buf[32];
  char* p = buf;
  if (value < 0) *p++ = '-';
  p = writeUnsigned(p, whole);
  if (k > 0) {
    *p++ = '.';
    writeDigitsBackward(p + k, n - whole * kPow10[k], k);
    p += k;
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
  return true;
}

void appendGeneralFromDigits(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "#NUM!";
    return;
  }
  if (value == 0) {
    out += '0';
    return;
  }
  if (value < 0) out += '-';
  const detail::Decimal d = detail::toDecimal(std::fabs(value));
  const int magnitude = d.point - 1;  // power of ten of the first digit
  // From 0.0001 up to 11 integer digits the number is written out: ten
  // significant digits (eleven for an 11-digit integer part), or "0." and
  // nine decimals below 1.
  if (magnitude >= -4 && magnitude <= 10) {
    detail::Decimal r = d;
    const int places = magnitude < 0 ? 9 : magnitude >= 9 ? 0 : 9 - magnitude;
    detail::roundToPlaces(r, places);
    if (r.point - 1 <= 10) {
      appendFixed(r, out);
      return;
    }
  }
  // Smaller numbers keep the decimal form while "0.", the leading zeros and
  // the digits the scientific form would show fit in the 11 characters.
  if (magnitude < -4) {
    detail::Decimal r = d;
    detail::roundToSignificant(r, 6);
    if (2 - r.point + r.count <= 11) {
      appendFixed(r, out);
      return;
    }
  }
  appendScientific(d, out);
}

}  // namespace detail

void formatGeneral(double value, std::string& out) {
  if (detail::appendGeneralShort(value, out)) return;
  detail::appendGeneralFromDigits(value, out);
}

}  // namespace oq::numfmt
