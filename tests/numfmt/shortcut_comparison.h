#pragma once
// Compares the integer-arithmetic shortcuts of the displayed text with the
// general digit path over random values of the kinds sheets hold and the
// kinds that trip rounding. Used by numfmt_test (a few hundred thousand
// values) and by bench/numfmt's shortcut_check (tens of millions).

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/numfmt/format_code.h"
#include "engine/numfmt/numfmt.h"
#include "engine/numfmt/render.h"
#include "engine/numfmt/shortcuts.h"

namespace oq::numfmt::testing {

// Codes whose sections take the plain shortcut, and a few near them that must not.
inline const std::vector<std::string>& shortcutCodes() {
  static const std::vector<std::string> codes = {"0",
                                                 "0.0",
                                                 "0.00",
                                                 "0.000",
                                                 "#,##0",
                                                 "#,##0.00",
                                                 "0%",
                                                 "0.0%",
                                                 "0.00%",
                                                 "#,##0,",
                                                 "0.0,,\"M\"",
                                                 "$#,##0.00_);($#,##0.00)",
                                                 "0.00;-0.00;\"zero\"",
                                                 "#,##0.000000000",
                                                 "0.00E+00",
                                                 "#.00",
                                                 "00.0",
                                                 "0.0#"};
  return codes;
}

// The value generator: integers, halves, decimals of 1 to 15 digits, powers of
// ten and their neighbours, values a hair either side of a rounding boundary,
// each with either sign.
class ShortcutValues {
 public:
  explicit ShortcutValues(std::uint64_t seed) : rng_(seed) {}

  double next() {
    double v = 0;
    switch (rng_() % 8) {
      case 0: v = static_cast<double>(rng_() % pow10(1 + static_cast<int>(rng_() % 15))); break;
      case 1: v = static_cast<double>(rng_() % pow10(1 + static_cast<int>(rng_() % 14))) + 0.5; break;
      case 2:
      case 3: {  // a decimal of 1 to 15 digits with 0 to 15 decimals
        const int digits = 1 + static_cast<int>(rng_() % 15);
        const int places = static_cast<int>(rng_() % 16);
        v = static_cast<double>(rng_() % pow10(digits)) / std::pow(10.0, places);
        break;
      }
      case 4: {  // a power of ten, maybe a step off
        v = std::pow(10.0, static_cast<int>(rng_() % 36) - 18);
        const int step = static_cast<int>(rng_() % 5) - 2;
        for (int i = 0; i < step; ++i) v = std::nextafter(v, INFINITY);
        for (int i = 0; i > step; --i) v = std::nextafter(v, 0.0);
        break;
      }
      case 5:
      case 6: {  // a ...5 tie at one of the places a format rounds to, or next to it
        const int places = static_cast<int>(rng_() % 12);
        const double tie = (static_cast<double>(rng_() % pow10(1 + static_cast<int>(rng_() % 10))) * 10 + 5) /
                           std::pow(10.0, places + 1);
        v = tie;
        const int step = static_cast<int>(rng_() % 3) - 1;
        if (step > 0) v = std::nextafter(v, INFINITY);
        if (step < 0) v = std::nextafter(v, 0.0);
        break;
      }
      default: {  // the edges of General's forms: 10 or 11 digits, 0.0001, 1E+11
        static constexpr double kEdges[] = {
            1e-4, 1e11, 99999999999.5, 9999999999.5, 999999999.95, 0.99999999995, 0.00009999999995, 1e10, 1e9, 0.001};
        v = kEdges[rng_() % 10];
        const int step = static_cast<int>(rng_() % 7) - 3;
        for (int i = 0; i < step; ++i) v = std::nextafter(v, INFINITY);
        for (int i = 0; i > step; --i) v = std::nextafter(v, 0.0);
        break;
      }
    }
    return rng_() % 4 == 0 ? -v : v;
  }

 private:
  static std::uint64_t pow10(int n) {
    std::uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
  }
  std::mt19937_64 rng_;
};

struct ShortcutMismatch {
  std::string code;
  double value;
  std::string shortcut, general;
};

// Runs `count` values through General and every code of shortcutCodes() both
// ways; calls `report` for each difference. Returns the number of texts compared.
inline std::uint64_t compareShortcuts(std::uint64_t count, std::uint64_t seed,
                                      const std::function<void(const ShortcutMismatch&)>& report) {
  std::vector<detail::FormatCode> codes;
  for (const std::string& code : shortcutCodes()) {
    codes.push_back(detail::parseFormatCode(code));
    detail::prepareShortcuts(codes.back());
  }
  ShortcutValues values(seed);
  std::string a, b;
  std::uint64_t compared = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const double v = values.next();
    a.clear(), b.clear();
    formatGeneral(v, a);
    detail::appendGeneralFromDigits(v, b);
    ++compared;
    if (a != b) report({"General", v, a, b});
    for (std::size_t c = 0; c < codes.size(); ++c) {
      a.clear(), b.clear();
      detail::renderNumber(codes[c], v, DateSystem::k1900, a);
      detail::renderNumberWithoutShortcuts(codes[c], v, DateSystem::k1900, b);
      ++compared;
      if (a != b) report({shortcutCodes()[c], v, a, b});
    }
  }
  return compared;
}

}  // namespace oq::numfmt::testing
