// The .xls reader and the compound-file reader on workbooks written here: every
// kind of cell record, strings split across CONTINUE records, the older BIFF5
// form, and damaged, truncated and encrypted files.

#include "engine/xls/xls_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "engine/cfb/compound_file.h"
#include "engine/sheet_blocks.h"
#include "engine/workbook.h"
#include "fixture.h"
#include "read_cases.h"
#include "refusal.h"
#include "xls_writer.h"

namespace oq {
namespace {

namespace x = test::xls;

std::string xlsFile(const x::Book& book) { return x::compoundFile({{"Workbook", x::workbookStream(book)}}); }

struct Fixture {
  test::TempDir dir;
  std::string write(const std::string& bytes, const std::string& name = "book.xls") {
    std::string path = dir.file(name);
    test::writeFile(path, bytes);
    return path;
  }
};

// RK numbers: 30-bit integers, or the high 30 bits of a double, either over 100.
std::uint32_t rkInt(int v, bool cents = false) { return static_cast<std::uint32_t>(v) << 2 | 2 | (cents ? 1 : 0); }
std::uint32_t rkDouble(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return static_cast<std::uint32_t>(bits >> 32) & 0xFFFFFFFC;
}

x::Book typicalBook() {
  x::Book b;
  b.strings = {"Name", "Grüße", "日本語", "", "long text"};
  b.formats = {{164, "0.00"}, {165, "yyyy-mm-dd"}};
  // XF 0..15 General, then: 16 "0.00", 17 yyyy-mm-dd, 18 built-in 14, 19 built-in 10 (0.00%),
  // 20 built-in 12 (# ?/?), 21 built-in 49 (@), 22 built-in 3 (#,##0).
  for (std::uint16_t f : {164, 165, 14, 10, 12, 49, 3}) b.xfFormats.push_back(f);
  return b;
}

// A block ends where a later row starts. A cell of that later row that the
// reader then drops (beyond the last column) still ends the block: the cells of
// the earlier row after it are no longer those of the blocks alone.
TEST(xls_reader, a_dropped_cell_at_a_block_edge_and_the_row_before_it_after_all) {
  Fixture f;
  x::Book b;
  std::string c = x::number(0, 0, 0, 1) + x::number(0, 1, 0, 2) + x::label(1, 20000, 0, "dropped") +
                  x::number(0, 2, 0, 3) + x::number(1, 0, 0, 4);
  b.sheets = {{"Data", c}};
  auto wb = openWorkbook(f.write(xlsFile(b)));
  EXPECT_EQ(wb->loadSheet(0)->text(1, 3), "3");
  const test::TakenBlocks taken = test::takeBlocks(*wb, 0, 2);
  ASSERT_TRUE(taken.reading);
  EXPECT_FALSE(taken.wereTheSheet);
  EXPECT_EQ(taken.lastRow, 2);
  EXPECT_EQ(taken.lastColumn, 3);
  EXPECT_EQ(taken.reading->whole()->text(1, 3), "3");
}

TEST(xls_reader, every_kind_of_cell_record) {
  Fixture f;
  x::Book b = typicalBook();
  std::string c;
  c += x::labelSst(0, 0, 0, 0) + x::labelSst(0, 1, 0, 1) + x::labelSst(0, 2, 0, 2) + x::labelSst(0, 3, 0, 3);
  c += x::number(1, 0, 16, 309.405) + x::number(1, 1, 17, 45000.5) + x::number(1, 2, 18, 1) +
       x::number(1, 3, 19, -0.01815);
  c += x::rk(2, 0, 0, rkInt(42)) + x::rk(2, 1, 0, rkInt(-1234, true)) + x::rk(2, 2, 20, rkDouble(0.5)) +
       x::rk(2, 3, 22, rkInt(1234567));
  c += x::mulRk(3, 1, {{0, rkInt(1)}, {0, rkInt(2)}, {16, rkInt(3)}});
  c += x::label(4, 0, 0, "inline λ text") + x::label(4, 1, 21, "as text");
  // RSTRING: a label with formatting runs after its text, which are not shown.
  c += x::record(0x00D6, x::label(4, 2, 0, "rich").substr(4) + x::u16le(1) + x::u16le(0) + x::u16le(1));
  c += x::boolErr(5, 0, 0, 1, false) + x::boolErr(5, 1, 0, 0, false) + x::boolErr(5, 2, 0, 0x07, true) +
       x::boolErr(5, 3, 0, 0x2A, true);
  c += x::formulaNumber(6, 0, 16, 2.0 / 3) + x::formulaText(6, 1, 0, "formula text") +
       x::formulaSpecial(6, 2, 0, 1, 1) + x::formulaSpecial(6, 3, 0, 2, 0x17) + x::formulaSpecial(6, 4, 0, 3, 0);
  c += x::blank(7, 0, 21) + x::mulBlank(8, 3, {21, 21, 21});  // formatting alone, out to column 6
  b.sheets = {{"Data", c}};
  auto wb = openWorkbook(f.write(xlsFile(b)));
  ASSERT_EQ(wb->sheetCount(), 1u);
  EXPECT_EQ(wb->sheetName(0), "Data");
  auto ws = wb->loadSheet(0);
  EXPECT_EQ(ws->lastRow(), 9);
  EXPECT_EQ(ws->lastColumn(), 6);
  const std::vector<std::tuple<int, int, std::string>> expect = {
      {1, 1, "Name"},
      {1, 2, "Grüße"},
      {1, 3, "日本語"},
      {1, 4, ""},
      {2, 1, "309.41"},
      {2, 2, "2023-03-15"},
      {2, 3, "1/1/1900"},
      {2, 4, "-1.82%"},
      {3, 1, "42"},
      {3, 2, "-12.34"},
      {3, 3, " 1/2"},
      {3, 4, "1,234,567"},
      {4, 1, ""},
      {4, 2, "1"},
      {4, 3, "2"},
      {4, 4, "3.00"},
      {5, 1, "inline λ text"},
      {5, 2, "as text"},
      {6, 1, "TRUE"},
      {6, 2, "FALSE"},
      {6, 3, "#DIV/0!"},
      {6, 4, "#N/A"},
      {7, 1, "0.67"},
      {7, 2, "formula text"},
      {7, 3, "TRUE"},
      {7, 4, "#REF!"},
      {7, 5, ""},
      {8, 1, ""},
      {9, 6, ""},
      {10, 1, ""},
  };
  for (const auto& [r, col, text] : expect) EXPECT_EQ(ws->text(r, col), text) << r << "," << col;
  EXPECT_EQ(ws->text(5, 3), "rich");
}

TEST(xls_reader, worksheets_only_in_order_hidden_kept) {
  Fixture f;
  x::Book b;
  b.sheets = {{"First", x::number(0, 0, 0, 1)},
              {"Hidden", x::number(0, 0, 0, 2), 1},
              {"Chart", "", 0, 2, 0x0020},
              {"Macros", x::number(0, 0, 0, 3), 0, 1, 0x0040},
              {"Very hidden", x::number(0, 0, 0, 4), 2},
              {"Dialog", x::number(0, 0, 0, 5), 0, 0, 0x0010, x::record(0x0081, std::string("\x10\x04", 2))},
              {"Ünïcode 名前", ""}};
  auto wb = openWorkbook(f.write(xlsFile(b)));
  ASSERT_EQ(wb->sheetCount(), 4u);
  EXPECT_EQ(wb->sheetName(0), "First");
  EXPECT_EQ(wb->sheetName(1), "Hidden");
  EXPECT_EQ(wb->sheetName(2), "Very hidden");
  EXPECT_EQ(wb->sheetName(3), "Ünïcode 名前");
  EXPECT_EQ(wb->loadSheet(2)->text(1, 1), "4");
  EXPECT_EQ(wb->loadSheet(0)->text(1, 1), "1");
  auto empty = wb->loadSheet(3);
  EXPECT_EQ(empty->lastRow(), 0);
  EXPECT_EQ(empty->lastColumn(), 0);
}

// A sheet's cells end with its EOF record: records between it and the next
// sheet's BOF are no sheet's.
TEST(xls_reader, records_after_a_sheets_eof_are_no_cells) {
  Fixture f;
  x::Book b;
  const std::string stray = x::number(0, 0, 0, 99) + x::blank(0, 0, 5) + x::number(3, 4, 0, 99);
  b.sheets = {{"First", x::number(0, 0, 0, 1) + x::record(0x000A, "") + stray}, {"Second", x::number(0, 0, 0, 2)}};
  auto wb = openWorkbook(f.write(xlsFile(b)));
  ASSERT_EQ(wb->sheetCount(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    auto ws = wb->loadSheet(i);
    EXPECT_EQ(ws->text(1, 1), std::to_string(i + 1));
    EXPECT_EQ(ws->lastRow(), 1);
    EXPECT_EQ(ws->lastColumn(), 1);
  }
}

TEST(xls_reader, date_system_follows_the_datemode_record) {
  Fixture f;
  for (bool is1904 : {false, true}) {
    x::Book b = typicalBook();
    b.date1904 = is1904;
    b.sheets = {{"S", x::number(0, 0, 17, 0) + x::number(0, 1, 17, 45000)}};
    auto ws = openWorkbook(f.write(xlsFile(b)))->loadSheet(0);
    EXPECT_EQ(ws->text(1, 1), is1904 ? "1904-01-01" : "1900-01-00");
    EXPECT_EQ(ws->text(1, 2), is1904 ? "2027-03-16" : "2023-03-15");
  }
}

TEST(xls_reader, merged_area_shows_only_its_top_left_cell) {
  Fixture f;
  x::Book b;
  std::string c;
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) c += x::number(r, col, 0, r * 10 + col);
  c += x::mergedCells({{0, 1, 0, 1}, {2, 3, 2, 2}});
  b.sheets = {{"S", c}};
  auto ws = openWorkbook(f.write(xlsFile(b)))->loadSheet(0);
  EXPECT_EQ(ws->text(1, 1), "0");
  EXPECT_EQ(ws->text(1, 2), "");
  EXPECT_EQ(ws->text(2, 1), "");
  EXPECT_EQ(ws->text(2, 2), "");
  EXPECT_EQ(ws->text(1, 3), "2");
  EXPECT_EQ(ws->text(3, 3), "22");
  EXPECT_EQ(ws->text(4, 3), "");
  EXPECT_EQ(ws->text(4, 4), "33");
  EXPECT_EQ(ws->lastRow(), 4);
  EXPECT_EQ(ws->lastColumn(), 4);
}

// Strings split across CONTINUE records at every kind of boundary: inside the
// characters (each continuation restating its width, which may change), before
// a string's header, inside rich-text runs and phonetic blocks.
TEST(xls_reader, shared_strings_split_across_continue_records) {
  Fixture f;
  const std::vector<std::string> strings = {
      "plain ASCII string of some length", "wide: Ωμέγα and 中文 characters", "",    "x",
      "mixed: café, then 😀 after",         std::string(300, 'a') + "end",     "tail"};
  for (std::size_t maxRecord : {8224, 64, 23, 9}) {
    for (bool rich : {false, true}) {
      SCOPED_TRACE(std::to_string(maxRecord) + (rich ? " rich" : ""));
      x::Book b;
      b.strings = strings;
      b.maxRecord = maxRecord;
      b.richRuns = rich;
      std::string c;
      for (std::size_t i = 0; i < strings.size(); ++i)
        c += x::labelSst(static_cast<int>(i), 0, 0, static_cast<std::uint32_t>(i));
      c += x::labelSst(static_cast<int>(strings.size()), 0, 0, 999);  // no such string: empty
      b.sheets = {{"S", c}};
      auto ws = openWorkbook(f.write(xlsFile(b)))->loadSheet(0);
      for (std::size_t i = 0; i < strings.size(); ++i) EXPECT_EQ(ws->text(static_cast<int>(i) + 1, 1), strings[i]) << i;
      EXPECT_EQ(ws->text(static_cast<int>(strings.size()) + 1, 1), "");
    }
  }
}

TEST(xls_reader, long_formula_text_continues_in_the_next_record) {
  Fixture f;
  std::string text(10000, 'q');
  std::string s = x::formulaSpecial(0, 0, 0, 0, 0);
  // STRING: 16-bit count, width flag, the first characters; the rest in a CONTINUE.
  s += x::record(0x0207, x::u16le(10000) + std::string(1, '\0') + text.substr(0, 8000));
  s += x::record(0x003C, std::string(1, '\0') + text.substr(8000));
  x::Book b;
  b.sheets = {{"S", s}};
  EXPECT_EQ(openWorkbook(f.write(xlsFile(b)))->loadSheet(0)->text(1, 1), text);
}

// The last column that ends a MULRK only repeats what its cells say: without
// it, the last cell is still read.
TEST(xls_reader, a_mulrk_without_its_last_column_keeps_every_cell) {
  Fixture f;
  const std::string whole = x::mulRk(0, 1, {{0, rkInt(1)}, {0, rkInt(2)}});
  x::Book b;
  b.sheets = {{"S", x::record(0x00BD, whole.substr(4, whole.size() - 6))}};
  auto ws = openWorkbook(f.write(xlsFile(b)))->loadSheet(0);
  EXPECT_EQ(ws->text(1, 2), "1");
  EXPECT_EQ(ws->text(1, 3), "2");
}

// An empty formula text loses nothing without its width flag: it is read, not refused.
TEST(xls_reader, an_empty_formula_text_needs_no_width_flag) {
  Fixture f;
  x::Book b;
  b.sheets = {{"S", x::formulaSpecial(0, 0, 0, 0, 0) + x::record(0x0207, x::u16le(0)) + x::number(0, 1, 0, 2)}};
  auto ws = openWorkbook(f.write(xlsFile(b)))->loadSheet(0);
  EXPECT_EQ(ws->text(1, 1), "");
  EXPECT_EQ(ws->text(1, 2), "2");
}

// The record stream is read through a window that moves along it: records,
// split shared strings and CONTINUE runs that straddle its edges read the same
// whatever its size, whole and in blocks.
TEST(xls_reader, cells_are_the_same_through_any_read_window) {
  Fixture f;
  x::Book b = typicalBook();
  b.strings.push_back(std::string(3000, 'w') + "Ωμέγα");
  b.maxRecord = 23;
  std::string c = x::formulaText(0, 1, 0, std::string(9000, 'f'));
  for (int r = 0; r < 300; ++r)
    c += x::labelSst(r, 0, 0, static_cast<std::uint32_t>(r % b.strings.size())) + x::number(r, 2, 16, r * 0.5) +
         x::mulRk(r, 3, {{0, rkInt(r)}, {0, rkInt(r + 1)}});
  b.sheets = {{"First", x::number(0, 0, 0, 1)}, {"Second", c}};
  const std::string path = f.write(xlsFile(b));
  auto texts = [&](bool inBlocks) {
    auto wb = openWorkbook(path);
    std::string out;
    for (std::size_t i = 0; i < wb->sheetCount(); ++i) {
      std::vector<std::unique_ptr<Worksheet>> parts;
      if (auto blocks = inBlocks ? wb->loadSheetInBlocks(i) : nullptr)
        while (auto block = blocks->nextBlock()) parts.push_back(std::move(block));
      else
        parts.push_back(wb->loadSheet(i));
      // Each row from the one part that holds it (a block holds the rows after the one before).
      int from = 1;
      for (const auto& ws : parts) {
        for (int r = from; r <= ws->lastRow(); ++r)
          for (int col = 1; col <= ws->lastColumn(); ++col) {
            std::string t;
            ws->appendText(r, col, t);
            if (!t.empty()) out += std::to_string(r) + "," + std::to_string(col) + ":" + t + "|";
          }
        from = ws->lastRow() + 1;
      }
    }
    return out;
  };
  const std::string usual = texts(false);
  EXPECT_NE(usual.find(std::string(9000, 'f')), std::string::npos);
  EXPECT_NE(usual.find(b.strings.back()), std::string::npos);
  for (std::size_t window : {1, 5, 100, 8300}) {
    SCOPED_TRACE(window);
    xls::setRecordWindow(window);
    EXPECT_TRUE(texts(false) == usual);
    EXPECT_TRUE(texts(true) == usual);
  }
  xls::setRecordWindow(0);
}

// A BIFF5 workbook ("Book" stream, 8-bit text in the workbook's code page).
std::string biff5Stream(std::uint16_t codepage, const std::string& sheetName, const std::string& text) {
  auto bof = [](std::uint16_t kind) { return x::record(0x0809, x::u16le(0x0500) + x::u16le(kind) + x::u32le(0)); };
  std::string g = bof(5) + x::record(0x0042, x::u16le(codepage));
  g += x::record(0x041E, x::u16le(164) + std::string(1, 4) + "0.00");
  for (int i = 0; i < 17; ++i)
    g += x::record(0x00E0, x::u16le(0) + x::u16le(i == 16 ? 164 : 0) + std::string(12, '\0'));
  const std::size_t patch = g.size() + 4;
  g += x::record(0x0085, x::u32le(0) + std::string(2, '\0') + static_cast<char>(sheetName.size()) + sheetName);
  g += x::record(0x000A, "");
  g.replace(patch, 4, x::u32le(static_cast<std::uint32_t>(g.size())));
  g += bof(0x10);
  g += x::record(0x0204,
                 x::u16le(0) + x::u16le(0) + x::u16le(0) + x::u16le(static_cast<std::uint32_t>(text.size())) + text);
  g += x::record(0x0203, x::u16le(1) + x::u16le(0) + x::u16le(16) + x::f64le(2.5));
  g += x::record(
      0x0006, x::u16le(2) + x::u16le(0) + x::u16le(0) + std::string("\0\0\0\0\0\0\xFF\xFF", 8) + std::string(6, '\0'));
  g += x::record(0x0207, x::u16le(3) + "abc");
  g += x::record(0x000A, "");
  return g;
}

TEST(xls_reader, biff5_text_in_the_workbook_code_page) {
  Fixture f;
  struct Case {
    std::uint16_t codepage;
    std::string name, text, nameUtf8, textUtf8;
  };
  const std::vector<Case> cases = {
      {1252, "Bl\xE4tt", "\x80 5 \x93quoted\x94", "Blätt", "€ 5 “quoted”"},
      {1251, "\xCB\xE8\xF1\xF2", "\xCF\xF0\xE8\xE2\xE5\xF2", "Лист", "Привет"},
      {1250, "\x8A", "\xB9", "Š", "ą"},
  };
  for (const Case& c : cases) {
    std::string path = f.write(x::compoundFile({{"Book", biff5Stream(c.codepage, c.name, c.text)}}), "old.xls");
    auto wb = openWorkbook(path);
    ASSERT_EQ(wb->sheetCount(), 1u);
    EXPECT_EQ(wb->sheetName(0), c.nameUtf8);
    auto ws = wb->loadSheet(0);
    EXPECT_EQ(ws->text(1, 1), c.textUtf8);
    EXPECT_EQ(ws->text(2, 1), "2.50");
    EXPECT_EQ(ws->text(3, 1), "abc");
  }
}

TEST(xls_reader, content_decides_not_the_extension) {
  Fixture f;
  x::Book b;
  b.sheets = {{"S", x::number(0, 0, 0, 7)}};
  const std::string stream = x::workbookStream(b);
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"really-xls.xlsx", xlsFile(b)},
           {"no-extension", xlsFile(b)},
           {"bare-stream.xls", stream},  // no compound file around it
           {"capitalised.xls", x::compoundFile({{"WORKBOOK", stream}})},
           {"small.xls", x::compoundFile({{"Workbook", stream}, {"Other", "x"}})},  // in the mini stream
       }) {
    auto wb = openWorkbook(f.write(bytes, name));
    EXPECT_EQ(wb->loadSheet(0)->text(1, 1), "7") << name;
  }
  EXPECT_LT(stream.size(), 4096u);  // so the last two read it from the mini stream
}

// ---- Bad input -------------------------------------------------------------

// Sheets are read from the file when they are asked for, long after opening: a
// file cut short meanwhile is refused, not read on as blank, whole or in blocks.
TEST(xls_reader_errors, a_file_cut_short_after_opening_is_refused_when_its_sheet_is_read) {
  Fixture f;
  x::Book b;
  std::string cells;
  for (int r = 0; r < 30000; ++r) cells += x::number(r, 0, 0, r);
  b.sheets = {{"S", cells}};
  const std::string bytes = xlsFile(b);
  const std::string path = f.write(bytes);
  for (bool inBlocks : {false, true}) {
    SCOPED_TRACE(inBlocks ? "in blocks" : "whole");
    test::writeFile(path, bytes);
    auto wb = openWorkbook(path);
    std::filesystem::resize_file(path, bytes.size() / 2);
    try {
      if (inBlocks) {
        auto blocks = wb->loadSheetInBlocks(0);
        ASSERT_TRUE(blocks);
        while (blocks->nextBlock()) {
        }
      } else {
        wb->loadSheet(0);
      }
      ADD_FAILURE() << "no error";
    } catch (const WorkbookError& e) {
      EXPECT_EQ(std::string(e.what()), path + ": the file was cut short while it was read");
    }
  }
}

// A file that lost its last bytes is refused with how much is missing, never
// read as if zeros followed; bytes lost beyond the stream's end (the padding of
// its last sector) cost nothing.
TEST(xls_reader_errors, a_file_cut_near_its_end_says_so) {
  x::Book b;
  b.strings = {"first", "second"};
  std::string cells;
  for (int r = 0; r < 300; ++r) cells += x::labelSst(r, 0, 0, r % 2) + x::number(r, 1, 0, r);
  b.sheets = {{"S", cells}};
  const std::string stream = x::workbookStream(b);
  ASSERT_GE(stream.size(), 4096u);
  const std::string file = xlsFile(b);
  // The stream is the file's last; its last sector is padded.
  const std::size_t padding = (512 - stream.size() % 512) % 512;
  ASSERT_GT(padding, 0u);
  struct Case {
    std::size_t cut;
    std::string reason;  // empty: read as the whole file is
  };
  const std::vector<Case> cases = {
      {padding, ""},
      {padding + 1, "the file is cut short: the stream \"Workbook\" ends 1 byte after the end of the file"},
      {padding + 300, "the file is cut short: the stream \"Workbook\" ends 300 bytes after the end of the file"},
      {511, "the file is cut short: the stream \"Workbook\" ends " + std::to_string(511 - padding) +
                " bytes after the end of the file"},
  };
  Fixture f;
  auto whole = openWorkbook(f.write(file, "whole.xls"))->loadSheet(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    if (c.cut < padding || (c.cut == 511 && 511 <= padding)) continue;
    const std::string path = f.write(file.substr(0, file.size() - c.cut), "cut.xls");
    if (!c.reason.empty()) {
      test::expectRefused([&] { return openWorkbook(path); }, path, c.reason, std::to_string(c.cut));
      continue;
    }
    auto sheet = openWorkbook(path)->loadSheet(0);
    ASSERT_EQ(sheet->lastRow(), whole->lastRow());
    for (int r = 1; r <= whole->lastRow(); ++r)
      for (int col = 1; col <= 2; ++col) EXPECT_EQ(sheet->text(r, col), whole->text(r, col));
  }

  // The directory moved to a last sector of its own: a cut into the entries
  // the walk needs is named as the cut, one into unused entries costs nothing.
  std::string moved = file;
  const std::uint32_t last = static_cast<std::uint32_t>(moved.size() / 512 - 1);
  const std::uint32_t dirStart = static_cast<std::uint32_t>(static_cast<unsigned char>(moved[0x30])) |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(moved[0x31])) << 8;
  moved += moved.substr((dirStart + 1) * 512, 512);
  x::setFatEntry(moved, last, 0xFFFFFFFE);
  moved.replace(0x30, 4, x::u32le(last));
  ASSERT_EQ(openWorkbook(f.write(moved, "moved.xls"))->loadSheet(0)->text(300, 2), "299");
  // Entries 0 (the root) and 1 (the stream) are in use, 2 and 3 are not.
  const std::string unusedLost = f.write(moved.substr(0, moved.size() - 200), "unused-lost.xls");
  EXPECT_EQ(openWorkbook(unusedLost)->loadSheet(0)->text(300, 2), "299");
  const std::string entryLost = f.write(moved.substr(0, moved.size() - 300), "entry-lost.xls");
  test::expectRefused([&] { return openWorkbook(entryLost); }, entryLost,
                      "the file is cut short: the directory ends 44 bytes after the end of the file", "directory");
}

// A stream cut at a record boundary reads as a sound one: only the missing EOF
// record tells that a sheet's later rows, or the workbook's later records, are gone.
TEST(xls_reader_errors, a_stream_that_ends_before_an_eof_record_is_refused) {
  x::Book b;
  b.strings = {"a"};
  b.sheets = {{"First", x::number(0, 0, 0, 1) + x::number(1, 0, 0, 2)}, {"Second", x::labelSst(0, 0, 0, 0)}};
  const std::string stream = x::workbookStream(b);
  const std::string eof = x::record(0x000A, "");
  const std::size_t secondBof = stream.rfind(std::string("\x09\x08", 2));
  const std::size_t lastEof = stream.rfind(eof);
  ASSERT_EQ(lastEof + eof.size(), stream.size());
  struct Case {
    const char* name;
    std::string stream;
    std::size_t sheet;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"last_sheet", stream.substr(0, lastEof), 1,
       "the workbook is damaged: the stream ends inside sheet \"Second\" (before its EOF record)"},
      {"inside_a_record", stream.substr(0, lastEof - 3), 1, "the stream ends inside sheet \"Second\""},
      {"globals", stream.substr(0, stream.find(eof)), 0,
       "the workbook is damaged: the stream ends inside the workbook's records (before their EOF record)"},
  };
  ASSERT_LT(stream.find(eof), secondBof);
  Fixture f;
  for (const Case& c : cases) {
    const std::string path = f.write(x::compoundFile({{"Workbook", c.stream}}), std::string(c.name) + ".xls");
    try {
      auto wb = openWorkbook(path);
      EXPECT_EQ(wb->loadSheet(0)->text(2, 1), "2") << c.name;  // the sheet before is whole
      wb->loadSheet(c.sheet);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const WorkbookError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// A cell record shorter than its kind needs would lose its cell without a
// word: the sheet is reported, naming it and where the record is, and the
// other sheets read as ever.
TEST(xls_reader_errors, a_cell_record_too_short_for_its_kind_costs_its_sheet) {
  struct Case {
    const char* name;
    std::string whole;  // the record as it should be
    std::size_t keep;   // the data bytes left of it
    const char* reason;
    std::string before = {};  // the records it follows
  };
  // STRING: the text of the formula before it.
  const std::string textFormula = x::formulaSpecial(1, 0, 0, 0, 0);
  const std::string formulaString = x::record(0x0207, x::u16le(4) + std::string(1, '\0') + "text");
  const Case cases[] = {
      {"number", x::number(1, 0, 0, 2.5), 10, "record 0x0203 is too short (14 bytes wanted, 10 there)"},
      {"rk", x::rk(1, 0, 0, rkInt(7)), 8, "record 0x027E is too short (10 bytes wanted, 8 there)"},
      {"label_sst", x::labelSst(1, 0, 0, 0), 6, "record 0x00FD is too short (10 bytes wanted, 6 there)"},
      {"bool_err", x::boolErr(1, 0, 0, 1, false), 7, "record 0x0205 is too short (8 bytes wanted, 7 there)"},
      {"formula", x::formulaNumber(1, 0, 0, 3), 13, "record 0x0006 is too short (14 bytes wanted, 13 there)"},
      {"mul_rk", x::mulRk(1, 0, {{0, rkInt(1)}, {0, rkInt(2)}}), 4,
       "record 0x00BD is too short (6 bytes wanted, 4 there)"},
      {"mul_rk_cut_inside_a_cell", x::mulRk(1, 0, {{0, rkInt(1)}, {0, rkInt(2)}}), 13,
       "record 0x00BD is too short (18 bytes wanted, 13 there)"},
      {"label", x::label(1, 0, 0, "text"), 7, "record 0x0204 is too short (8 bytes wanted, 7 there)"},
      {"label_without_its_flags", x::label(1, 0, 0, "text"), 8, "record 0x0204 is too short (9 bytes wanted, 8 there)"},
      {"label_cut_inside_its_text", x::label(1, 0, 0, "text"), 11,
       "record 0x0204 is too short (13 bytes wanted, 11 there)"},
      {"wide_label_cut_inside_its_text", x::label(1, 0, 0, "λλ"), 12,
       "record 0x0204 is too short (13 bytes wanted, 12 there)"},
      {"rstring", x::record(0x00D6, x::label(1, 0, 0, "text").substr(4)), 7,
       "record 0x00D6 is too short (8 bytes wanted, 7 there)"},
      {"blank", x::blank(1, 0, 0), 5, "record 0x0201 is too short (6 bytes wanted, 5 there)"},
      {"mul_blank", x::mulBlank(1, 0, {0, 0}), 3, "record 0x00BE is too short (6 bytes wanted, 3 there)"},
      {"string", formulaString, 1, "record 0x0207 is too short (2 bytes wanted, 1 there)", textFormula},
      {"string_without_its_flags", formulaString, 2, "record 0x0207 ends before the 4 characters of its text",
       textFormula},
      {"string_cut_inside_its_text", formulaString, 5, "record 0x0207 ends before the 4 characters of its text",
       textFormula},
  };
  auto failure = [](auto&& read) -> std::string {
    try {
      read();
    } catch (const WorkbookError& e) {
      return e.what();
    }
    return "no error";
  };
  Fixture f;
  for (const Case& c : cases) {
    const std::uint16_t type = static_cast<std::uint16_t>(static_cast<unsigned char>(c.whole[0]) |
                                                          static_cast<unsigned char>(c.whole[1]) << 8);
    const std::string cut = x::record(type, c.whole.substr(4, c.keep));
    x::Book b;
    b.strings = {"a"};
    b.sheets = {{"First", x::number(0, 0, 0, 1) + x::number(1, 0, 0, 2)},
                {"Data", x::labelSst(0, 0, 0, 0) + c.before + cut + x::number(2, 0, 0, 4)}};
    const std::string stream = x::workbookStream(b);
    const std::size_t at = stream.find(cut, stream.rfind(std::string("\x09\x08", 2)));
    ASSERT_NE(at, std::string::npos) << c.name;
    const std::string path = f.write(x::compoundFile({{"Workbook", stream}}), std::string(c.name) + ".xls");
    auto wb = openWorkbook(path);
    EXPECT_EQ(wb->loadSheet(0)->text(2, 1), "2") << c.name;
    const std::string expected =
        path + ": damaged record in sheet \"Data\" at byte " + std::to_string(at) + ": " + c.reason;
    EXPECT_EQ(failure([&] { wb->loadSheet(1); }), expected) << c.name;
    // Read in blocks, the sheet gives the same failure.
    auto blocks = wb->loadSheetInBlocks(1);
    ASSERT_TRUE(blocks) << c.name;
    EXPECT_EQ(failure([&] {
                while (blocks->nextBlock()) {
                }
              }),
              expected)
        << c.name;
  }
}

TEST(xls_reader_errors, bad_input_gives_one_line_naming_the_file_and_the_reason) {
  x::Book good;
  good.strings = {"a", "b"};
  std::string cells;
  for (int r = 0; r < 400; ++r) cells += x::number(r, 0, 0, r) + x::labelSst(r, 1, 0, r % 2);
  good.sheets = {{"S", cells}};
  const std::string stream = x::workbookStream(good);
  ASSERT_GT(stream.size(), 4096u);  // in regular sectors
  const std::string file = xlsFile(good);
  // The Workbook stream is directory entry 1; its first sector is in the entry.
  const std::size_t entry = x::directoryEntryOffset(file, 1);
  auto u32at = [](const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
                                      static_cast<unsigned char>(s[at + 2]) << 16 |
                                      static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24);
  };
  const std::uint32_t first = u32at(file, entry + 116);
  auto edited = [&](std::function<void(std::string&)> edit) {
    std::string f = file;
    edit(f);
    return f;
  };
  x::Book small;
  small.sheets = {{"S", x::number(0, 0, 0, 1)}};
  const std::string smallFile = x::compoundFile({{"Workbook", x::workbookStream(small)}});
  const std::size_t smallEntry = x::directoryEntryOffset(smallFile, 1);

  x::Book encrypted = good;
  encrypted.encrypted = true;
  const std::string biff4 = x::record(0x0409, x::u16le(0) + x::u16le(0x10) + x::u16le(0)) + x::record(0x000A, "");

  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"chain_cycle", edited([&](std::string& f) { x::setFatEntry(f, first + 3, first + 1); }), "runs in a cycle"},
      {"chain_points_to_itself", edited([&](std::string& f) { x::setFatEntry(f, first, first); }), "runs in a cycle"},
      {"sector_out_of_range", edited([&](std::string& f) { x::setFatEntry(f, first + 2, 0x00FFFFF0); }),
       "refers to sector 16777200"},
      {"first_sector_out_of_range", edited([&](std::string& f) { f.replace(entry + 116, 4, x::u32le(0x7FFFFFF0)); }),
       "refers to sector"},
      {"chain_shorter_than_stream", edited([&](std::string& f) { x::setFatEntry(f, first + 2, 0xFFFFFFFE); }),
       "but its chain holds only 3"},
      {"stream_size_beyond_file", edited([&](std::string& f) { f.replace(entry + 120, 4, x::u32le(0x7FFFFFFF)); }),
       "is larger than the file"},
      {"directory_loop", edited([&](std::string& f) { f.replace(entry + 72, 4, x::u32le(1)); }),
       "directory runs in a loop"},
      {"directory_entry_out_of_range", edited([&](std::string& f) { f.replace(entry + 72, 4, x::u32le(5000)); }),
       "beyond the directory"},
      {"directory_chain_out_of_range", edited([&](std::string& f) { f.replace(0x30, 4, x::u32le(0x00FFFFFF)); }),
       "refers to sector"},
      {"fat_sector_out_of_range", edited([&](std::string& f) { f.replace(0x4C, 4, x::u32le(0x00FFFFFF)); }),
       "allocation table lies in sector"},
      {"difat_cycle", edited([&](std::string& f) {
         // The last sector becomes a DIFAT sector that names itself as the next one.
         const std::uint32_t last = static_cast<std::uint32_t>(f.size() / 512 - 2);
         f.replace((last + 1) * 512, 512, std::string(512, '\xFF'));
         f.replace((last + 2) * 512 - 4, 4, x::u32le(last));
         f.replace(0x44, 8, x::u32le(last) + x::u32le(1));
       }),
       "DIFAT chain runs in a cycle"},
      {"bad_sector_size", edited([&](std::string& f) { f[0x1E] = 20; }), "sector size"},
      {"cut_inside_header", file.substr(0, 300), "shorter than its 512-byte header"},
      {"mini_chain_cycle",
       [&] {
         std::string f = smallFile;
         // Mini sector 1 leads back to 0: the mini table is the third sector (after FAT and directory).
         f.replace(3 * 512 + 4, 4, x::u32le(0));
         return f;
       }(),
       "runs in a cycle"},
      {"mini_stream_beyond",
       [&] {
         std::string f = smallFile;
         f.replace(smallEntry + 116, 4, x::u32le(3000));
         return f;
       }(),
       "refers to sector 3000"},
      {"encrypted", xlsFile(encrypted), "the workbook is password-protected (encrypted) and cannot be read"},
      {"biff4", biff4, "cannot open: it is a BIFF4 workbook"},
      {"biff4_in_a_compound_file", x::compoundFile({{"Book", biff4}}), "cannot open: it is a BIFF4 workbook"},
      {"no_bof", x::compoundFile({{"Workbook", std::string(5000, '\x01')}}), "does not begin with a BOF record"},
      {"sheet_offset_wrong",
       [&] {
         std::string s = stream;
         std::size_t at = s.find(std::string("\x85\x00", 2));
         s.replace(at + 4, 4, x::u32le(3));
         return x::compoundFile({{"Workbook", s}});
       }(),
       "the records of sheet \"S\" are not where the sheet list says"},
      {"no_workbook_stream", x::compoundFile({{"Contents", std::string(100, 'x')}}),
       "cannot open: it is a compound document that holds no workbook"},
      {"word_processing_document", x::compoundFile({{"WordDocument", std::string(100, 'x')}}),
       "cannot open: it is a word-processing document (.doc), not a .xls workbook"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    std::string path = dir.file("bad.xls");
    test::writeFile(path, c.bytes);
    test::expectRefused([&] { return openWorkbook(path); }, path, c.reason, c.name);
  }
}

// The encrypted .xls and the encrypted Office Open XML package say the same.
TEST(xls_reader_errors, encrypted_workbooks_of_both_families_say_the_same) {
  Fixture f;
  x::Book b;
  b.encrypted = true;
  b.sheets = {{"S", ""}};
  std::string xlsPath = f.write(xlsFile(b), "a.xls");
  std::string pkgPath = f.write(x::compoundFile({{"EncryptedPackage", std::string(5000, 'z')}}), "a.xls.xlsx");
  for (const std::string& path : {xlsPath, pkgPath}) {
    try {
      openWorkbook(path);
      ADD_FAILURE() << path << ": no error";
    } catch (const WorkbookError& e) {
      EXPECT_EQ(std::string(e.what()), xls::passwordProtectedMessage(path));
    }
  }
}

// Every prefix of a workbook, and every record cut short, is read or refused
// cleanly: record lengths are checked before every read.
TEST(xls_reader_errors, truncated_streams_and_records) {
  x::Book b = typicalBook();
  b.maxRecord = 20;
  std::string c = x::labelSst(0, 0, 0, 1) + x::number(1, 1, 16, 2.5) + x::mulRk(2, 0, {{0, rkInt(1)}, {0, rkInt(2)}}) +
                  x::formulaText(3, 0, 0, "t") + x::mergedCells({{0, 1, 0, 1}}) + x::mulBlank(4, 0, {0, 0});
  b.sheets = {{"S", c}};
  const std::string stream = x::workbookStream(b);
  for (std::size_t n = 0; n <= stream.size(); ++n) {
    try {
      auto wb = xls::openXlsStream(stream.substr(0, n), "cut.xls");
      for (std::size_t i = 0; i < wb->sheetCount(); ++i) {
        auto ws = wb->loadSheet(i);
        for (int r = 1; r <= ws->lastRow(); ++r)
          for (int col = 1; col <= ws->lastColumn(); ++col) ws->text(r, col);
      }
    } catch (const WorkbookError& e) {
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
  // Each record's length field made short, one at a time.
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const std::size_t len = static_cast<unsigned char>(stream[at + 2]) | static_cast<unsigned char>(stream[at + 3])
                                                                             << 8;
    for (std::size_t shorter : {std::size_t{1}, len / 2, len}) {
      if (shorter == 0 || shorter > len) continue;
      std::string s = stream;
      s.replace(at + 2, 2, x::u16le(static_cast<std::uint32_t>(len - shorter)));
      s.erase(at + 4 + len - shorter, shorter);
      try {
        auto wb = xls::openXlsStream(s, "short.xls");
        for (std::size_t i = 0; i < wb->sheetCount(); ++i) {
          auto ws = wb->loadSheet(i);
          for (int r = 1; r <= ws->lastRow(); ++r)
            for (int col = 1; col <= ws->lastColumn(); ++col) ws->text(r, col);
        }
      } catch (const WorkbookError&) {
      }
    }
    at += 4 + len;
  }
}

}  // namespace
}  // namespace oq
