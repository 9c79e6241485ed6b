// Text tables written by the tests: the separator guessed, quoting, byte-order
// mark, line ends, rows of unequal length, and text that is no table.

#include "engine/csv/csv_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "engine/workbook.h"
#include "fixture.h"
#include "refusal.h"

namespace oq {
namespace {

using Grid = std::vector<std::vector<std::string>>;

// The sheet as a grid of its used range.
Grid grid(const Worksheet& ws) {
  Grid g;
  for (std::int32_t r = 1; r <= ws.lastRow(); ++r) {
    g.emplace_back();
    for (std::int32_t c = 1; c <= ws.lastColumn(); ++c) g.back().push_back(ws.text(r, c));
  }
  return g;
}

Grid read(const test::TempDir& dir, const std::string& bytes, const std::string& name = "table.csv") {
  const std::string path = dir.file(name);
  test::writeFile(path, bytes);
  auto wb = openWorkbook(path);
  EXPECT_EQ(wb->sheetCount(), 1u);
  return grid(*wb->loadSheet(0));
}

TEST(csv_reader, fields_as_they_stand_in_a_grid) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    Grid expected;
  };
  const std::vector<Case> cases = {
      {"comma", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      // Nothing is taken for a number or a date: leading zeros and all stay.
      {"no_type_guessing",
       "id,when,amount\n007,2024-02-29,1e3\n",
       {{"id", "when", "amount"}, {"007", "2024-02-29", "1e3"}}},
      {"semicolon_with_decimal_commas",
       "Name;Price\nApple;1,50\nPear;2\n",
       {{"Name", "Price"}, {"Apple", "1,50"}, {"Pear", "2"}}},
      {"tab_with_commas_in_text",
       "who\tage\nSmith, John\t42\nDoe, Jane\t37\n",
       {{"who", "age"}, {"Smith, John", "42"}, {"Doe, Jane", "37"}}},
      {"named_separator_line", "sep=;\na;b,c\n1;2\n", {{"a", "b,c"}, {"1", "2"}}},
      {"one_column", "title\nfirst\nsecond", {{"title"}, {"first"}, {"second"}}},
      {"quoted_separators_quotes_and_line_breaks",
       "k,v\n\"a,b\",\"say \"\"hi\"\"\"\n\"two\r\nlines\",\"\"\n",
       {{"k", "v"}, {"a,b", "say \"hi\""}, {"two\nlines", ""}}},
      {"text_after_a_closing_quote_and_quotes_inside_plain_fields", "\"ab\"cd,5\" screen\n", {{"abcd", "5\" screen"}}},
      {"byte_order_mark", "\xEF\xBB\xBFh1,h2\nx,y\n", {{"h1", "h2"}, {"x", "y"}}},
      {"crlf_and_lone_cr", "a,b\r\nc,d\re,f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
      {"utf8_text",
       "name,city\nJos\xC3\xA9,\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80\n",
       {{"name", "city"}, {"Jos\xC3\xA9", "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80"}}},
      // Rows of unequal length fill the grid; empty rows in between stay, trailing ones go.
      {"unequal_rows",
       "a,b\n1\n\n1,2,3,4\n,,\n\n",
       {{"a", "b", "", ""}, {"1", "", "", ""}, {"", "", "", ""}, {"1", "2", "3", "4"}}},
      {"spaces_kept", " a , b \n", {{" a ", " b "}}},
      {"empty_file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(dir, c.bytes), c.expected);
  }
}

TEST(csv_reader, separator_guessed_from_the_first_rows) {
  struct Case {
    std::string head;
    bool complete;
    char separator;
  };
  const std::vector<Case> cases = {
      {"a,b,c\n1,2,3\n", true, ','},
      {"a;b;c\n1;2;3\n", true, ';'},
      {"a\tb\n1\t2\n", true, '\t'},
      {"a;b\n1,5;2,5\n3;4\n", true, ';'},        // commas only inside some fields
      {"\"x;y\",b\n\"1;2\",c\n", true, ','},     // separators inside quotes do not count
      {"a,b,c\n1,2,3\n4,5,6\n7,8", false, ','},  // a last row cut short is not asked
      {"plain words\nno separators\n", true, ','},
      {"a;b;c\n1;2\n", true, ';'},  // no agreement: the one found in most rows
      {"", true, ','},
  };
  for (const Case& c : cases) EXPECT_EQ(csv::sniffSeparator(c.head, c.complete), c.separator) << c.head;
}

TEST(csv_reader, named_after_the_file_and_read_in_pieces) {
  test::TempDir dir;
  // Long enough that multi-byte characters, quoted line breaks and CR LF pairs
  // fall across the pieces the file is read in.
  std::string bytes = "col,text\r\n";
  std::string expectedText;
  for (int r = 0; r < 4000; ++r) bytes += std::to_string(r) + ",\"\xC3\xA9t\xC3\xA9\r\n\xE2\x82\xAC \"\"q\"\"\"\r\n";
  const std::string path = dir.file("v1.2 report.txt");
  test::writeFile(path, bytes);
  auto wb = openWorkbook(path);
  EXPECT_EQ(wb->sheetName(0), "v1.2 report");
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    auto ws = csv::openCsv(path, {.chunkSize = chunk})->loadSheet(0);
    ASSERT_EQ(ws->lastRow(), 4001);
    ASSERT_EQ(ws->lastColumn(), 2);
    for (int r : {2, 1000, 3001, 4001}) {
      EXPECT_EQ(ws->text(r, 1), std::to_string(r - 2));
      EXPECT_EQ(ws->text(r, 2), "\xC3\xA9t\xC3\xA9\n\xE2\x82\xAC \"q\"");
    }
  }
}

// UTF-16 as a byte order names it (u16 gives the units; `big` the byte order).
std::string utf16(std::u16string_view text, bool big = false) {
  std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t u : text) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    bytes += big ? hi : lo;
    bytes += big ? lo : hi;
  }
  return bytes;
}

// "Unicode Text" as spreadsheet programs export it: UTF-16 with a byte-order
// mark, tab-separated, CR LF; and .csv files saved as UTF-16.
TEST(csv_reader, utf16_tables_with_a_byte_order_mark) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* file;
    Grid expected;
  };
  const std::vector<Case> cases = {
      {"unicode_text",
       utf16(u"Name\tCity\r\nJos\u00E9\tK\u00F6ln, Mitte\r\n\"a\tb\"\t\u6771\u4EAC\r\n"),
       "export.txt",
       {{"Name", "City"}, {"Jos\xC3\xA9", "K\xC3\xB6ln, Mitte"}, {"a\tb", "\xE6\x9D\xB1\xE4\xBA\xAC"}}},
      {"big_endian_csv", utf16(u"a,b\n1,\u20AC\n", true), "t.csv", {{"a", "b"}, {"1", "\xE2\x82\xAC"}}},
      {"semicolons_and_sep_line", utf16(u"sep=;\r\nx;y\r\n1,5;2\r\n"), "t.csv", {{"x", "y"}, {"1,5", "2"}}},
      // A character beyond the basic plane is a surrogate pair; a lone half shows as U+FFFD.
      {"surrogates",
       utf16(u"k\tv\n\U0001F600\t\xD800x\n\xDC00\t\xD83D"),
       "t.txt",
       {{"k", "v"}, {"\xF0\x9F\x98\x80", "\xEF\xBF\xBDx"}, {"\xEF\xBF\xBD", "\xEF\xBF\xBD"}}},
      {"only_the_mark", utf16(u""), "t.csv", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(dir, c.bytes, c.file), c.expected);
  }
  // Pieces of odd sizes split units and surrogate pairs.
  std::u16string text = u"col\ttext\r\n";
  for (int r = 0; r < 3000; ++r) text += u"7\t\"\u00E9\U0001F600 \"\"q\"\"\r\nz\"\r\n";
  const std::string path = dir.file("long.txt");
  test::writeFile(path, utf16(text));
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
    auto ws = csv::openCsv(path, {.chunkSize = chunk})->loadSheet(0);
    ASSERT_EQ(ws->lastRow(), 3001);
    EXPECT_EQ(ws->text(3001, 2), "\xC3\xA9\xF0\x9F\x98\x80 \"q\"\nz");
  }
}

TEST(csv_reader_errors, text_that_is_no_table_gives_one_line_with_the_reason) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
    csv::CsvOptions options = {};
  };
  std::string tooManyColumns;
  for (int i = 0; i < 16385; ++i) tooManyColumns += "x,";
  const std::vector<Case> cases = {
      {"latin1", "name\nJos\xE9\n", "the text is not UTF-8 (line 2 holds the byte 0xE9); save the table as UTF-8"},
      {"overlong_encoding", "a\n\xC0\xAF\n", "the text is not UTF-8 (line 2 holds the byte 0xC0)"},
      {"surrogate_encoded", "a,\xED\xA0\x80\n", "the text is not UTF-8 (line 1 holds the byte 0xED)"},
      {"cut_inside_a_character", "a,\xE2\x82", "the text is not UTF-8: the file ends inside a character (line 1)"},
      {"utf16_cut_inside_a_unit",
       std::string("\xFF\xFE"
                   "a\0,\0b",
                   7),
       "the UTF-16 text ends inside a character (an odd number of bytes)"},
      {"binary", std::string("PNG\0\0\0", 6), "the file holds binary data (a NUL byte on line 1), not text"},
      {"unclosed_quote", "a,b\n1,\"never\nclosed\n", "a quoted field that starts on line 2 is never closed"},
      {"field_too_long",
       "a,b\n1," + std::string(101, 'x') + "\n",
       "a field on line 2 is longer than 100 bytes, more than this program reads as one cell",
       {.maxField = 100}},
      {"row_too_long",
       "a,b\n" + std::string(50, ',') + "\n",
       "the row that starts on line 2 is longer than 40 bytes, more than this program reads as one row",
       {.maxRow = 40}},
      {"too_many_columns", tooManyColumns, "line 1 has more than the 16,384 columns of a worksheet"},
      {"file_too_large", "a,b\n", "the table is larger than this program reads as text (3 bytes)", {.maxFile = 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("t.csv");
    test::writeFile(path, c.bytes);
    test::expectRefused([&] { return csv::openCsv(path, c.options); }, path, c.reason, c.name);
  }
  // Plain text is a table only under its names.
  const std::string notes = dir.file("notes.md");
  test::writeFile(notes, "a,b\n1,2\n");
  EXPECT_THROW(openWorkbook(notes), WorkbookError);
}

}  // namespace
}  // namespace oq
