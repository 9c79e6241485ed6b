// Scalars, keys and the file operations under the export routines.

#include "engine/export/yaml_text.h"

#include <sys/stat.h>

#include <cstring>

#include "engine/export/output_paths.h"
#include "engine/export/text_file.h"
#include "engine/numfmt/numfmt.h"
#include "tests/export/export_support.h"

namespace oq::test {
namespace {

TEST(yaml_scalar, written_plain_or_double_quoted) {
  struct Case {
    std::string text, written;
  };
  const Case cases[] = {
      // Ordinary texts, including the ones that only look special, stay as they are.
      {"", ""},
      {"Ann", "Ann"},
      {"31", "31"},
      {"TRUE", "TRUE"},
      {"-5", "-5"},
      {"a-b", "a-b"},
      {"x:y", "x:y"},
      {"C#", "C#"},
      {"O'Brien", "O'Brien"},
      {"say \"hi\"", "say \"hi\""},
      {"12:30:00", "12:30:00"},
      {"2021-08-31", "2021-08-31"},
      {"---", "---"},
      {"a  b", "a  b"},
      {"Zürich 東京", "Zürich 東京"},
      {"?x", "?x"},
      {":x", ":x"},
      // Texts a reader would take apart or change.
      {"a: b", "\"a: b\""},
      {"Total:", "\"Total:\""},
      {"x #y", "\"x #y\""},
      {"#1", "\"#1\""},
      {"- item", "\"- item\""},
      {"-", "\"-\""},
      {"? x", "\"? x\""},
      {":", "\":\""},
      {"'quoted'", "\"'quoted'\""},
      {"\"q\"", "\"\\\"q\\\"\""},
      {"&a", "\"&a\""},
      {"*a", "\"*a\""},
      {"!tag", "\"!tag\""},
      {"|", "\"|\""},
      {">x", "\">x\""},
      {"%x", "\"%x\""},
      {"@x", "\"@x\""},
      {"`x", "\"`x\""},
      {"[1]", "\"[1]\""},
      {"{a}", "\"{a}\""},
      {",", "\",\""},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {" ", "\" \""},
      {"line1\nline2", "\"line1\\nline2\""},
      {"a\r\nb", "\"a\\r\\nb\""},
      {"tab\there", "\"tab\\there\""},
      {"back\\slash\tx", "\"back\\\\slash\\tx\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x01\x1b\x7f", "\"\\x01\\e\\x7F\""},
      {"nel\xC2\x85", "\"nel\\x85\""},
      {"c1\xC2\x80", "\"c1\\x80\""},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "\"ls\\u2028ps\\u2029\""},
      {"\xEF\xBB\xBF"
       "bom",
       "\"\\uFEFFbom\""},
      {"bad\xFFutf8", "\"bad\xEF\xBF\xBDutf8\""},
      {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
      // Longer texts are passed a word of eight bytes at a time, the last
      // bytes as a word overlapping the one before: what needs a look counts
      // in the first word, in a later one and in that last overlap.
      {"Customer 1234 of Oslo", "Customer 1234 of Oslo"},
      {"abcdefghi: x", "\"abcdefghi: x\""},
      {"abcdefghijklmno #", "\"abcdefghijklmno #\""},
      {"abcdefghijklmnop\x01", "\"abcdefghijklmnop\\x01\""},
      {"a: bcdefghijklmnop", "\"a: bcdefghijklmnop\""},
      {"abcdefghZürich", "abcdefghZürich"},
      {"2021-02-30 10:00:00", "\"2021-02-30 10:00:00\""},
      // Longer texts, whose ordinary stretches are passed a word at a time: the
      // character that counts in the first, second or a later word.
      {"abcdefgh:ijk", "abcdefgh:ijk"},
      {"abcdefg: ijk", "\"abcdefg: ijk\""},
      {"abcdefgh: ijk", "\"abcdefgh: ijk\""},
      {"abcdefg #x", "\"abcdefg #x\""},
      {"abcdefgh#x", "abcdefgh#x"},
      {"abcdefgh\nx", "\"abcdefgh\\nx\""},
      {"abcdefghijklmno\x7f", "\"abcdefghijklmno\\x7F\""},
      {"abcdefghijklmnop\x01", "\"abcdefghijklmnop\\x01\""},
      {"Customer in Zürich", "Customer in Zürich"},
      {"Customer in \xC2\x85", "\"Customer in \\x85\""},
      {"a plain sentence that goes on and on, with a key: value",
       "\"a plain sentence that goes on and on, with a key: value\""},
      // Texts YAML 1.1 readers cannot construct when plain.
      {"=", "\"=\""},
      {"<<", "\"<<\""},
      {"2021-02-30", "\"2021-02-30\""},
      {"2021-13-01 10:00:00", "\"2021-13-01 10:00:00\""},
      {"2020-02-29", "2020-02-29"},
      {"2021-08-31 25:00:00", "\"2021-08-31 25:00:00\""},
      {"2021-8-31", "2021-8-31"},
      {"2021-08-31 10:00:00 +24", "\"2021-08-31 10:00:00 +24\""},
      {"2021-08-31 10:00:00 +23:60", "\"2021-08-31 10:00:00 +23:60\""},
      {"2021-08-31 10:00:00 -23:59", "2021-08-31 10:00:00 -23:59"},
      {"0x_", "\"0x_\""},
      {"-0b__", "\"-0b__\""},
      {"0x_1", "0x_1"},
      {"0x", "0x"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendScalar(out, c.text);
    EXPECT_EQ(out, c.written) << "text: " << c.text;
  }
}

// What a YAML 1.1 (PyYAML) or 1.2 core-schema reader types, and near misses
// that stay plain strings for both.
// The look that takes a short text in one piece, where bytes may be read
// behind it, says what the look byte by byte says: every byte at every place
// of texts up to a little longer than the piece, behind bytes that would
// count against them.
TEST(yaml_scalar, padded_look_agrees_with_the_plain_one) {
  const std::string base = "0123-5678 abcdefgh";
  std::string buffer;
  for (std::size_t n = 1; n <= base.size(); ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (int b = 0; b < 256; ++b) {
        buffer.assign(base, 0, n);
        buffer[at] = static_cast<char>(b);
        const std::size_t length = buffer.size();
        buffer.append(kPlainScanPadding, ':');
        const std::string_view text(buffer.data(), length);
        ASSERT_EQ(isPaddedPlainScalarSafe(text), isPlainScalarSafe(text)) << n << " " << at << " " << b;
      }
    }
  }
  for (const char* text : {"a: b", "Total:", " x", "x ", "a #b", "1900-02-29", "0x_", "=", "<<", "Zürich", "\xC2\x85",
                           "\xEF\xBB\xBF", "\xFF"}) {
    buffer = text;
    buffer.append(kPlainScanPadding, ' ');
    const std::string_view padded(buffer.data(), std::strlen(text));
    EXPECT_EQ(isPaddedPlainScalarSafe(padded), isPlainScalarSafe(padded)) << text;
  }
}

TEST(yaml_scalar, typed_texts_of_either_yaml_version) {
  const char* typed[] = {"", "~", "null", "NULL", "y", "N", "yes", "Off", "TRUE", "false", ".nan", ".inf", "-.Inf", "0",
                         "-5", "+12", "01234", "09", "1_000", "0x1F", "0o17", "0b101", "-0x_1", "1.5", "1.", ".5",
                         "-.5e+3", "1e5", "1E-05", "6.8523015e+5", "1_000.5", "18:15", "190:20:30", "-1:30",
                         "190:20:30.15", "2024-01-31", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5",
                         "2001-12-15T02:59:43.1Z", "2002-1-2 3:04:05",
                         // Digit separators where a YAML 1.2 reader (ruamel.yaml) takes
                         // them: numbers, or texts that stop the whole file loading.
                         "._5", "._", "-._", "+._5e+3", "-_1", "-_", "+_", "+__1_"};
  const char* strings[] = {"_",           "_1",       "_.5",
                           "a_1",         "1_a",      "._a",
                           "-_a",         "-_.5",     "-_:5",
                           "yes please",  "Yes.",     "nul",
                           "NaN",         ".NaN1",    "inf",
                           "1.2.3",       "1,234",    "1 000",
                           "12:60",       "1:2:3:x",  "0x",
                           "0xG",         "0b2",      "1e",
                           "1e+",         "e5",       "-",
                           "+",           ".",        "2024-1-31",
                           "2024-01-31x", "24-01-31", "2024-01-31 10:00",
                           "12%",         "$5",       "1/2",
                           "1-2",         "Zürich",   "A1",
                           "0.5.1",       "--5"};
  for (const char* t : typed) EXPECT_TRUE(resolvesToNonString(t)) << '"' << t << '"';
  for (const char* t : strings) EXPECT_FALSE(resolvesToNonString(t)) << '"' << t << '"';

  // Quoted only on request, keys as values; the rest as before.
  std::string out;
  appendScalar(out, "01234");
  appendScalar(out, " ", true);
  appendScalar(out, "01234", true);
  appendScalar(out, "", true);
  appendKeyIntro(out, "TRUE", "", true);
  appendScalar(out, "plain", true);
  EXPECT_EQ(out, "01234\" \"\"01234\"\"\"\"TRUE\": plain");
}

// Numbers under a code said to give plain texts are written without a look:
// each such text must be one the look would have let through.
TEST(yaml_scalar, numbers_under_plain_codes_need_no_quoting) {
  const std::string plainCodes[] = {"General", "general", "0",    "0.00", "#,##0",    "#,##0.00",
                                    "0.0%",    "0%",      "#.00", ".0",   "0.00E+00", "##0.0E-0"};
  const std::string otherCodes[] = {"#",      "#,###", "@",  "0.00;(0.00)", "\"$\"0.00", "0.00_)", "?/?",      "0 ?",
                                    "[Red]0", "0.00 ", "0E", "-0",          "%0",        "0.00\\", "0.0\"x\"", "#%0"};
  const double values[] = {0,      -0.3,  0.3,     -1234.5,       1e15,  -1e-7,  1e300,     -1e300,
                           1e-300, 0.005, -0.0049, 123456789.123, 99.95, -99.95, 4.94e-324, 12345678901234567.0};
  for (const std::string& code : plainCodes) {
    const numfmt::NumberFormat format(code);
    EXPECT_TRUE(format.numbersArePlain()) << code;
    for (double v : values) {
      std::string text;
      format.formatNumber(v, numfmt::DateSystem::k1900, text);
      EXPECT_TRUE(isPlainScalarSafe(text)) << code << " " << v << " gives " << text;
    }
  }
  for (const std::string& code : otherCodes) EXPECT_FALSE(numfmt::NumberFormat(code).numbersArePlain()) << code;
}

// Dates and times under a code said to give plain texts, in either date
// system, out of the dates' range and on the days that are no true dates.
TEST(yaml_scalar, dates_under_plain_codes_need_no_quoting) {
  const std::string plainCodes[] = {"m/d/yyyy", "d-mmm-yy", "h:mm",       "m/d/yyyy h:mm",          "h:mm:ss",
                                    "[h]:mm",   "mm:ss.0",  "h:mm AM/PM", "mmmm d, yyyy",           "dddd",
                                    "mm-dd-yy", "d-m-yyyy", "mmm-yyyy",   "dd/mm/yyyy hh:mm:ss.000"};
  // A literal blank after a colon, before a field or at an end; a dash after
  // four digits (1900-01-00 and 1900-02-29 are no dates to a reader); an era,
  // which shows nothing outside the Japanese locale; a second section of
  // another kind.
  const std::string otherCodes[] = {"h: mm",    "hh:mm\" \"", "\" \"h:mm", "yyyy-mm-dd",    "[h]-mm", "[$-411]ge.m.d",
                                    "yyyy-m g", "d \"x\" m",  "m/d;\"x\"", "m/d/yyyy;0.00", "dd#mm"};
  const double values[] = {0,  1,     59,       60,     61,          0.5,     45000.25, 45000.999999,
                           -1, -0.25, -1000.75, -1e300, 2958465.999, 2958466, 1e300,    36526.000005};
  for (const std::string& code : plainCodes) {
    const numfmt::NumberFormat format(code);
    EXPECT_TRUE(format.numbersArePlain()) << code;
    for (const auto dates : {numfmt::DateSystem::k1900, numfmt::DateSystem::k1904}) {
      for (double v : values) {
        std::string text;
        format.formatNumber(v, dates, text);
        EXPECT_TRUE(isPlainScalarSafe(text)) << code << " " << v << " gives " << text;
      }
    }
  }
  for (const std::string& code : otherCodes) EXPECT_FALSE(numfmt::NumberFormat(code).numbersArePlain()) << code;
  std::string zeroDay;
  numfmt::NumberFormat("yyyy-mm-dd").formatNumber(0, numfmt::DateSystem::k1900, zeroDay);
  EXPECT_EQ(zeroDay, "1900-01-00");
  EXPECT_FALSE(isPlainScalarSafe(zeroDay));
}

// The morning/afternoon and era fields, each both a part of the value that
// must be worked out (the time of day, the date) and a text that is plain or
// not: A/P shows its own Latin letters as AM/PM shows its names, an era shows
// nothing outside the Japanese locale, the year of an era shows digits.
TEST(yaml_scalar, morning_and_era_fields_are_worked_out_and_quoted_as_shown) {
  struct Case {
    std::string code;
    double value;
    std::string text;
    bool plain;
  };
  const Case cases[] = {
      {"A/P", 0.7, "P", true},
      {"a/p", 0.25, "a", true},
      {"h:mm A/P", 0.75, "6:00 P", true},
      {"a/p-h", 0.75, "p-6", true},
      {"h:mm 上午/下午", 0.75, "6:00 下午", false},
      {"yyyy ggg", 45000, "2023 ", false},
      {"ggg yyyy", 45000, " 2023", false},
      {"[$-411]ggg", 43586, "令和", false},
      {"[$-411]ge.m.d", 44197, "R3.1.1", false},
      {"[$-411]e", 43585, "31", true},
      {"[$-411]ee/mm/dd", 43586, "01/05/01", true},
  };
  const double values[] = {0, 0.25, 0.75, 1, 60, 43585.5, 45000.999999, -0.5, 2958465.999, 2958466, 1e300};
  for (const Case& c : cases) {
    const numfmt::NumberFormat format(c.code);
    std::string text;
    format.formatNumber(c.value, numfmt::DateSystem::k1900, text);
    EXPECT_EQ(text, c.text) << c.code;
    EXPECT_EQ(format.numbersArePlain(), c.plain) << c.code;
    if (!c.plain) continue;
    for (const auto dates : {numfmt::DateSystem::k1900, numfmt::DateSystem::k1904}) {
      for (double v : values) {
        text.clear();
        format.formatNumber(v, dates, text);
        EXPECT_TRUE(isPlainScalarSafe(text)) << c.code << " " << v << " gives " << text;
      }
    }
  }
}

TEST(yaml_keys, unique_and_non_empty) {
  struct Case {
    std::vector<std::string> headers, keys;
  };
  const Case cases[] = {
      {{"Name", "Age"}, {"Name", "Age"}},
      {{"", "x", ""}, {"A", "x", "C"}},
      {{"Id", "Id", "Id"}, {"Id", "Id_2", "Id_3"}},
      {{"Id", "Id_2", "Id"}, {"Id", "Id_2", "Id_3"}},
      {{"B", ""}, {"B", "B_2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(uniqueKeys(c.headers), c.keys);
  EXPECT_EQ(columnLetters(1), "A");
  EXPECT_EQ(columnLetters(26), "Z");
  EXPECT_EQ(columnLetters(27), "AA");
  EXPECT_EQ(columnLetters(16384), "XFD");
}

TEST(yaml_keys, a_key_too_long_to_be_implicit_is_explicit) {
  std::string out;
  appendKeyIntro(out, std::string(1024, 'k'), "   ");
  EXPECT_EQ(out, std::string(1024, 'k') + ": ");
  out.clear();
  appendKeyIntro(out, std::string(1025, 'k'), "   ");
  EXPECT_EQ(out, "? " + std::string(1025, 'k') + "\r\n   : ");
  // The limit is on UTF-8 bytes: yaml-cpp counts them, not characters.
  std::string wide;
  for (int i = 0; i < 512; ++i) wide += "é";
  out.clear();
  appendKeyIntro(out, wide, "   ");
  EXPECT_EQ(out, wide + ": ");
  wide += "é";
  out.clear();
  appendKeyIntro(out, wide, "   ");
  EXPECT_EQ(out, "? " + wide + "\r\n   : ");
}

TEST(write_text_file, write_number_picks_create_or_append) {
  TempDir dir;
  const std::string p = dir.file("t.yml");
  WriteTextFile("second", p, 2);  // a missing file is created by an append too
  EXPECT_EQ(readFile(p), "second");
  WriteTextFile(" more", p, 2);
  EXPECT_EQ(readFile(p), "second more");
  WriteTextFile("---\r\n", p, 1);  // replaces the whole content
  EXPECT_EQ(readFile(p), "---\r\n");
  WriteTextFile("", p, 1);  // empty content still empties the file
  EXPECT_EQ(readFile(p), "");
  WriteTextFile("", dir.file("new.yml"), 0);
  EXPECT_TRUE(fs::exists(dir.file("new.yml")));
  try {
    WriteTextFile("x", dir.file("missing/t.yml"), 1);
    ADD_FAILURE() << "no FileError";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), dir.file("missing/t.yml") + ": Path not found");
  }
}

TEST(delete_file, removes_read_only_files_and_leaves_folders) {
  TempDir dir;
  const std::string p = dir.file("old.yml");
  writeFile(p, "old");
  ::chmod(p.c_str(), 0444);
  EXPECT_TRUE(DeleteFile(p));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(DeleteFile(p));
  fs::create_directory(dir.path() / "sub.yml");
  EXPECT_FALSE(DeleteFile(dir.file("sub.yml")));
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub.yml"));
}

TEST(output_paths, names_of_pieces_and_the_path_functions) {
  EXPECT_EQ(numberedOutputPath("/out/Sales.yml", 1), "/out/Sales_1.yml");
  EXPECT_EQ(numberedOutputPath("/out/Sales.2021.yml", 12), "/out/Sales.2021_12.yml");
  EXPECT_EQ(numberedOutputPath("/o.d/Sales", 3), "/o.d/Sales_3");
  EXPECT_EQ(FileNameOfPath("/data/Sales.xlsx"), "Sales.xlsx");
  EXPECT_EQ(FileNameOfPath("Sales.xlsx"), "Sales.xlsx");
  EXPECT_EQ(FileNameOfPath("/data/"), "");
  EXPECT_EQ(PathWithoutExtension(""), "");
  EXPECT_EQ(PathWithoutExtension("Report.2021.xlsx"), "Report.2021");
  EXPECT_EQ(PathWithoutExtension("Book"), "Book");
  EXPECT_EQ(PathWithoutExtension(".hidden"), ".hidden");
  EXPECT_EQ(PathWithoutExtension("a."), "a");
}

}  // namespace
}  // namespace oq::test
