// Displayed text by format code, one case per row, grouped by feature.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/numfmt/decimal.h"
#include "engine/numfmt/format_code.h"
#include "engine/numfmt/numfmt.h"

namespace {

using oq::numfmt::DateSystem;
using oq::numfmt::NumberFormat;

// One code, value and displayed text, formatted in whichever date system expectAll is given.
struct NumberCase {
  const char* code;
  double value;
  const char* expected;
};

// The text variant, formatted through formatText.
struct TextCase {
  const char* code;
  const char* text;
  const char* expected;
};

// Each call builds a fresh NumberFormat, so every case parses its code anew into an empty string.
std::string format(const char* code, double value, DateSystem dates = DateSystem::k1900) {
  std::string out;
  NumberFormat(code).formatNumber(value, dates, out);
  return out;
}

// One date system serves the whole list. A failing case reports its code and value, and the rest
// still run.
void expectAll(const std::vector<NumberCase>& cases, DateSystem dates = DateSystem::k1900) {
  for (const NumberCase& c : cases) {
    EXPECT_EQ(format(c.code, c.value, dates), c.expected) << "format [" << c.code << "] value " << c.value;
  }
}

// Sections split only at a semicolon outside quotes, brackets and escapes. A backslash, _ or *
// takes the next character, so in 0_;;0 the first semicolon belongs to the blank and only the
// second splits. An unclosed quote runs to the end, and empty sections are kept.
TEST(Numfmt, SplitSections) {
  struct Case {
    const char* code;
    std::vector<std::string_view> sections;
  };
  const Case cases[] = {
      {"0", {"0"}},
      {"0;(0)", {"0", "(0)"}},
      {"0;;0;@", {"0", "", "0", "@"}},
      {"\"a;b\"0;0", {"\"a;b\"0", "0"}},
      {"0\\;0", {"0\\;0"}},
      {"0_;;0", {"0_;", "0"}},
      {"0*;;0", {"0*;", "0"}},
      {"[$;-409]0;0", {"[$;-409]0", "0"}},
      {"\"open;0", {"\"open;0"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oq::numfmt::detail::splitSections(c.code), c.sections) << c.code;
  }
}

// General shows at most 11 characters. Integers of up to 11 digits stay whole; beyond that,
// scientific form keeps 6 significant digits. 99999999999.5 rounds to 12 digits and so becomes
// 1E+11. A lowercase or empty code acts as General.
TEST(Numfmt, General) {
  expectAll({
      {"General", 0, "0"},
      {"General", 1, "1"},
      {"General", -1, "-1"},
      {"General", 0.1, "0.1"},
      {"General", 0.1 + 0.2, "0.3"},
      {"General", -0.5, "-0.5"},
      {"General", 123456.7, "123456.7"},
      {"General", 3.14159265358979, "3.141592654"},
      {"General", -3.14159265358979, "-3.141592654"},
      {"General", 1234.56789012, "1234.56789"},
      {"General", 1234567890.12, "1234567890"},
      {"General", 12345678901, "12345678901"},
      {"General", -12345678901, "-12345678901"},
      {"General", 123456789012, "1.23457E+11"},
      {"General", 99999999999.5, "1E+11"},
      {"General", 0.000123456789, "0.000123457"},
      {"General", 0.0001, "0.0001"},
      {"General", 1e-11, "1E-11"},
      // Below 0.0001 the decimal form stays while "0.", the zeros and the
      // (at most six) significant digits fit in 11 characters.
      {"General", 0.00001, "0.00001"},
      {"General", -0.00001, "-0.00001"},
      {"General", 2.5e-7, "0.00000025"},
      {"General", 0.000000001, "0.000000001"},
      {"General", 0.000000012, "0.000000012"},
      {"General", -0.000000012, "-0.000000012"},
      {"General", 0.0000000001, "1E-10"},
      {"General", -0.0000000001, "-1E-10"},
      {"General", 0.0000000012, "1.2E-09"},
      {"General", 0.00000000012, "1.2E-10"},
      {"General", 0.00000000123, "1.23E-09"},
      {"General", 0.000012345, "0.000012345"},
      {"General", 0.000001234, "0.000001234"},
      {"General", 0.0000012345, "1.2345E-06"},
      {"General", 0.0000123456, "1.23456E-05"},
      {"General", 0.00001234567, "1.23457E-05"},
      {"General", -0.00001234567, "-1.23457E-05"},
      {"General", 0.0000999999999, "0.0001"},
      {"General", 1e100, "1E+100"},
      {"General", -1.5e-200, "-1.5E-200"},
      {"general", 42, "42"},
      {"", 42, "42"},
  });
}

// The value is first taken to 15 significant digits, then rounded half away from zero. For
// example, 1.005 is stored just below itself, reads 1.00500000000000 at 15 digits, and shows 1.01.
// Ties such as 2.5 go up to 3, and -0.001 keeps its sign as -0.00.
TEST(Numfmt, RoundingTakesFifteenDigitsThenHalfAwayFromZero) {
  expectAll({
      {"0.00", 309.405, "309.41"},
      {"0.00%", -0.01815, "-1.82%"},
      {"0.00%", 0.00805, "0.81%"},
      {"0.00", 1.005, "1.01"},
      {"0.0", 1.15, "1.2"},
      {"0", 0.5, "1"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0", 0.49999999999999994, "1"},  // 0.500000000000000 at 15 digits
      {"0.00", -0.001, "-0.00"},
      {"0", 4294967296.5, "4294967297"},
      {"#,##0.00", 1e20, "100,000,000,000,000,000,000.00"},
  });
}

// The digits every format starts from: the shortest text that reads back when
// it has at most 15 digits, else the 15-digit rounding. Checked against that
// definition on values with few decimals (which take a shortcut) and on
// arbitrary doubles (which do not), across the magnitudes and their edges.
TEST(Numfmt, DecimalDigitsAreTheFifteenDigitRounding) {
  // Shortest round-trip text is used when the e sits at index 16 or less, that is, at most 15
  // digits. Otherwise precision 14 gives 15 significant digits. The exponent gets one added
  // because Decimal's point counts the digits before the decimal point: 309.405 is 3.09405e+02,
  // giving 309405e3.
  auto expected = [](double v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string text(buf, r.ptr);
    if (text.find('e') > 16)  // more than 15 digits
      text.assign(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14).ptr);
    std::string digits;
    for (char c : text.substr(0, text.find('e')))
      if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return digits + "e" + std::to_string(std::stoi(text.substr(text.find('e') + 1)) + 1);
  };
  auto actual = [](double v) {
    const oq::numfmt::detail::Decimal d = oq::numfmt::detail::toDecimal(v);
    return std::string(d.digits, static_cast<size_t>(d.count)) + "e" + std::to_string(d.point);
  };
  // The fixed seed makes every run check the same values.
  std::mt19937_64 rng(7);
  std::vector<double> values = {0.1, 0.2, 0.1 + 0.2, 309.405, 1e-8, 9.99999999999999e-9, 1e-9, 0.999999999999999,
                                0.9999999999999999, 99999999999999.9, 999999999999999.0, 1e15 - 0.5, 123456.7, 45572.7,
                                2.675, 1.0000000000000002, 5e-324, 1.7976931348623157e308,
                                // 16 digits ending in an exact 5: ties at the 15th digit
                                100000000000000.5, 123456789012345.5, 999999999999999.5, 4503599627370495.5,
                                1234567.0 / 7, 2.0 / 3, 1e-8 / 3};
  for (int i = 0; i < 200000; ++i) {
    // Full 53-bit mantissas from 1e-8 to 1e15, where most cells' numbers are.
    values.push_back(std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 78) - 80));
    // Up to 12 digits divided by up to 11 powers of ten, then scaled by 10^-10 to 10^9, gives
    // values with few decimals, the kind that take the shortcut.
    const int decimals = static_cast<int>(rng() % 12);
    const auto mantissa = static_cast<double>(rng() % 1000000000000ULL);
    const double scale = std::pow(10.0, static_cast<int>(rng() % 20) - 10);
    values.push_back(mantissa / std::pow(10.0, decimals) * scale);
    // Clearing bit 52 rules out the all-ones exponent, so no infinity or NaN can appear. Zero and
    // subnormals can, and zero is dropped below.
    std::uint64_t bits = rng() & 0x7FEFFFFFFFFFFFFFULL;  // finite, positive
    double any;
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);
  }
  int mismatches = 0;
  for (double v : values) {
    // This also drops the zero the scaled values give when the mantissa draw is 0.
    if (!(v > 0) || !std::isfinite(v)) continue;
    // Every mismatch fails the test, but only the first ten are described.
    if (actual(v) != expected(v) && ++mismatches <= 10)
      ADD_FAILURE() << v << ": " << actual(v) << " vs " << expected(v);
  }
}

// 0 always shows a digit, # shows nothing for a missing digit, and ? shows a space. The decimal
// point stays even when no decimal digit follows, as 1 under 0.## shows. Literals between
// placeholders land between the digits they split.
TEST(Numfmt, DigitPlaceholders) {
  expectAll({
      {"0", 12345, "12345"},
      {"00000", 123, "00123"},
      {"#", 0, ""},
      {"#.##", 0.5, ".5"},
      {"0.##", 1, "1."},
      {"0.0#", 1.5, "1.5"},
      {"0.0#", 1.567, "1.57"},
      {"???.??", 1.5, "  1.5 "},
      {"0.0?", 1.5, "1.5 "},
      {".00", 3.14159, "3.14"},
      {".00", 0.5, ".50"},
      {"000-00-0000", 123456789, "123-45-6789"},
  });
}

// A comma between placeholders groups thousands. Each comma after the last placeholder divides by
// 1000, so 12345 under 0, shows 12. % multiplies by 100, so -0.125 becomes -12.5 and rounds away
// to -13.
TEST(Numfmt, ThousandsAndScaling) {
  expectAll({
      {"#,##0", 1234567, "1,234,567"},
      {"#,##0.00", -1234.567, "-1,234.57"},
      {"#,##0", 0, "0"},
      {"#,##0", 999.5, "1,000"},
      {"0,", 12345, "12"},
      {"#,##0,,\"M\"", 1234567890, "1,235M"},
      {"0.0,,", 1234567, "1.2"},
      {"0%", 0.5, "50%"},
      {"0.0%", 0.1234, "12.3%"},
      {"0%", -0.125, "-13%"},
  });
}

// E+ always signs the exponent, while E- signs only negative ones. With three integer placeholders
// the exponent is a multiple of 3: 12345 becomes 12.345E+3. Rounding can carry into a new digit,
// so 9.99 becomes 10 and is shown as 1E+1.
TEST(Numfmt, Scientific) {
  expectAll({
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E+00", 0.00012345, "1.23E-04"},
      {"0.00E-00", 12345, "1.23E04"},
      {"0.00E-00", 0.00012345, "1.23E-04"},
      {"0.00E+00", 0, "0.00E+00"},
      {"0.00E+00", -12345, "-1.23E+04"},
      {"0E+0", 9.99, "1E+1"},
      {"0.0E+0", 9.96, "1.0E+1"},
      {"##0.0E+0", 12345, "12.3E+3"},
      {"##0.0E+0", 0.0012345, "1.2E-3"},
      {"00.0E+0", 12345, "12.3E+3"},
  });
}

// The count of ? in the denominator bounds its size, so 3.14159 with two places is 3 1/7. A fixed
// denominator is not reduced, as 4/16 shows. When the fraction rounds away, as 1.9 in quarters
// gives 8/4, only the integer shows, followed by blanks as wide as the fraction. Without a #
// integer part, the fraction is improper, as 5/2 shows.
TEST(Numfmt, Fractions) {
  expectAll({
      {"# ?/?", 1.5, "1 1/2"},
      {"# ?/?", -1.5, "-1 1/2"},
      {"# ?/?", 2, "2    "},
      {"# ?/?", 0.25, " 1/4"},
      {"# ?\?/??", 3.14159, "3  1/7 "},
      {"# ?/16", 1.25, "1 4/16"},
      {"# ?/4", 1.9, "2    "},
      {"?\?/??", 0.75, " 3/4 "},
      {"?\?/??", 2.5, " 5/2 "},
      {"0 ?/?", 0.5, "0 1/2"},
      {"?/?", 1e20, "100000000000000000000/1"},
      // Scaled or multiplied past the double range, there is no fraction to show.
      {"?/??%", 1e308, "#NUM!"},
      {"?/??%", -1e308, "#NUM!"},
      {"# ?/16", 1.7e308, "#NUM!"},
      {"?/?%", 1e10, "1000000000000/1%"},
  });
}

// _ leaves a space as wide as the next character. * repeats its character to fill a column, which
// adds nothing here since there is no width. Each 0 in 0\;0 takes one digit of 12, so the escaped
// semicolon lands between them.
TEST(Numfmt, LiteralsEscapesBlanksAndFill) {
  expectAll({
      {"\"$\"0.00", 5, "$5.00"},
      {"0\" kg\"", 12, "12 kg"},
      {"\\$0", 3, "$3"},
      {"$0", 3, "$3"},
      {"_(0_)", 5, " 5 "},
      {"*-0", 7, "7"},
      {"0*x", 7, "7"},
      {"(0)", 7, "(7)"},
      {"0 \"units\";(0) \"units\"", -4, "(4) units"},
      {"\"text\"", 7, "text"},
      {"\"a;b\"0", 7, "a;b7"},
      {"0\\;0", 12, "1;2"},
  });
}

// With two sections the second takes negatives without their sign, and zero goes to the first
// unless a third section exists. An empty section shows nothing. When the first section has a
// condition, a value falling to the second keeps its minus sign (-5 shows -5), while a plain
// negative section drops it (-3 shows 3). Color tags add no text.
TEST(Numfmt, SectionsAndConditions) {
  expectAll({
      {"0;(0)", -5, "(5)"},
      {"0;(0)", 5, "5"},
      {"0;(0)", 0, "0"},
      {"0;(0);\"zero\"", 0, "zero"},
      {"0;-0;;@", 0, ""},
      {"0;;0", -3, ""},
      {"[>=100]\"big\";[<0]\"neg\";\"small\"", 150, "big"},
      {"[>=100]\"big\";[<0]\"neg\";\"small\"", -1, "neg"},
      {"[>=100]\"big\";[<0]\"neg\";\"small\"", 5, "small"},
      {"[>=1000]#,##0,\"K\";0", 123456, "123K"},
      {"[>=1000]#,##0,\"K\";0", -5, "-5"},
      {"[Red]0.00", -1.5, "-1.50"},
      {"[Color10]0;[Blue]0", -3, "3"},
      {"[<=9999999]###-####;(###) ###-####", 5551234, "555-1234"},
      {"[<=9999999]###-####;(###) ###-####", 2125551234, "(212) 555-1234"},
  });
}

// [$symbol-locale] shows the symbol, a locale tag alone shows nothing, and [$USD] with no locale
// shows USD. [DBNum1] is accepted and gives plain digits here.
TEST(Numfmt, CurrencyAndLocaleTags) {
  expectAll({
      {"[$€-407]#,##0.00", 1234.5, "€1,234.50"},
      {"#,##0.00\\ [$€-1]", 3, "3.00 €"},
      {"[$-409]0.00", 2, "2.00"},
      {"[$USD]\\ 0", 3, "USD 3"},
      {"[$£-809]#,##0.00;\\-[$£-809]#,##0.00", -2, "-£2.00"},
      {"[DBNum1]0", 5, "5"},
  });
}

// Ids outside the table, such as -1 and 164, give an empty code.
TEST(Numfmt, BuiltinFormats) {
  EXPECT_EQ(oq::numfmt::builtinFormatCode(0), "General");
  EXPECT_EQ(oq::numfmt::builtinFormatCode(14), "m/d/yyyy");
  EXPECT_EQ(oq::numfmt::builtinFormatCode(22), "m/d/yyyy h:mm");
  EXPECT_EQ(oq::numfmt::builtinFormatCode(49), "@");
  EXPECT_EQ(oq::numfmt::builtinFormatCode(-1), "");
  EXPECT_EQ(oq::numfmt::builtinFormatCode(164), "");
  struct Case {
    int id;
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {1, 2.5, "3"},
      {2, 2.5, "2.50"},
      {3, 1234.5, "1,235"},
      {4, -1234.5, "-1,234.50"},
      {5, -1234, "($1,234)"},
      {7, 1234.5, "$1,234.50 "},
      {9, 0.25, "25%"},
      {10, 0.25, "25.00%"},
      {11, 1234, "1.23E+03"},
      {12, 0.5, " 1/2"},
      {13, 0.3, "  3/10"},
      {14, 45000, "3/15/2023"},
      {15, 45000, "15-Mar-23"},
      {16, 45000, "15-Mar"},
      {17, 45000, "Mar-23"},
      {18, 0.75, "6:00 PM"},
      {19, 0.75, "6:00:00 PM"},
      {20, 0.75, "18:00"},
      {21, 0.75, "18:00:00"},
      {22, 45000.75, "3/15/2023 18:00"},
      {37, -1234, "(1,234)"},
      {38, 1234, "1,234 "},
      {39, -1234, "(1,234.00)"},
      {40, 1234, "1,234.00"},
      {41, -1234, " (1,234)"},
      {41, 0, " - "},
      {42, 1234, " $1,234 "},
      {43, 0, " -   "},
      {44, 1234.5, " $1,234.50 "},
      {45, 0.5 / 24, "30:00"},
      {46, 1.5, "36:00:00"},
      {47, 1.25 / 86400, "00:01.3"},
      {48, 12345, "12.3E+3"},
      {49, 12.5, "12.5"},
  };
  for (const Case& c : cases) {
    std::string out;
    NumberFormat(oq::numfmt::builtinFormatCode(c.id)).formatNumber(c.value, DateSystem::k1900, out);
    EXPECT_EQ(out, c.expected) << "built-in " << c.id << " value " << c.value;
  }
}

// Day 0 shows as 1/0/1900, and day 60 as a 29 February 1900. Later days are counted past it, so 61
// is 1 March and day 1 is a Sunday. bbbb adds 543 to the year: 2023 shows 2566. Under [$-411], ggg
// names the era and e counts years within it: 43586 starts a new era as 01, while 43585 is still
// year 31 of the one before. With no locale tag, ggg shows nothing.
TEST(Numfmt, Dates1900) {
  expectAll({
      {"m/d/yyyy", 0, "1/0/1900"},
      {"m/d/yyyy", 1, "1/1/1900"},
      {"m/d/yyyy", 59, "2/28/1900"},
      {"m/d/yyyy", 60, "2/29/1900"},
      {"m/d/yyyy", 61, "3/1/1900"},
      {"m/d/yyyy", 2958465, "12/31/9999"},
      {"yyyy-mm-dd", 45000, "2023-03-15"},
      {"dddd, mmmm d, yyyy", 45000, "Wednesday, March 15, 2023"},
      {"ddd dd mmm yy", 44927, "Sun 01 Jan 23"},
      {"dddd", 1, "Sunday"},
      {"dddd", 61, "Thursday"},
      {"mmmmm", 45000, "M"},
      {"yy", 45000, "23"},
      {"e", 45000, "2023"},
      {"bbbb", 45000, "2566"},
      {"[$-F800]dddd, mmmm dd, yyyy", 45000, "Wednesday, March 15, 2023"},
      {"[$-x-sysdate]dddd, mmmm dd, yyyy", 45000, "Wednesday, March 15, 2023"},
      {"[$-409]mmm\\-yy", 45000, "Mar-23"},
      {"[$-411]ggge\"年\"m\"月\"d\"日\"", 44197, "令和3年1月1日"},
      {"[$-411]gge", 32874, "平2"},
      {"[$-411]ge.m.d", 44197, "R3.1.1"},
      {"[$-411]ggg ee", 43586, "令和 01"},
      {"[$-411]ggg e", 43585, "平成 31"},
      {"yyyy ggg", 45000, "2023 "},
      {"0;0;kg", 0, "kg"},
  });
}

// AM/PM turns h into a 12-hour clock in which 0 shows 12. m directly after h means minutes; alone,
// mm means month. Time is rounded to the shown second first: 0.99999 is 86399.136 s, which becomes
// 86399 and shows 23:59. 0.999999 is 86399.9136 s, which becomes 86400 and carries into the next
// day. Bracketed [h] counts elapsed hours without wrapping.
TEST(Numfmt, Times) {
  expectAll({
      {"h:mm:ss", 0.5, "12:00:00"},
      {"h:mm AM/PM", 0.75, "6:00 PM"},
      {"h:mm AM/PM", 0, "12:00 AM"},
      {"hh:mm A/P", 0.25, "06:00 A"},
      {"h:mm a/p", 0.75, "6:00 p"},
      {"h:m", 0.5 + 5.0 / 1440, "12:5"},
      {"m:ss", 5.0 / 1440 + 7.0 / 86400, "5:07"},
      {"mm", 45000.5 + 5.0 / 1440, "03"},
      {"[h]:mm:ss", 1.5, "36:00:00"},
      {"[mm]:ss", 0.5 / 24, "30:00"},
      {"[ss]", 1.0 / 1440, "60"},
      {"[h]:mm:ss", 2.9999999999999996, "72:00:00"},
      {"h:mm:ss", 0.99999999, "0:00:00"},
      {"h:mm", 0.99999, "23:59"},
      {"m/d/yyyy h:mm", 45000.999999, "3/16/2023 0:00"},
      {"hh:mm:ss.000", 0.70707, "16:58:10.848"},
      {"mm:ss.00", 1.234567 / 86400, "00:01.23"},
      {"[$-F400]h:mm:ss AM/PM", 0.75, "6:00:00 PM"},
      {"[$-x-systime]h:mm:ss AM/PM", 0.75, "6:00:00 PM"},
      // The East Asian morning/afternoon markers, each half as written.
      {"h:mm 上午/下午", 0.75, "6:00 下午"},
      {"上午/下午h:mm", 0, "上午12:00"},
      {"hh:mm:ss 上午/下午", 0.5 - 1.0 / 86400, "11:59:59 上午"},
      {"yyyy/m/d 上午/下午h:mm", 45000.5, "2023/3/15 下午12:00"},
      {"午前/午後h時mm分", 0.5, "午後12時00分"},
      {"오전/오후 h:mm", 0.9, "오후 9:36"},
      {"\"上午/下午\"h:mm", 0.75, "上午/下午18:00"},
  });
}

// Days before 0 or past the last day show the plain number, and so does a negative time in the
// 1900 system.
TEST(Numfmt, DatesOutOfRangeKeepTheNumber) {
  expectAll({
      {"m/d/yyyy", -1, "-1"},
      {"h:mm", -0.25, "-0.25"},
      {"m/d/yyyy", 2958466, "2958466"},
  });
}

// Day 0 is 1 January 1904 and 1462 days later is 1/2/1908, so the last day shown is 2957003.
// Unlike 1900, a negative time is shown with a minus sign.
TEST(Numfmt, Dates1904) {
  expectAll(
      {
          {"m/d/yyyy", 0, "1/1/1904"},
          {"m/d/yyyy", 1462, "1/2/1908"},
          {"dddd", 0, "Friday"},
          {"h:mm", -0.25, "-6:00"},
          {"m/d/yyyy", 2957003, "12/31/9999"},
          {"m/d/yyyy", 2957004, "2957004"},
      },
      DateSystem::k1904);
}

// Text goes to a fourth section when there is one, otherwise to a section holding @. With neither,
// it shows unchanged. A fourth section without @ shows only its literals. Empty text gives empty
// output even with _ blanks. Under General, digits given as text stay text.
TEST(Numfmt, TextCells) {
  const TextCase cases[] = {
      {"@", "abc", "abc"},       {"\"x\"@\"y\"", "abc", "xabcy"},
      {"0;0;0", "abc", "abc"},   {"0;0;0;\"t:\"@", "abc", "t:abc"},
      {"0.00;@", "abc", "abc"},  {"0;0;0;\"fixed\"", "abc", "fixed"},
      {"_(@_)", "abc", " abc "}, {"_(@_)", "", ""},
      {"General", "12", "12"},
  };
  for (const TextCase& c : cases) {
    std::string out;
    NumberFormat(c.code).formatText(c.text, out);
    EXPECT_EQ(out, c.expected) << "format [" << c.code << "] text " << c.text;
  }
}

// Any section with date or time codes makes the whole format a date format. The s inside the Rs.
// prefix does not count. code() returns the code as given.
TEST(Numfmt, IsDateTime) {
  EXPECT_TRUE(NumberFormat("m/d/yyyy").isDateTime());
  EXPECT_TRUE(NumberFormat("[h]:mm").isDateTime());
  EXPECT_TRUE(NumberFormat("0;[Red]h:mm").isDateTime());
  EXPECT_FALSE(NumberFormat("0.00").isDateTime());
  EXPECT_FALSE(NumberFormat("General").isDateTime());
  EXPECT_FALSE(NumberFormat("Rs.#,##0.00").isDateTime());
  EXPECT_FALSE(NumberFormat("@").isDateTime());
  EXPECT_EQ(NumberFormat("0.0").code(), "0.0");
}

// The output is never checked and simply accumulates across calls. The test asserts only that
// nothing throws or crashes and that code() keeps the text unchanged.
TEST(Numfmt, MalformedCodesNeverThrowOrCrash) {
  const char* codes[] = {"[",
                         "]",
                         "\"",
                         "\"open",
                         "\\",
                         "_",
                         "*",
                         "[>=",
                         "[>=x]0",
                         "[$",
                         "0.00E+",
                         "E+0",
                         "0;0;0;0;0;0",
                         ";;;",
                         "%%%%%%%%%%%%%%%%%%%%0",
                         "0,,,,,,,,,,,,,,,,,,,,,,,",
                         "?/",
                         "/?",
                         "#/#/#",
                         "[hhhhhhhhhhhhhhhhhhhhhhhhhhhhh]",
                         "\xff\xfe",
                         "\xe2\x82",
                         "0.0.0.0",
                         "mmmmmmmmm",
                         ".000000",
                         "B2",
                         "AM/PM",
                         "0E+00000000000000000000000000"};
  const double values[] = {0, 1, -1, 0.5, 1e308, -1e308, 1e-308, 123456789.123456789, 2958465.99999};
  for (const char* code : codes) {
    NumberFormat f(code);
    EXPECT_EQ(f.code(), code);
    for (double v : values) {
      std::string out;
      f.formatNumber(v, DateSystem::k1900, out);
      f.formatNumber(v, DateSystem::k1904, out);
    }
    std::string out;
    f.formatText("text", out);
  }
}

// Codes thrown together from the characters that mean something in a code.
TEST(Numfmt, RandomCodesNeverThrowOrCrash) {
  // Single bytes are picked, so a code can split the multibyte sequence at the alphabet's end and
  // carry broken UTF-8.
  const std::string alphabet = "0#?.,%E+-/\\\"_*[]$@;:hmsdyAPMGeneral bB12 \xe2\x82\xac<>=";
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential generator yields the same 3000 codes on every run; its upper
  // bits are used.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  const double values[] = {0, -1.5, 0.25, 12345.678, 45000.75, 1e15, -1e-9};
  for (int i = 0; i < 3000; ++i) {
    std::string code;
    // Lengths run from 0 to 15, so an empty code is among those tried.
    const int length = static_cast<int>(next() % 16);
    for (int k = 0; k < length; ++k) code += alphabet[next() % alphabet.size()];
    NumberFormat f(code);
    for (double v : values) {
      std::string out;
      f.formatNumber(v, DateSystem::k1900, out);
      f.formatNumber(v, DateSystem::k1904, out);
      f.formatText("t", out);
    }
  }
}

TEST(Numfmt, AppendsToOutput) {
  // formatNumber and formatGeneral both append to the string rather than replace it, so the prefix
  // survives and the two results follow it in call order.
  std::string out = "x=";
  NumberFormat("0.0").formatNumber(2, DateSystem::k1900, out);
  oq::numfmt::formatGeneral(3, out);
  EXPECT_EQ(out, "x=2.03");
}

}  // namespace
