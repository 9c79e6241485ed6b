#pragma once
// Integer digits for the displayed texts, written two at a time from a table,
// and the short-decimal form of a double that most cells' numbers have.

#include <cstdint>
#include <cstring>

namespace oq::numfmt::detail {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr std::uint64_t kPow10[20] = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1000ULL,
                                             10000ULL,
                                             100000ULL,
                                             1000000ULL,
                                             10000000ULL,
                                             100000000ULL,
                                             1000000000ULL,
                                             10000000000ULL,
                                             100000000000ULL,
                                             1000000000000ULL,
                                             10000000000000ULL,
                                             100000000000000ULL,
                                             1000000000000000ULL,
                                             10000000000000000ULL,
                                             100000000000000000ULL,
                                             1000000000000000000ULL,
                                             10000000000000000000ULL};

// v / 10^k for k up to 19, by a constant divisor each (a multiplication, where
// a division by a variable costs tens of cycles).
inline std::uint64_t divPow10(std::uint64_t v, int k) {
  switch (k) {
    case 0: return v;
    case 1: return v / 10ULL;
    case 2: return v / 100ULL;
    case 3: return v / 1000ULL;
    case 4: return v / 10000ULL;
    case 5: return v / 100000ULL;
    case 6: return v / 1000000ULL;
    case 7: return v / 10000000ULL;
    case 8: return v / 100000000ULL;
    case 9: return v / 1000000000ULL;
    case 10: return v / 10000000000ULL;
    case 11: return v / 100000000000ULL;
    case 12: return v / 1000000000000ULL;
    case 13: return v / 10000000000000ULL;
    case 14: return v / 100000000000000ULL;
    case 15: return v / 1000000000000000ULL;
    case 16: return v / 10000000000000000ULL;
    case 17: return v / 100000000000000000ULL;
    case 18: return v / 1000000000000000000ULL;
    default: return v / 10000000000000000000ULL;
  }
}

// Number of decimal digits of v (1 for 0): from its bit length (1233 / 4096
// is just above log10(2)), corrected by one comparison.
inline int digitCount(std::uint64_t v) {
  const int bits = 64 - __builtin_clzll(v | 1);
  const int guess = (bits * 1233) >> 12;
  return guess + ((v | 1) >= kPow10[guess] ? 1 : 0);
}

// Writes v as exactly `width` digits (leading zeros included) ending at `end`;
// v must be below 10^width. Below 2^32 in 32-bit arithmetic, which is cheaper.
inline void writeDigitsBackward(char* end, std::uint64_t v, int width) {
  while (width >= 2 && v > UINT32_MAX) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
    width -= 2;
  }
  auto small = static_cast<std::uint32_t>(v);
  while (width >= 2) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (small % 100), 2);
    small /= 100;
    width -= 2;
  }
  if (width == 1) *--end = static_cast<char>('0' + small);
}

// Writes v in decimal at p, at least `minWidth` digits; returns the end.
inline char* writeUnsigned(char* p, std::uint64_t v, int minWidth = 1) {
  int n = digitCount(v);
  if (n < minWidth) n = minWidth;
  writeDigitsBackward(p + n, v, n);
  return p + n;
}

// Writes v in decimal with a comma before each group of three digits.
inline char* writeGrouped(char* p, std::uint64_t v) {
  const int n = digitCount(v);
  char* const end = p + n + (n - 1) / 3;
  char* q = end;
  while (v >= 1000) {
    q -= 3;
    writeDigitsBackward(q + 3, v % 1000, 3);
    *--q = ',';
    v /= 1000;
  }
  writeDigitsBackward(q, v, digitCount(v));
  return end;
}

inline constexpr double kDoublePow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A positive finite value that is n / 10^k for an n below 10^15 and k at most
// `maxPlaces` (at most 15): the smallest such k and its n. That decimal is the
// value's 15-digit rounding, from which every displayed text starts: a decimal
// of at most 15 digits that reads back as a double is that double's nearest
// 15-digit decimal, their spacing being wider than the double's. Integers,
// halves and prices take one to three multiplications and divisions here, where
// the general digit step costs a great deal more.
inline bool shortDecimal(double value, int maxPlaces, std::uint64_t& n, int& k) {
  if (!(value < 1e15)) return false;
  // Whole numbers need no division.
  if (value == static_cast<double>(static_cast<std::uint64_t>(value))) {
    n = static_cast<std::uint64_t>(value);
    k = 0;
    return true;
  }
  for (int places = 1; places <= maxPlaces; ++places) {
    const double scaled = value * kDoublePow10[places];
    if (!(scaled < 1e15)) return false;
    const auto candidate = static_cast<std::uint64_t>(scaled + 0.5);
    // Both exact in a double, so the division is the correctly rounded
    // quotient: equal only when the decimal reads back as the value.
    if (static_cast<double>(candidate) / kDoublePow10[places] == value) {
      n = candidate;
      k = places;
      return true;
    }
  }
  return false;
}

// magnitude * 10^power rounded half up to an integer, as the displayed text
// rounds the value's 15-digit decimal, without finding that decimal: the two
// differ by at most 5e-15 of the value (the product's own rounding adds a
// fifty-fifth of that), so wherever the product lies further than that from
// a half-way point both round to the same integer. False near a half-way
// point and from 10^15 on, where the caller takes the exact digits.
inline bool roundScaled(double magnitude, int power, std::uint64_t& units) {
  if (power < -22 || power > 22) return false;
  const double scaled = power >= 0 ? magnitude * kDoublePow10[power] : magnitude / kDoublePow10[-power];
  if (!(scaled < 1e15)) return false;
  const auto below = static_cast<std::uint64_t>(scaled);
  const double fromHalf = scaled - static_cast<double>(below) - 0.5;
  const double margin = scaled * 1e-14;
  if (fromHalf <= margin && fromHalf >= -margin) return false;
  units = below + (fromHalf > 0 ? 1 : 0);
  return true;
}

}  // namespace oq::numfmt::detail
