// The integer-arithmetic shortcuts give the general path's text, value for
// value. bench/numfmt's shortcut_check runs the same comparison over tens of
// millions of values.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/numfmt/digits.h"
#include "tests/numfmt/shortcut_comparison.h"

namespace {

using oq::numfmt::detail::parseFormatCode;
using oq::numfmt::detail::prepareShortcuts;

// prepareShortcuts sets each section's straight.usable flag. Each case lists the expected flag for
// its leading sections only; the ASSERT guards the indexing below.
TEST(NumfmtShortcuts, TakenByPlainSectionsOnly) {
  struct Case {
    const char* code;
    std::vector<bool> usable;  // per section
  };
  const Case cases[] = {
      {"0.00", {true}},
      {"#,##0", {true}},
      {"0.0%", {true}},
      {"$#,##0.00_);($#,##0.00)", {true, true}},
      {"#,##0,", {true}},
      {"00.0", {false}},  // zero padding
      {"#.00", {false}},  // no integer 0
      {"0.0#", {false}},  // optional decimals
      {"0.00E+00", {false}},
      {"0 \"x\" 0", {false}},  // a literal between placeholders
      {"General;-0.00", {false, true}},
      {"m/d/yyyy", {false}},
  };
  for (const Case& c : cases) {
    auto fc = parseFormatCode(c.code);
    prepareShortcuts(fc);
    // The parse must yield at least as many sections as the case lists, or the loop below would
    // read past the vector.
    ASSERT_GE(fc.sections.size(), c.usable.size()) << c.code;
    for (std::size_t i = 0; i < c.usable.size(); ++i)
      EXPECT_EQ(fc.sections[i].straight.usable, c.usable[i]) << c.code << " section " << i;
  }
}

TEST(NumfmtShortcuts, SameTextsAsTheDigitPath) {
  int mismatches = 0;
  const std::uint64_t compared =
      oq::numfmt::testing::compareShortcuts(300000, 24, [&](const oq::numfmt::testing::ShortcutMismatch& m) {
        if (++mismatches <= 20) {
          std::ostringstream v;
          // Seventeen significant digits print any double exactly enough to read back the same
          // value.
          v.precision(17);
          v << m.value;
          ADD_FAILURE() << m.code << " " << v.str() << ": shortcut \"" << m.shortcut << "\", digit path \"" << m.general
                        << "\"";
        }
      });
  EXPECT_EQ(mismatches, 0);
  // This guards against a comparison that silently checked too few values.
  EXPECT_GT(compared, 300000u);
}

}  // namespace

namespace {

TEST(NumfmtShortcuts, DigitWriters) {
  using namespace oq::numfmt::detail;
  // The values sit at digit-count boundaries, around 2^32, and at the largest uint64, which has 20
  // digits.
  const std::uint64_t values[] = {0,
                                  1,
                                  9,
                                  10,
                                  99,
                                  100,
                                  999,
                                  1000,
                                  4294967295ULL,
                                  4294967296ULL,
                                  99999999999ULL,
                                  999999999999999ULL,
                                  1000000000000000ULL,
                                  18446744073709551615ULL};
  for (std::uint64_t v : values) {
    const std::string expected = std::to_string(v);
    EXPECT_EQ(digitCount(v), static_cast<int>(expected.size())) << v;
    // Forty bytes hold the widest output: 22 padded digits, or 20 digits plus 6 commas.
    char buf[40];
    EXPECT_EQ(std::string(buf, writeUnsigned(buf, v)), expected);
    // The width argument pads with leading zeros, so 999 at width 22 becomes 19 zeros followed by
    // 999.
    EXPECT_EQ(std::string(buf, writeUnsigned(buf, v, 22)), std::string(22 - expected.size(), '0') + expected);
    std::string grouped;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // A comma goes before a digit when the digits left, counting it, are a multiple of three: in
      // 1000 the comma comes before the second digit, where 3 remain.
      if (i > 0 && (expected.size() - i) % 3 == 0) grouped += ',';
      grouped += expected[i];
    }
    EXPECT_EQ(std::string(buf, writeGrouped(buf, v)), grouped);
  }
}

}  // namespace
