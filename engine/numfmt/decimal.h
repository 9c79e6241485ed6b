#pragma once
// A non-negative number as the spreadsheet program sees it before display:
// at most 15 significant decimal digits. Every later step (scaling by
// percent or thousands, rounding to the format's places) works on these
// digits, so 309.405 stays 309.405 and rounds half away from zero to 309.41
// instead of falling to the binary neighbour below.

#include <cstdint>

namespace oq::numfmt::detail {

struct Decimal {
  // Significant digits without leading or trailing zeros; empty for zero.
  char digits[24];
  int count = 0;
  // Digits before the decimal point: value = 0.d1d2d3... * 10^point.
  int point = 0;

  bool isZero() const { return count == 0; }
  // The digit at 10^power (power 0 is the units digit).
  char digitAt(int power) const {
    const int index = point - 1 - power;
    return index >= 0 && index < count ? digits[index] : '0';
  }
  // Number of integer digits (0 when the value is below 1).
  int integerDigits() const { return isZero() || point < 0 ? 0 : point; }
};

// `value` must be finite and non-negative.
Decimal toDecimal(double value);

// Rounds half away from zero to `places` digits after the decimal point
// (negative places round to tens, hundreds...).
void roundToPlaces(Decimal& d, int places);

// Rounds to `significant` digits.
void roundToSignificant(Decimal& d, int significant);

}  // namespace oq::numfmt::detail
