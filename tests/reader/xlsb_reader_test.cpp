// The binary workbook reader on workbooks written here record by record: every
// kind of cell, the package and content decisions, and damaged record streams.

#include "engine/xlsb/xlsb_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/workbook.h"
#include "fixture.h"
#include "read_cases.h"
#include "refusal.h"
#include "xlsb_writer.h"

namespace oq {
namespace {

using namespace test::xlsb;
using test::Grid;
using test::ReadCase;

// Parts inflated and read a few bytes at a time, as large parts are.
const xlsb::XlsbOptions kStreamed{.streamAbove = 0, .chunkSize = 3};

struct Fixture {
  test::TempDir dir;
  std::string write(const test::Parts& parts, const std::string& name = "book.xlsb") {
    std::string path = dir.file(name);
    test::writeZip(path, parts);
    return path;
  }
};

// Every table case is read whole and streamed a few bytes at a time.
const std::vector<test::ReadWay> kWays = {
    {"whole", [](const std::string& path) { return openWorkbook(path); }},
    {"streamed", [](const std::string& path) { return xlsb::openXlsb(path, kStreamed); }},
};

std::function<void(const std::string&)> zipped(const test::Parts& parts) {
  return [parts](const std::string& path) { test::writeZip(path, parts); };
}

// Reads every cell of each sheet whole and streamed, expecting the same texts.
void expectSameStreamed(const std::string& path, const xlsb::XlsbOptions& options = kStreamed) {
  auto whole = openWorkbook(path);
  auto streamed = xlsb::openXlsb(path, options);
  ASSERT_EQ(whole->sheetCount(), streamed->sheetCount());
  for (std::size_t i = 0; i < whole->sheetCount(); ++i) {
    auto a = whole->loadSheet(i), b = streamed->loadSheet(i);
    ASSERT_EQ(a->lastRow(), b->lastRow());
    ASSERT_EQ(a->lastColumn(), b->lastColumn());
    for (std::int32_t r = 1; r <= std::min(a->lastRow(), 200); ++r)
      for (std::int32_t c = 1; c <= std::min(a->lastColumn(), 30); ++c) EXPECT_EQ(a->text(r, c), b->text(r, c));
  }
}

TEST(xlsb_reader, every_kind_of_cell_value) {
  SheetBytes s;
  s.row(0);
  s.number(0, 1.5);
  s.rk(1, (12345u << 2) | 2);                             // integer
  s.rk(2, (static_cast<std::uint32_t>(-1234) << 2) | 3);  // integer, hundredths: -12.34
  s.rk(3, 0x3FF40000u);                                   // the top of the double 1.25
  s.rk(4, 0x40934000u | 1);                               // 1232 (double) / 100
  s.shared(5, 1);
  s.text(6, "inline \xF0\x9F\x98\x80 text");
  s.rows += record(kCellRString, cell(7) + u8(1) + wide("rich") + u32(1) + u16(0) + u16(0));  // with one run
  s.row(1);
  s.boolean(0, true);
  s.boolean(1, false);
  s.error(2, 0x07);
  s.error(3, 0x2A);
  s.formulaNumber(4, 42);
  s.formulaText(5, "from a formula");
  s.rows += record(kFmlaBool, cell(6) + u8(1) + u16(0) + u32(0) + u32(0));
  s.rows += record(kFmlaError, cell(7) + u8(0x17) + u16(0) + u32(0) + u32(0));
  s.row(2);
  s.number(0, 45000.25, 1);  // custom date format
  s.number(1, 3.14159, 2);   // built-in 0.00
  s.shared(2, 99);           // no such string: shows nothing
  s.number(3, 0.5, 9);       // no such style: General
  s.row(3);
  s.blank(0, 0);  // the default style: holds nothing
  s.row(4);
  // Values no cell can hold show as the error they would give.
  s.number(0, std::numeric_limits<double>::infinity());
  s.formulaNumber(1, std::numeric_limits<double>::quiet_NaN());
  s.rk(2, 0x7FF00000u);  // the top of an infinity
  s.row(5);
  s.blank(9, 2);  // formatting alone counts towards the used range
  BookBytes b;
  b.sheets = {{"Values", s.part({3, 3})}};  // a dimension smaller than the cells: not trusted
  b.strings = {"zero", "one \xC3\xA9"};
  b.formats = {{164, "yyyy-mm-dd hh:mm"}};
  b.cellFormats = {164, 2};
  const Grid grid = {
      {"1.5", "12345", "-12.34", "1.25", "12.32", "one \xC3\xA9", "inline \xF0\x9F\x98\x80 text", "rich"},
      {"TRUE", "FALSE", "#DIV/0!", "#N/A", "42", "from a formula", "TRUE", "#REF!"},
      {"2023-03-15 06:00", "3.14", "", "0.5"},
      {},
      {"#NUM!", "#NUM!", "#NUM!"},
      std::vector<std::string>(10, ""),
  };
  test::expectCases({{"every_kind", zipped(binaryBookParts(b)), grid, "", "book.xlsb"}}, kWays);
  Fixture f;
  std::string path = f.write(binaryBookParts(b));
  auto wb = openWorkbook(path);
  EXPECT_EQ(wb->sheetName(0), "Values");
  auto ws = wb->loadSheet(0);
  // Kept as errors, not numbers: a writer may put a number's text out as it
  // stands, and "#" would start a comment.
  std::string texts;
  std::vector<std::size_t> ends;
  std::vector<std::uint8_t> plain;
  ws->appendRowTexts(5, 3, texts, ends, &plain);
  EXPECT_EQ(plain, std::vector<std::uint8_t>(3, 0));
}

TEST(xlsb_reader, sheets_in_workbook_order_with_the_1904_flag_and_chart_sheets_left_out) {
  SheetBytes a, c;
  a.row(0);
  a.number(0, 0, 1);
  c.row(0);
  c.text(0, "third");
  BookBytes b;
  b.sheets = {{"First", a.part()}, {"Chart", SheetBytes().part()}, {"Third", c.part()}};
  b.cellFormats = {14};
  b.date1904 = true;
  test::Parts parts = binaryBookParts(b);
  std::string& rels = parts["xl/_rels/workbook.bin.rels"];
  rels.replace(rels.find("worksheet\" Target=\"worksheets/sheet2.bin"), 9, "chartsheet");
  Fixture f;
  auto wb = openWorkbook(f.write(parts));
  ASSERT_EQ(wb->sheetCount(), 2u);
  EXPECT_EQ(wb->sheetName(0), "First");
  EXPECT_EQ(wb->sheetName(1), "Third");
  EXPECT_EQ(wb->loadSheet(0)->text(1, 1), "1/1/1904");
  EXPECT_EQ(wb->loadSheet(1)->text(1, 1), "third");
}

TEST(xlsb_reader, merged_areas_unknown_records_and_cells_out_of_order) {
  SheetBytes s;
  s.rows += record(0x3FFF, std::string(200, 'x'));  // an unknown record, two-byte type, two-byte size
  s.row(1);
  s.text(2, "later row first");
  s.row(0);
  s.text(1, "B1 after C1");
  s.text(0, "A1");
  s.text(0, "A1 again");  // of two records for one cell the later counts
  s.row(4);
  s.text(0, "merged");
  s.text(1, "hidden by the merge");
  s.merge(4, 5, 0, 1);
  BookBytes b;
  b.sheets = {{"S", s.part()}};
  test::expectCases(
      {{"merged_unknown_out_of_order", zipped(binaryBookParts(b)),
        Grid{{"A1 again", "B1 after C1"}, {"", "", "later row first"}, {}, {}, {"merged", ""}}, "", "book.xlsb"}},
      kWays);
}

// Record types 0 to 11 are cells only between the sheet data's begin and end
// records; the records around it reuse those numbers for other things. The
// sheets the spreadsheet program writes end with such a record: type 1 of 9
// bytes, which read as a blank cell would overwrite A of the last row.
TEST(xlsb_reader, records_outside_the_sheet_data_are_no_cells) {
  SheetBytes s;
  s.row(3);
  s.text(0, "Golf");
  s.text(1, "kept");
  s.row(4);
  s.shared(0, 0);
  s.shared(1, 1);
  s.rk(2, (7u << 2) | 2);
  BookBytes b;
  b.strings = {"1", "#VALUE!"};
  std::string part = s.part();
  const std::string trailer = record(kCellBlank, u32(0) + u32(8) + u8(0));
  part.insert(part.size() - record(kEndSheet).size(), trailer);
  // Before the sheet data too: a row header and cells there are ignored alike.
  const std::string dataStart = record(kBeginSheetData);
  part.insert(part.find(dataStart),
              record(kRowHdr, u32(4) + std::string(13, '\0')) + record(kCellBool, cell(5) + u8(1)) + trailer);
  b.sheets = {{"Last row", part}};
  test::expectCases({{"records_around_the_sheet_data", zipped(binaryBookParts(b)),
                      Grid{{}, {}, {}, {"Golf", "kept"}, {"1", "#VALUE!", "7"}}, "", "book.xlsb"}},
                    kWays);
}

// The content decides, not the name: a binary workbook under any extension, and
// an XML workbook named .xlsb.
TEST(xlsb_reader, the_content_decides_the_format) {
  SheetBytes s;
  s.row(0);
  s.text(0, "binary");
  BookBytes b;
  b.sheets = {{"S", s.part()}};
  const test::Parts binary = binaryBookParts(b);
  // Without content types or package relationships, the conventional part name leads.
  test::Parts bare = binary;
  bare.erase("[Content_Types].xml");
  bare.erase("_rels/.rels");
  auto xml = test::bookParts({{"S", test::sheetXml("<row><c t=\"inlineStr\"><is><t>xml</t></is></c></row>")}});
  // Content types that cannot be read are only a lead lost: the names still lead.
  test::Parts xmlBadTypes = xml;
  xmlBadTypes["[Content_Types].xml"] = "<Types><Default Extension=\"xml\"";
  test::Parts damagedTypes = binary;
  damagedTypes["[Content_Types].xml"] = "<Types>";
  const std::vector<ReadCase> cases = {
      {"binary_named_xlsx", zipped(binary), Grid{{"binary"}}, "", "book.xlsx"},
      {"binary_named_bin", zipped(binary), Grid{{"binary"}}, "", "book.bin"},
      {"binary_without_extension", zipped(binary), Grid{{"binary"}}, "", "book"},
      {"binary_bare_package", zipped(bare), Grid{{"binary"}}, "", "bare.zip"},
      {"xml_named_xlsb", zipped(xml), Grid{{"xml"}}, "", "xml.xlsb"},
      {"xml_with_unreadable_content_types", zipped(xmlBadTypes), Grid{{"xml"}}, "", "xml.xlsx"},
      {"binary_with_unreadable_content_types", zipped(damagedTypes), Grid{{"binary"}}, "", "types.xlsb"},
  };
  test::expectCases(cases, {kWays.front()});
}

// A worksheet larger than the streaming threshold, with a record larger than a
// piece, reads alike whole and streamed.
TEST(xlsb_reader, large_parts_and_records_larger_than_a_piece) {
  SheetBytes s;
  for (std::uint32_t r = 0; r < 3000; ++r) {
    s.row(r);
    for (std::uint32_t c = 0; c < 10; ++c) s.number(c, r * 10.0 + c);
  }
  s.row(3000);
  s.text(0, std::string(100000, 'y'));
  BookBytes b;
  b.sheets = {{"S", s.part()}};
  Fixture f;
  std::string path = f.write(binaryBookParts(b));
  auto ws = xlsb::openXlsb(path, {.streamAbove = 1000, .chunkSize = 4096})->loadSheet(0);
  EXPECT_EQ(ws->lastRow(), 3001);
  EXPECT_EQ(ws->text(3000, 10), "29999");
  EXPECT_EQ(ws->text(3001, 1).size(), 100000u);
  expectSameStreamed(path, {.streamAbove = 0, .chunkSize = 61});
}

// Each reader reads only its own kind of parts; the opener sends each package
// to the reader its workbook part calls for.
TEST(xlsb_reader, a_package_of_xml_parts_is_not_read_as_records) {
  Fixture f;
  auto xml = test::bookParts({{"S", test::sheetXml("<row><c t=\"inlineStr\"><is><t>xml</t></is></c></row>")}});
  const std::string path = f.write(xml, "xml.xlsb");
  test::expectRefused([&] { return xlsb::openXlsb(path); }, path, "xl/workbook.xml is XML, not binary", "xml parts");
}

TEST(xlsb_reader_errors, damaged_records_give_one_line_naming_the_file_part_and_offset) {
  auto sheetWith = [](const std::string& rows) {
    SheetBytes s;
    s.rows = rows;
    BookBytes b;
    b.sheets = {{"S", s.part()}};
    b.strings = {"x"};
    return binaryBookParts(b);
  };
  // The sheet part exactly as given, so that it ends where the bytes do.
  auto rawSheet = [&](const std::string& bytes) {
    test::Parts p = sheetWith("");
    p["xl/worksheets/sheet1.bin"] = record(kBeginSheet) + bytes;
    return p;
  };
  auto with = [](test::Parts p, const std::string& part, const std::string& bytes) {
    p[part] = bytes;
    return p;
  };
  BookBytes good;
  good.sheets = {{"S", SheetBytes().part()}};
  good.strings = {"x"};
  const test::Parts goodParts = binaryBookParts(good);
  struct Case {
    const char* name;
    test::Parts parts;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"record_runs_past_the_part", rawSheet(record(kCellReal, cell(0) + f64(1)).substr(0, 6)),
       "damaged record in xl/worksheets/sheet1.bin at byte 3: record 5 of 16 bytes runs past the end of the part"},
      {"record_claims_hundreds_of_megabytes", sheetWith(std::string("\x05\xFF\xFF\xFF\x7F", 5) + "abc"),
       "record 5 of 268435455 bytes runs past the end of the part"},
      {"part_ends_inside_a_header", rawSheet(std::string("\x05\x90", 2)), "the part ends inside a record header"},
      {"type_longer_than_two_bytes", sheetWith(std::string("\x85\x81\x01\x00", 4)),
       "a record type longer than two bytes"},
      {"size_longer_than_four_bytes", sheetWith(std::string("\x05\x80\x80\x80\x80\x01", 6)),
       "a record size longer than four bytes"},
      {"cell_record_too_short", sheetWith(record(kCellRk, u32(0) + u32(0))), "record 2 is too short"},
      {"string_longer_than_its_record", sheetWith(record(kCellSt, cell(0) + u32(1000) + "ab")),
       "record 6 is too short"},
      {"row_beyond_last_row", sheetWith(record(kRowHdr, u32(1048576) + std::string(13, '\0'))),
       "row 1048577 in xl/worksheets/sheet1.bin is beyond the 1,048,576 rows"},
      {"column_beyond_last_column", sheetWith(record(kRowHdr, u32(0)) + record(kCellBool, cell(16384) + u8(1))),
       "column 16385 of row 1 in xl/worksheets/sheet1.bin is beyond the 16,384 columns"},
      {"shared_strings_damaged", with(goodParts, "xl/sharedStrings.bin", record(kSstItem, u8(0) + u32(5))),
       "damaged record in xl/sharedStrings.bin at byte 0: record 19 is too short"},
      {"styles_damaged", with(goodParts, "xl/styles.bin", record(kFmt, u16(164) + u32(9) + "ab")),
       "damaged record in xl/styles.bin"},
      {"workbook_part_cut", with(goodParts, "xl/workbook.bin", goodParts.at("xl/workbook.bin").substr(0, 30)),
       "damaged record in xl/workbook.bin"},
      {"workbook_lists_no_sheets", with(goodParts, "xl/workbook.bin", record(kBeginBook) + record(kEndBook)),
       "xl/workbook.bin lists no sheets"},
      {"only_sheet_entry_damaged", with(goodParts, "xl/workbook.bin", record(kBundleSh, u32(0) + u32(1) + u32(50))),
       "damaged record in xl/workbook.bin at byte 0: record 156 is too short"},
      // Cut at a record boundary: the rows after the cut, or the merged areas
      // after the cells, would be lost without a word.
      {"sheet_data_unterminated",
       rawSheet(record(kBeginSheetData) + record(kRowHdr, u32(0) + std::string(13, '\0')) +
                record(kCellReal, cell(0) + f64(1))),
       "damaged record in xl/worksheets/sheet1.bin at byte 43: the part ends inside the sheet data"},
      {"sheet_ends_before_its_merged_areas",
       rawSheet(record(kBeginSheetData) + record(kEndSheetData) + record(kBeginMergeCells, u32(1))),
       "the part ends before the end of the sheet"},
  };
  std::vector<ReadCase> table;
  for (const Case& c : cases) table.push_back({c.name, zipped(c.parts), {}, c.reason, std::string(c.name) + ".xlsb"});
  test::expectCases(table, kWays);
}

// A sheet-list entry's strings end it, so its length places them: entries that
// carry more fields before them than usual open as the usual ones do.
TEST(xlsb_reader, sheet_list_entries_are_read_by_their_own_length) {
  SheetBytes s;
  s.row(0);
  s.text(0, "cell");
  BookBytes b;
  b.sheets = {{"First", s.part()}, {"Second", s.part()}};
  const test::Parts usual = binaryBookParts(b);
  for (std::size_t extra : {0, 4, 8, 12}) {
    SCOPED_TRACE(extra);
    test::Parts parts = usual;
    const std::string padding(extra, '\x07');
    parts["xl/workbook.bin"] =
        record(kBeginBook) + record(kBundleSh, u32(0) + u32(1) + padding + wide("rId10") + wide("First")) +
        record(kBundleSh, u32(2) + u32(2) + padding + wide("rId11") + wide("Second")) + record(kEndBook);
    Fixture f;
    auto book = openWorkbook(f.write(parts));
    ASSERT_EQ(book->sheetCount(), 2u);
    EXPECT_EQ(book->sheetName(0), "First");
    EXPECT_EQ(book->sheetName(1), "Second");
    EXPECT_FALSE(book->sheetHidden(0));
    EXPECT_TRUE(book->sheetHidden(1));
    EXPECT_EQ(book->loadSheet(1)->text(1, 1), "cell");
  }
}

// One damaged sheet entry costs that sheet; a damaged sheet part costs only itself.
TEST(xlsb_reader_errors, damage_costs_only_the_sheet_it_is_in) {
  SheetBytes one, two, three;
  one.row(0);
  one.text(0, "one");
  two.row(0);
  two.text(0, "two");
  three.row(0);
  three.text(0, "three");
  BookBytes b;
  b.sheets = {{"One", one.part()}, {"Two", two.part()}, {"Three", three.part()}};
  test::Parts parts = binaryBookParts(b);
  // Entries without a relationship id (empty, or the null string), one cut
  // short, and a third sheet whose part is damaged.
  parts["xl/workbook.bin"] = record(kBeginBook) + record(kBundleSh, u32(0) + u32(1) + wide("rId10") + wide("One")) +
                             record(kBundleSh, u32(0) + u32(2) + wide("") + wide("Empty id")) +
                             record(kBundleSh, u32(0) + u32(3) + u32(0xFFFFFFFF) + wide("Null id")) +
                             record(kBundleSh, u32(0) + u32(4) + u32(99)) +
                             record(kBundleSh, u32(0) + u32(5) + wide("rId12") + wide("Three")) + record(kEndBook);
  parts["xl/worksheets/sheet3.bin"] = record(kBeginSheetData) + record(kCellReal, cell(0));
  Fixture f;
  auto book = openWorkbook(f.write(parts));
  ASSERT_EQ(book->sheetCount(), 2u);
  EXPECT_EQ(book->sheetName(0), "One");
  EXPECT_EQ(book->sheetName(1), "Three");
  EXPECT_EQ(book->loadSheet(0)->text(1, 1), "one");
  EXPECT_THROW(book->loadSheet(1), WorkbookError);
  EXPECT_EQ(book->loadSheet(0)->text(1, 1), "one");
}

}  // namespace
}  // namespace oq
