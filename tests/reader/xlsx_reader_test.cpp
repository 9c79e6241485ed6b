// The workbook reader on fixture workbooks written here: every kind of value,
// the odd shapes other writers produce, and hostile files.

#include "engine/xlsx/xlsx_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "engine/sheet_blocks.h"
#include "engine/workbook.h"
#include "engine/xlsx/xlsx_parts.h"
#include "fixture.h"
#include "read_cases.h"
#include "refusal.h"

namespace oq {
namespace {

using test::bookParts;
using test::Grid;
using test::ReadCase;
using test::SheetFixture;
using test::sheetXml;

// Keeps the temporary directory for the test's span, so the paths that write returns stay usable
// while the workbook is read; write zips the given parts into a file of the given name there.
struct Fixture {
  test::TempDir dir;
  std::string write(const test::Parts& parts, const std::string& name = "book.xlsx") {
    std::string path = dir.file(name);
    test::writeZip(path, parts);
    return path;
  }
};

// The count and uniqueCount attributes say 99 whatever the items, so results must come from the
// <si> items themselves; with a single item, index 99 in every_kind_of_cell_value reads as empty.
std::string sst(const std::vector<std::string>& items) {
  std::string s =
      std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + test::kMainNs + "\" count=\"99\" uniqueCount=\"99\">";
  for (const std::string& i : items) s += i;
  return s + "</sst>";
}

// Parts inflated and scanned a few bytes at a time, as large parts are.
const xlsx::XlsxOptions kStreamed{.streamAbove = 0, .chunkSize = 3};

// Reads the only sheet, and checks that reading it streamed gives the same.
std::unique_ptr<Worksheet> onlySheet(const std::string& path) {
  // Read once through openWorkbook and once through openXlsx with three-byte pieces; each check
  // below compares the streamed sheet with the whole one, not with fixed values.
  auto wb = openWorkbook(path);
  EXPECT_EQ(wb->sheetCount(), 1u);
  auto ws = wb->loadSheet(0);
  auto streamed = xlsx::openXlsx(path, kStreamed)->loadSheet(0);
  EXPECT_EQ(streamed->lastRow(), ws->lastRow());
  EXPECT_EQ(streamed->lastColumn(), ws->lastColumn());
  // Only the first 100 rows and 30 columns are compared cell by cell, which keeps a sheet reaching
  // XFD1048576 cheap; the bottom-right cell is compared on its own below.
  for (std::int32_t r = 1; r <= std::min(ws->lastRow(), 100); ++r)
    for (std::int32_t c = 1; c <= std::min(ws->lastColumn(), 30); ++c)
      EXPECT_EQ(streamed->text(r, c), ws->text(r, c)) << "streamed " << r << "," << c;
  EXPECT_EQ(streamed->text(ws->lastRow(), ws->lastColumn()), ws->text(ws->lastRow(), ws->lastColumn()));
  return ws;
}

// Every table case is read whole and streamed a few bytes at a time.
const std::vector<test::ReadWay> kWays = {
    {"whole", [](const std::string& path) { return openWorkbook(path); }},
    {"streamed", [](const std::string& path) { return xlsx::openXlsx(path, kStreamed); }},
};

// Writes a workbook of one sheet "S" with the given part text.
std::function<void(const std::string&)> oneSheetBook(const std::string& sheet, const std::string& strings = "",
                                                     const std::string& workbookPr = "", bool strict = false) {
  // The returned function runs later, inside expectCases, so the part texts are captured by copy
  // and not by reference to arguments that are gone by then.
  return [=](const std::string& path) {
    test::writeZip(path, bookParts({{"S", sheet}}, strings, "", workbookPr, strict));
  };
}

TEST(xlsx_reader, sheets_follow_workbook_order_through_relationships) {
  Fixture f;
  auto one = [](const std::string& text) {
    return sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>");
  };
  // Each entry gives sheet name, part text, relationship type and target: six entries, three of
  // them worksheets, listed out of part-name order.
  test::Parts parts = bookParts({
      {"Zeta", one("z"), "worksheet", "worksheets/sheet9.xml"},
      {"Graph", "<chartsheet/>", "chartsheet", "chartsheets/sheet1.xml"},
      {"Alpha", one("a"), "worksheet", "worksheets/sheet1.xml"},
      {"Dialog", "<dialogsheet/>", "dialogsheet", "dialogsheets/sheet1.xml"},
      {"Macro", "<xm:macrosheet xmlns:xm=\"m\"/>", "xlMacrosheet", "macrosheets/sheet1.xml"},
      {"Last &amp; least", one("l"), "worksheet", "../xl/worksheets/./sheet%35.xml"},
  });
  // The target is a relative URI; the member sits where it resolves to.
  parts["xl/worksheets/sheet5.xml"] = parts["xl/../xl/worksheets/./sheet%35.xml"];
  // Erasing the raw name leaves only the resolved one, so the last worksheet loads only if %35 is
  // decoded to 5 and the .. and . segments are resolved.
  parts.erase("xl/../xl/worksheets/./sheet%35.xml");
  std::string path = f.write(parts);
  auto wb = openWorkbook(path);
  // The chart, dialog and macro sheets are left out, and the three worksheets keep workbook order
  // even though Zeta's part is sheet9.xml and Alpha's is sheet1.xml.
  ASSERT_EQ(wb->sheetCount(), 3u);
  EXPECT_EQ(wb->sheetName(0), "Zeta");
  EXPECT_EQ(wb->sheetName(1), "Alpha");
  // The &amp; written in the workbook XML comes back as a plain ampersand.
  EXPECT_EQ(wb->sheetName(2), "Last & least");
  EXPECT_EQ(wb->loadSheet(0)->text(1, 1), "z");
  EXPECT_EQ(wb->loadSheet(1)->text(1, 1), "a");
  EXPECT_EQ(wb->loadSheet(2)->text(1, 1), "l");
}

TEST(xlsx_reader, zip64_archive_with_data_descriptors) {
  test::expectCases({{"zip64_streamed",
                      [](const std::string& path) {
                        // The same kind of book, written as a zip64 archive with data descriptors.
                        // Its one cell has no r attribute and lands at A1, and the shared-strings
                        // part is present though no cell names it.
                        test::writeZip64Streamed(
                            path,
                            bookParts({{"S", sheetXml("<row><c t=\"inlineStr\"><is><t>zip64</t></is></c></row>")}},
                                      sst({"<si><t>shared</t></si>"})));
                      },
                      Grid{{"zip64"}}, "", "streamed.xlsx"}},
                    kWays);
}

TEST(xlsx_reader, every_kind_of_cell_value) {
  struct Case {
    const char* name;
    std::string cell;  // "@" stands for the r attribute
    std::string text;
    bool used = true;  // whether it alone makes a used range
  };
  // Some texts follow rules, not the raw value. An out-of-range shared index gives empty text. An
  // inline string replaces an earlier <v>, but a later <v> is appended to it. _x005F_ escapes the
  // underscore, so _x0042_ after it stays literal. Text that is no number, such as 12abc or an
  // unreadable date, is kept as written. 2024-01-01T12:00 is serial 45292.5 and 1900-02-28 is 59.
  // Numbers past 2^53 or with 17 digits show rounded, as 9.0072E+15 and 0.917615741.
  const std::vector<Case> cases = {
      {"integer", "<c @><v>42</v></c>", "42"},
      {"fraction", "<c @><v>0.5</v></c>", "0.5"},
      {"explicit_number_type", "<c @ t=\"n\"><v> -7 </v></c>", "-7"},
      {"shared_string", "<c @ t=\"s\"><v>0</v></c>", "hello"},
      {"shared_string_index_out_of_range", "<c @ t=\"s\"><v>99</v></c>", ""},
      {"shared_string_index_with_blanks", "<c @ t=\"s\"><v> 0\n</v></c>", "hello"},
      {"true", "<c @ t=\"b\"><v>1</v></c>", "TRUE"},
      {"false", "<c @ t=\"b\"><v>0</v></c>", "FALSE"},
      {"error", "<c @ t=\"e\"><v>#DIV/0!</v></c>", "#DIV/0!"},
      {"formula_cached_number", "<c @><f>1+1</f><v>2</v></c>", "2"},
      {"formula_cached_string", "<c @ t=\"str\"><f>A1&amp;\"x\"</f><v>ab&amp;c</v></c>", "ab&c"},
      {"formula_cached_bool", "<c @ t=\"b\"><f>TRUE()</f><v>1</v></c>", "TRUE"},
      {"formula_cached_error", "<c @ t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>", "#DIV/0!"},
      {"formula_without_cached_value", "<c @><f>NA()</f></c>", ""},
      {"inline_string", "<c @ t=\"inlineStr\"><is><t>in</t></is></c>", "in"},
      {"inline_rich_text_without_phonetic",
       "<c @ t=\"inlineStr\"><is><r><t>a</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> b</t></r>"
       "<rPh sb=\"0\" eb=\"1\"><t>x</t></rPh></is></c>",
       "a b"},
      {"inline_string_escapes", "<c @ t=\"inlineStr\"><is><t>_x0041__x005F_x0042_</t></is></c>", "A_x0042_"},
      {"inline_string_preserved_spaces", "<c @ t=\"inlineStr\"><is><t xml:space=\"preserve\"> a </t></is></c>", " a "},
      {"inline_string_with_entity", "<c @ t=\"inlineStr\"><is><t>a&amp;b</t></is></c>", "a&b"},
      {"inline_string_empty", "<c @ t=\"inlineStr\"><is><t></t></is></c>", ""},
      {"inline_string_under_another_type", "<c @ t=\"s\"><is><t>in</t></is></c>", "in"},
      {"inline_string_after_a_value_replaces_it", "<c @ t=\"inlineStr\"><v>x</v><is><t>in</t></is></c>", "in"},
      {"value_after_an_inline_string_is_appended", "<c @ t=\"inlineStr\"><is><t>in</t></is><v>x</v></c>", "inx"},
      {"iso_date_time", "<c @ t=\"d\"><v>2024-01-01T12:00:00</v></c>", "45292.5"},
      {"iso_date_before_march_1900", "<c @ t=\"d\"><v>1900-02-28</v></c>", "59"},
      {"iso_time_only", "<c @ t=\"d\"><v>06:00:00</v></c>", "0.25"},
      {"iso_date_unreadable_kept_as_text", "<c @ t=\"d\"><v>someday</v></c>", "someday"},
      {"number_that_is_not_kept_as_text", "<c @><v>12abc</v></c>", "12abc"},
      {"style_only", "<c @ s=\"0\"/>", "", false},
      {"value_with_comment_and_cdata", "<c @><v><!-- c --><![CDATA[3]]></v></c>", "3"},
      // Numbers past what a division reads exactly, and the odd ways of writing one.
      {"integer_beyond_2_to_the_53", "<c @><v>9007199254740993</v></c>", "9.0072E+15"},
      {"seventeen_digit_fraction", "<c @><v>0.91761574074074074</v></c>", "0.917615741"},
      {"negative_fraction", "<c @><v>-1234.5</v></c>", "-1234.5"},
      {"exponent", "<c @><v>1.5E3</v></c>", "1500"},
      {"point_without_decimals", "<c @><v>7.</v></c>", "7"},
      {"empty_value", "<c @><v></v></c>", ""},
      {"value_with_entity", "<c @ t=\"s\"><v>&#48;</v></c>", "hello"},
      {"single_quoted_attributes", "<c @ t='s' s='0'><v>0</v></c>", "hello"},
      {"first_of_repeated_attributes_counts", "<c @ t=\"s\" t=\"n\"><v>0</v></c>", "hello"},
      {"shared_formula_without_text", "<c @><f t=\"shared\" si=\"0\"/><v>7</v></c>", "7"},
      {"formula_with_attributes_and_text", "<c @><f aca=\"false\">B1&lt;2</f><v>1</v></c>", "1"},
      {"other_attributes_before_the_reference", "<c cm=\"1\" vm='2' @ s=\"0\"><v>5</v></c>", "5"},
      {"style_and_type_in_the_usual_order", "<c @ s=\"0\" t=\"s\"><v>0</v></c>", "hello"},
      {"type_before_style", "<c @ t=\"s\" s=\"0\"><v>0</v></c>", "hello"},
      {"shared_string_index_of_ten_digits", "<c @ t=\"s\"><v>0000000000</v></c>", "hello"},
      {"inline_string_without_its_type", "<c @><is><t>in</t></is></c>", "in"},
      {"formula_before_an_inline_string", "<c @ t=\"inlineStr\"><f>\"x\"</f><is><t>in</t></is></c>", "in"},
  };
  // Each cell alone at B1, and all of them in one sheet, a row each, so that
  // every cell is also read after cells of other kinds.
  std::vector<ReadCase> table;
  std::string rows;
  Grid all;
  const std::string strings = sst({"<si><t>hello</t></si>"});
  // Row numbers follow the case index from 1, so row i+1 of the combined grid holds case i's text
  // in its second column.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string alone = cases[i].cell, inRow = cases[i].cell;
    // Every case text must hold the '@': otherwise find gives npos and replace throws
    // std::out_of_range.
    alone.replace(alone.find('@'), 1, "r=\"B1\"");
    inRow.replace(inRow.find('@'), 1, "r=\"B" + std::to_string(i + 1) + "\"");
    // A case that makes no used range on its own expects an empty grid, not a row with an empty
    // B1. In the combined sheet its row still reads as empty, because the other rows set the
    // range.
    table.push_back({cases[i].name, oneSheetBook(sheetXml("<row r=\"1\">" + alone + "</row>"), strings),
                     cases[i].used ? Grid{{"", cases[i].text}} : Grid{}, "", "book.xlsx"});
    rows += "<row r=\"" + std::to_string(i + 1) + "\">" + inRow + "</row>";
    all.push_back({"", cases[i].text});
  }
  // The combined case uses the same shared-strings part, so every shared index here resolves
  // against the single item hello.
  table.push_back({"all_in_one_sheet", oneSheetBook(sheetXml(rows), strings), all, "", "book.xlsx"});
  test::expectCases(table, kWays);
}

// Rows and cells of the sheet's own element names, put where no cell is.
const std::string kStray = "<row r=\"2\"><c r=\"A2\"><v>9</v></c><c r=\"F2\"><v>9</v></c></row><c r=\"A2\"/>";

TEST(xlsx_reader, cells_land_where_rows_and_references_put_them) {
  // Without r, a cell takes the column after the previous cell of its row, and a row takes the
  // number after the previous row: after C2 the next cell is D2, and the row after row 5 is row 6.
  // In the second case x:r="3" counts as the row number, two elements numbered 3 make one row, and
  // of r='4' r='9' the first wins.
  const std::vector<ReadCase> cases = {
      {"positions_implied_without_r_attributes",
       oneSheetBook(sheetXml("<row><c><v>1</v></c><c><v>2</v></c></row>"
                             "<row><c r=\"C2\"><v>3</v></c><c><v>4</v></c></row>"
                             "<row r=\"5\"><c><v>5</v></c></row>"
                             "<row><c/><c><v>6</v></c></row>")),
       Grid{{"1", "2"}, {"", "", "3", "4"}, {}, {}, {"5"}, {"", "6"}}, "", "book.xlsx"},
      // Where one row ends and the next starts, the next one's number is read
      // whatever attributes surround it, and a row written in two elements stays one.
      {"row_numbers_among_other_attributes_and_rows_split_in_two",
       oneSheetBook(sheetXml("<row r=\"1\" spans=\"1:2\"><c><v>1</v></c></row>"
                             "<row spans=\"1:2\" x:r=\"3\" ht=\"15\"><c><v>2</v></c></row>"
                             "<row r=\"3\"><c r=\"B3\"><v>3</v></c></row>"
                             "<row  r='4' r='9'><c><v>4</v></c></row>"
                             "<row r=\"6\"/><row r=\"7\"><c><v>7</v></c></row>")),
       Grid{{"1"}, {}, {"2", "3"}, {"4"}, {}, {}, {"7"}}, "", "book.xlsx"},
      // Rows and cells count only inside <sheetData>: elements of those names in
      // an extension after it (or before it) are not the sheet's.
      {"rows_and_cells_outside_the_sheet_data_are_no_cells",
       oneSheetBook(std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + test::kMainNs + "\"><sheetPr>" +
                    kStray + "</sheetPr><sheetData>" +
                    "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>2</v></c></row>" +
                    "</sheetData><extLst><ext>" + kStray + "</ext></extLst></worksheet>"),
       Grid{{}, {"1", "2"}}, "", "book.xlsx"},
      {"rows_and_cells_out_of_order_are_sorted_later_record_wins",
       oneSheetBook(sheetXml("<row r=\"3\"><c r=\"B3\"><v>32</v></c><c r=\"A3\"><v>31</v></c></row>"
                             "<row r=\"1\"><c r=\"A1\"><v>11</v></c></row>"
                             "<row r=\"3\"><c r=\"C3\"><v>33</v></c><c r=\"A3\"><v>310</v></c></row>")),
       Grid{{"11"}, {}, {"310", "32", "33"}}, "", "book.xlsx"},
      // Only the top-left cell of a merged area shows; E3 is inside D1:E3, whose
      // top-left cell has no record.
      {"merged_area_shows_only_its_top_left_cell",
       oneSheetBook(
           sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c><c r=\"C1\"><v>3</v></c></row>"
                    "<row r=\"2\"><c r=\"A2\"><v>4</v></c><c r=\"B2\" s=\"1\"/><c r=\"C2\"><v>6</v></c></row>"
                    "<row r=\"3\"><c r=\"E3\"><v>7</v></c></row>",
                    "<mergeCells count=\"3\"><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"D1:E3\"/><mergeCell "
                    "ref=\"bogus\"/></mergeCells>")),
       Grid{{"1", "", "3", "", ""}, {"", "", "6"}, {}}, "", "book.xlsx"},
      // Formatted cells count, the default style and the dimension do not.
      {"used_range_counts_formatted_cells_and_ignores_the_dimension",
       oneSheetBook(
           std::string("<worksheet xmlns=\"") + test::kMainNs +
           "\"><dimension ref=\"A1:Z100\"/><sheetData>"
           "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"H1\"><f>NOW()</f></c></row><row r=\"5\"><c r=\"C5\" "
           "s=\"1\"/></row>"
           "<row r=\"50\" customHeight=\"1\" ht=\"30\"/><row r=\"60\"><c r=\"Z60\" s=\"0\"/><c r=\"ZZ60\"/></row>"
           "</sheetData></worksheet>"),
       Grid{{"1", "", "", "", "", "", "", ""}, {}, {}, {}, {}}, "", "book.xlsx"},
      {"empty_sheet", oneSheetBook(sheetXml("")), Grid{}, "", "book.xlsx"},
  };
  // Each case runs both ways of kWays. In the merged case A1:B2 hides B1, A2 and B2 while C1 and
  // C2 show; E3 is hidden because it lies inside D1:E3; the bogus ref is skipped. In the
  // used-range case, neither the dimension A1:Z100 nor Z60 with s="0", the bare ZZ60 or the tall
  // empty row 50 widens the range. The formula without a value at H1 and the styled C5 stretch it
  // to 5 rows and 8 columns.
  test::expectCases(cases, kWays);
}

TEST(xlsx_reader, tokens_longer_than_the_room_before_a_streamed_piece) {
  // A comment and an attribute value of 100 kB, both cut by piece boundaries
  // wherever the pieces fall.
  const std::string lots(100000, 'x');
  Fixture f;
  const std::string path =
      f.write(bookParts({{"S", sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c><!--" + lots + "--><c r=\"B1\" cm=\"" +
                                        lots + "\"><v>2</v></c></row><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>" +
                                        lots + "</t></is></c></row>")}}));
  // 4093 is not a power of two, so its boundaries fall at shifting offsets inside each 100
  // 000-byte token; the larger sizes cut the tokens fewer times.
  for (std::size_t chunk : {4093, 65536, 1 << 20}) {
    auto ws = xlsx::openXlsx(path, {.streamAbove = 0, .chunkSize = chunk})->loadSheet(0);
    EXPECT_EQ(ws->text(1, 1), "1") << chunk;
    EXPECT_EQ(ws->text(1, 2), "2") << chunk;
    // The comment and the long cm value must vanish without shifting any cell, and the inline
    // string must come back whole.
    EXPECT_EQ(ws->text(2, 1), lots) << chunk;
  }
}

TEST(xlsx_reader, common_cells_read_alike_wherever_the_pieces_end) {
  // Rows of the cells most sheets are made of, read whole and in pieces of
  // sizes that end the bytes at hand inside a start tag, a value or an end
  // tag of every cell somewhere.
  std::string rows;
  // Row r holds eight kinds of cell. For r = 7: A is 49.5, B is index 1 giving b, C is t7, D is
  // -0.007, E is the cached v7, F is TRUE, and G is 0. followed by seven 3s and a 1. H is a styled
  // empty cell that still counts toward the used range. G's digit count changes with r % 19, so
  // values end at varying offsets.
  for (int r = 1; r <= 300; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\" spans=\"1:8\"><c r=\"A" + n + "\"><v>" + std::to_string(r * 7) + ".5</v></c>" +
            "<c r=\"B" + n + "\" t=\"s\"><v>" + std::to_string(r % 2) + "</v></c>" + "<c r=\"C" + n +
            "\" t=\"inlineStr\"><is><t>t" + n + "</t></is></c>" + "<c r=\"D" + n + "\" s=\"1\"><v>-0.00" + n +
            "</v></c>" + "<c r=\"E" + n + "\" t=\"str\"><f>A" + n + "&amp;\"x\"</f><v>v" + n + "</v></c>" + "<c r=\"F" +
            n + "\" t=\"b\"><v>" + std::to_string(r % 2) + "</v></c>" + "<c r=\"G" + n + "\" s=\"1\" t=\"n\"><v>0." +
            std::string(static_cast<std::size_t>(r % 19), '3') + "1</v></c>" + "<c r=\"H" + n + "\" s=\"1\"/></row>";
  }
  Fixture f;
  const std::string path = f.write(bookParts({{"S", sheetXml(rows)}}, sst({"<si><t>a</t></si>", "<si><t>b</t></si>"})));
  // The whole read is the reference for every chunk size below, and the spot checks on row 7 make
  // sure the reference itself is right.
  auto whole = openWorkbook(path)->loadSheet(0);
  ASSERT_EQ(whole->lastRow(), 300);
  ASSERT_EQ(whole->lastColumn(), 8);
  EXPECT_EQ(whole->text(7, 1), "49.5");
  EXPECT_EQ(whole->text(7, 2), "b");
  EXPECT_EQ(whole->text(7, 3), "t7");
  EXPECT_EQ(whole->text(7, 4), "-0.007");
  EXPECT_EQ(whole->text(7, 5), "v7");
  EXPECT_EQ(whole->text(7, 6), "TRUE");
  // ASSERT ends the test at the first differing cell, naming the chunk size and the cell instead
  // of reporting thousands of failures.
  for (std::size_t chunk : {5, 17, 47, 48, 49, 64, 1000}) {
    auto ws = xlsx::openXlsx(path, {.streamAbove = 0, .chunkSize = chunk})->loadSheet(0);
    ASSERT_EQ(ws->lastRow(), 300) << chunk;
    ASSERT_EQ(ws->lastColumn(), 8) << chunk;
    for (std::int32_t r = 1; r <= 300; ++r)
      for (std::int32_t c = 1; c <= 8; ++c)
        ASSERT_EQ(ws->text(r, c), whole->text(r, c)) << chunk << " " << r << "," << c;
  }
}

TEST(xlsx_reader, strict_namespaces_and_prefixed_elements) {
  std::string ns = test::kStrictMainNs;
  // Every element carries the x: prefix bound to the strict namespace, so elements must be matched
  // by local name and accepted under the strict namespace too.
  std::string sheet = "<x:worksheet xmlns:x=\"" + ns +
                      "\"><x:sheetData><x:row r=\"1\">"
                      "<x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\" t=\"d\"><x:v>1904-01-02</x:v></x:c>"
                      "<x:c r=\"C1\"><x:v>1.25</x:v></x:c></x:row></x:sheetData></x:worksheet>";
  std::string strings =
      "<x:sst xmlns:x=\"" + ns + "\"><x:si><x:r><x:t>Strict</x:t></x:r><x:r><x:t> text</x:t></x:r></x:si></x:sst>";
  // Under date1904 the ISO date 1904-01-02 becomes serial 1, and the two runs of the single shared
  // string join to Strict text.
  test::expectCases({{"strict", oneSheetBook(sheet, strings, "date1904=\"true\"", true),
                      Grid{{"Strict text", "1", "1.25"}}, "", "book.xlsx"}},
                    kWays);
}

TEST(xlsx_reader, shared_strings_runs_phonetics_and_escapes) {
  // Phonetic runs are left out, even between two text runs. _x12_, with too few digits, and
  // _xZZZZ_ are kept as written. CR LF and a lone CR both become LF. Standard XML entities and
  // character references are decoded, while &unknown; and a bare &amp without its semicolon stay
  // as they are.
  const std::vector<std::pair<std::string, std::string>> items = {
      {"<si><t>plain</t></si>", "plain"},
      {"<si><r><rPr><b/></rPr><t>bold</t></r><r><t xml:space=\"preserve\"> and plain</t></r></si>", "bold and plain"},
      {"<si><t>\xe6\xbc\xa2\xe5\xad\x97</t><rPh sb=\"0\" eb=\"2\"><t>\xe3\x81\x8b\xe3\x82\x93</t></rPh>"
       "<phoneticPr fontId=\"1\"/></si>",
       "\xe6\xbc\xa2\xe5\xad\x97"},
      {"<si><r><t>a</t></r><rPh sb=\"0\" eb=\"1\"><t>x</t></rPh><r><t>b</t></r></si>", "ab"},
      {"<si><t>a_x000D_b_x0009_c</t></si>", "a\rb\tc"},
      {"<si><t>_x005F_x0041_</t></si>", "_x0041_"},
      {"<si><t>_x00e9__xD83D__xDE00_</t></si>", "\xc3\xa9\xf0\x9f\x98\x80"},
      {"<si><t>_xD83D_ alone</t></si>", "\xef\xbf\xbd alone"},
      {"<si><t>_x12_ and _xZZZZ_</t></si>", "_x12_ and _xZZZZ_"},
      {"<si><t>&lt;&amp;&gt;&quot;&apos;&#65;&#x42;&#x1F600;&unknown;</t></si>", "<&>\"'AB\xf0\x9f\x98\x80&unknown;"},
      {"<si><t xml:space=\"preserve\">  lead and trail  </t></si>", "  lead and trail  "},
      {"<si><t/></si>", ""},
      {"<si><t>line\r\nbreak\rhere</t></si>", "line\nbreak\nhere"},
      {"<si/>", ""},
      {"<si><t>a > b</t></si>", "a > b"},
      {"<si><t>&t=&gt;&amp</t></si>", "&t=>&amp"},
      {"<si><t>spaced</t>\n</si>", "spaced"},
      {"<si><t xml:space='preserve'>quoted otherwise</t></si>", "quoted otherwise"},
  };
  // Each item alone, and all of them in one table read by one sheet.
  std::vector<ReadCase> cases;
  std::vector<std::string> xml;
  std::string rows;
  Grid all;
  // Each item is read alone as index 0 of its own table and then as index i of one table holding
  // all items, so anything left over from one item would show in the next one's text.
  for (std::size_t i = 0; i < items.size(); ++i) {
    cases.push_back({items[i].first,
                     oneSheetBook(sheetXml("<row><c t=\"s\"><v>0</v></c></row>"), sst({items[i].first})),
                     Grid{{items[i].second}}, "", "book.xlsx"});
    xml.push_back(items[i].first);
    rows += "<row><c t=\"s\"><v>" + std::to_string(i) + "</v></c></row>";
    all.push_back({items[i].second});
  }
  cases.push_back({"all_in_one_table", oneSheetBook(sheetXml(rows), sst(xml)), all, "", "book.xlsx"});
  test::expectCases(cases, kWays);
}

TEST(xlsx_reader, date_system_follows_the_1904_flag) {
  // 45292 is 2024-01-01 counted in the 1900 system. The 1904 system starts 1462 days later, so the
  // same date is 45292 − 1462 = 43830. An absent flag, 0 and false all keep the 1900 system.
  const std::vector<std::pair<std::string, std::string>> cases = {{"", "45292"},
                                                                  {"date1904=\"0\"", "45292"},
                                                                  {"date1904=\"false\"", "45292"},
                                                                  {"date1904=\"1\"", "43830"},
                                                                  {"date1904=\"true\"", "43830"}};
  std::vector<ReadCase> table;
  for (const auto& [pr, text] : cases)
    table.push_back({"workbookPr " + pr, oneSheetBook(sheetXml("<row><c t=\"d\"><v>2024-01-01</v></c></row>"), "", pr),
                     Grid{{text}}, "", "book.xlsx"});
  test::expectCases(table, kWays);
}

TEST(xlsx_reader, many_large_overlapping_merged_areas_cost_little) {
  // Thousands of rows under thousands of areas spanning the whole sheet: checking
  // every area against every row would take hours.
  std::string rows, merges;
  // 5000 rows, each with a value in column B, lie under 10 001 areas, so testing each area against
  // each row would take about 50 million checks.
  for (int r = 1; r <= 5000; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(r) +
            "</v></c></row>";
  // Every area reaches or passes the last row and column, and XFE1048577 lies one past both; the
  // sheet still loads, so areas running off the sheet are not refused.
  for (int m = 0; m < 5000; ++m)
    merges += "<mergeCell ref=\"A1:XFD1048576\"/><mergeCell ref=\"B" + std::to_string(m + 2) + ":XFE1048577\"/>";
  merges += "<mergeCell ref=\"C2:B1\"/>";  // corners given the other way round
  Fixture f;
  auto wb = openWorkbook(f.write(bookParts({{"S", sheetXml(rows, "<mergeCells>" + merges + "</mergeCells>")}})));
  auto ws = wb->loadSheet(0);
  EXPECT_EQ(ws->text(1, 2), "");  // inside A1:XFD1048576, not its top-left
  EXPECT_EQ(ws->text(2, 2), "");  // top-left of B2:..., but also inside A1:...
  EXPECT_EQ(ws->text(5000, 2), "");
  // Row 5000 still counts toward the used range, although its only value is hidden by a merge.
  EXPECT_EQ(ws->lastRow(), 5000);
}

TEST(xlsx_reader, sparse_sheet_with_a_cell_at_the_last_position) {
  Fixture f;
  // A1 and XFD1048576 are the sheet's first and last positions, and onlySheet also checks that the
  // streamed reading agrees at both corners.
  auto ws = onlySheet(f.write(bookParts({{"S", sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row "
                                                        "r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>")}})));
  EXPECT_EQ(ws->lastRow(), 1048576);
  EXPECT_EQ(ws->lastColumn(), 16384);
  EXPECT_EQ(ws->text(1, 1), "1");
  EXPECT_EQ(ws->text(1048576, 16384), "2");
  EXPECT_EQ(ws->text(1048576, 16383), "");
  EXPECT_EQ(ws->text(524288, 1), "");
  // Positions outside rows 1 to 1048576 and columns 1 to 16384 read as empty text instead of
  // failing.
  EXPECT_EQ(ws->text(0, 0), "");
  EXPECT_EQ(ws->text(1048577, 1), "");
}

TEST(xlsx_reader, styles_give_each_cell_style_its_number_format) {
  // Format 165 of cellStyleXfs is not carried into cellXfs: xf 0 says 0 and reads General, and the
  // last <xf/>, without numFmtId, is General too. The numFmt with id 2 replaces built-in format 2.
  std::string styles = std::string("<styleSheet xmlns=\"") + test::kMainNs +
                       "\">"
                       "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"0.000\"/><numFmt numFmtId=\"165\" "
                       "formatCode=\"yyyy-mm-dd\"/>"
                       "<numFmt numFmtId=\"2\" formatCode=\"0.0\"/></numFmts>"
                       "<cellStyleXfs><xf numFmtId=\"165\"/></cellStyleXfs>"
                       "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"164\"/>"
                       "<xf numFmtId=\"2\"/><xf numFmtId=\"49\"/><xf/></cellXfs></styleSheet>";
  xlsx::Styles st = xlsx::parseStyles(styles, "xl/styles.xml");
  ASSERT_EQ(st.styleFormat.size(), 7u);
  auto code = [&](std::size_t xf) { return st.formats[st.styleFormat[xf]].code(); };
  EXPECT_EQ(code(0), "General");
  EXPECT_EQ(code(1), "0.000");
  EXPECT_EQ(code(2), "yyyy-mm-dd");
  EXPECT_EQ(st.styleFormat[3], st.styleFormat[1]);  // one format per distinct code
  EXPECT_EQ(code(4), "0.0");                        // a custom code overrides a built-in id
  std::string builtin49(numfmt::builtinFormatCode(49));
  EXPECT_EQ(code(5), builtin49.empty() ? "General" : builtin49);
  EXPECT_EQ(code(6), "General");
  // The distinct codes are General, 0.000, yyyy-mm-dd and 0.0, four in all, plus built-in 49 when
  // that is some code other than General.
  EXPECT_EQ(st.formats.size(), builtin49.empty() || builtin49 == "General" ? 4u : 5u);
}

TEST(xlsx_reader, sheets_load_in_any_order_and_the_book_closes_midway) {
  Fixture f;
  std::vector<SheetFixture> sheets;
  for (int i = 1; i <= 4; ++i) {
    std::string rows;
    for (int r = 1; r <= 200; ++r) rows += "<row><c><v>" + std::to_string(i * 1000 + r) + "</v></c></row>";
    sheets.push_back({"S" + std::to_string(i), sheetXml(rows)});
  }
  std::string path = f.write(bookParts(sheets));
  for (bool streamed : {false, true}) {
    // Both ways run the same checks: a whole read through openWorkbook, and three-byte pieces
    // through openXlsx.
    auto open = [&] { return streamed ? xlsx::openXlsx(path, kStreamed) : openWorkbook(path); };
    {
      auto wb = open();
      // Sheets are asked for out of order, one twice in a row and one again after a later one.
      // Sheet i's row 200 holds (i + 1) × 1000 + 200, so index 2 reads 3200.
      for (std::size_t i : {2u, 0u, 1u, 1u, 3u, 2u}) {
        auto ws = wb->loadSheet(i);
        EXPECT_EQ(ws->text(200, 1), std::to_string((i + 1) * 1000 + 200));
      }
      // Index 4 is one past the four sheets and must throw instead of returning a sheet.
      EXPECT_THROW(wb->loadSheet(4), WorkbookError);
    }
    {
      // A sheet outlives its workbook; the sheet read ahead is abandoned.
      std::unique_ptr<Worksheet> ws;
      {
        auto wb = open();
        ws = wb->loadSheet(0);
      }
      // 1001 is sheet 1's first row, 1 × 1000 + 1, read after the workbook object has been
      // destroyed.
      EXPECT_EQ(ws->text(1, 1), "1001");
    }
    open();  // opened and closed at once, with the first sheet still being read
  }
}

// ---- Bad input -------------------------------------------------------------

// A compound file (the container of encrypted workbooks and of .xls) holding one
// stream of the given name.
std::string compoundFile(const std::u16string& streamName) {
  // Three 512-byte sectors: the header, sector 0 at offset 512 holding the allocation table, and
  // sector 1 at 1024 holding the directory. Everything is zero except what is written below.
  std::string f(1536, '\0');
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    f[at] = static_cast<char>(v & 0xFF);
    f[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::memcpy(f.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  put16(0x18, 0x3E);
  put16(0x1A, 3);
  put16(0x1C, 0xFFFE);
  put16(0x1E, 9);
  put16(0x20, 6);
  put32(0x2C, 1);  // one allocation-table sector
  put32(0x30, 1);  // directory in sector 1
  put32(0x38, 4096);
  put32(0x3C, 0xFFFFFFFE);
  put32(0x44, 0xFFFFFFFE);
  put32(0x4C, 0);  // the allocation table is sector 0
  for (int i = 1; i < 109; ++i) put32(0x4C + 4 * i, 0xFFFFFFFF);
  for (int i = 0; i < 128; ++i) put32(512 + 4 * i, 0xFFFFFFFF);
  put32(512, 0xFFFFFFFD);
  put32(516, 0xFFFFFFFE);
  // A directory entry of 128 bytes has the UTF-16 name from its start and the name's byte length,
  // terminator included, at 64 (22 for Root Entry: (10 + 1) × 2). The type byte is at 66, and
  // 32-bit fields follow at 68, 72 and 76.
  auto entry = [&](std::size_t at, const std::u16string& name, int type) {
    for (std::size_t i = 0; i < name.size(); ++i) put16(at + 2 * i, name[i]);
    put16(at + 64, static_cast<std::uint16_t>((name.size() + 1) * 2));
    f[at + 66] = static_cast<char>(type);
    put32(at + 68, 0xFFFFFFFF);
    put32(at + 72, 0xFFFFFFFF);
    // Only the entry of type 5 points at sector 1. Nothing is written after the directory sector,
    // so the named stream holds no data, which the old.xlsx case expects as an empty workbook
    // stream.
    put32(at + 76, type == 5 ? 1 : 0xFFFFFFFF);
  };
  entry(1024, u"Root Entry", 5);
  entry(1024 + 128, streamName, 2);
  return f;
}

// Rewrites the recorded uncompressed (or compressed) size of a member in both its headers.
void patchRecordedSize(std::string& zip, const std::string& member, std::uint32_t size, bool compressed = false) {
  auto put32 = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  // In both headers the compressed size sits four bytes before the uncompressed one: the
  // uncompressed size is at 22 and 24, the compressed size at 18 and 20.
  const std::size_t back = compressed ? 4 : 0;
  // Each occurrence of the name is tested. The fixed part of a local header is 30 bytes and that
  // of a central entry 46, with the name right after it, so a signature that far back identifies
  // the header the name belongs to. Other matches are left alone.
  for (std::size_t at = 0; (at = zip.find(member, at)) != std::string::npos; at += member.size()) {
    if (at >= 30 && zip.compare(at - 30, 4, "PK\x03\x04") == 0) put32(at - 30 + 22 - back);
    if (at >= 46 && zip.compare(at - 46, 4, "PK\x01\x02") == 0) put32(at - 46 + 24 - back);
  }
}

// Halves a member's recorded compressed size, so that its deflate stream is cut.
void patchCompressedSizeToHalf(std::string& zip, const std::string& member) {
  for (std::size_t at = 0; (at = zip.find(member, at)) != std::string::npos; at += member.size()) {
    std::size_t field = 0;
    if (at >= 30 && zip.compare(at - 30, 4, "PK\x03\x04") == 0)
      field = at - 30 + 18;
    else if (at >= 46 && zip.compare(at - 46, 4, "PK\x01\x02") == 0)
      field = at - 46 + 20;
    else
      continue;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
      size |= static_cast<std::uint32_t>(static_cast<unsigned char>(zip[field + i])) << (8 * i);
    // Integer halving rounds an odd size down: a recorded 1001 becomes 500.
    size /= 2;
    for (int i = 0; i < 4; ++i) zip[field + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  }
}

// More central-directory entries for `member`, each under a name of its own but
// all at the member's bytes: each inflates within deflate's ratio, together to
// any size a writer wants.
std::string withAliases(std::string zip, const std::string& member, int copies) {
  auto u16at = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8);
  };
  auto put = [&](std::string& s, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // The member's last central entry is copied with its local-header offset kept, so every alias
  // points at the same compressed bytes.
  std::size_t entry = 0;
  for (std::size_t at = 0; (at = zip.find(member, at)) != std::string::npos; at += member.size())
    if (at >= 46 && zip.compare(at - 46, 4, "PK\x01\x02") == 0) entry = at - 46;
  // rfind takes the last end-of-central-directory signature, since the archive ends with that
  // record.
  const std::size_t end = zip.rfind("PK\x05\x06");
  std::string added;
  for (int i = 0; i < copies; ++i) {
    std::string copy = zip.substr(entry, 46);
    const std::string name = member + ".alias" + std::to_string(i);
    // Each copy gets its own name length at 28. The extra-field and comment lengths at 30 and 32
    // are zeroed together, since only the name is appended.
    put(copy, 28, static_cast<std::uint32_t>(name.size()), 2);
    put(copy, 30, 0, 4);  // no extra field, no comment
    added += copy + name;
  }
  const std::size_t entries = u16at(end + 10) + static_cast<std::size_t>(copies);
  // Inserting just before the end record puts the new entries after the existing directory, so the
  // directory's start offset at +16 stays right; only the counts at +8 and +10 and the size at +12
  // change.
  zip.insert(end, added);
  const std::size_t eocd = end + added.size();
  put(zip, eocd + 8, static_cast<std::uint32_t>(entries), 2);
  put(zip, eocd + 10, static_cast<std::uint32_t>(entries), 2);
  // The 32-bit directory size is read as two 16-bit halves.
  const std::uint32_t cdSize = static_cast<std::uint32_t>(u16at(eocd + 12) | u16at(eocd + 14) << 16);
  put(zip, eocd + 12, cdSize + static_cast<std::uint32_t>(added.size()), 4);
  return zip;
}

TEST(xlsx_reader_errors, bad_input_gives_one_line_naming_the_file_and_the_reason) {
  const std::string goodSheet = sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  // The good book has one sheet with A1 = 1 and a one-item shared-strings part, and every case
  // below breaks it in one place.
  const test::Parts good = bookParts({{"S", goodSheet}}, sst({"<si><t>x</t></si>"}));
  // without and with copy the good parts and change one member, so every case starts from the same
  // readable book.
  auto without = [&](const std::string& part) {
    test::Parts p = good;
    p.erase(part);
    return p;
  };
  auto with = [&](const std::string& part, const std::string& text) {
    test::Parts p = good;
    p[part] = text;
    return p;
  };
  auto sheetWith = [&](const std::string& rows) { return with("xl/worksheets/sheet1.xml", sheetXml(rows)); };

  struct Case {
    const char* name;
    std::string file;
    std::function<void(const std::string&)> make;
    std::string reason;
  };
  // The makers hold their own copies of the parts or bytes, so a case needs nothing else at the
  // time it is run.
  auto zipped = [](test::Parts p) { return [p](const std::string& path) { test::writeZip(path, p); }; };
  auto bytes = [](std::string b) { return [b](const std::string& path) { test::writeFile(path, b); }; };
  const std::vector<Case> cases = {
      {"text_named_xlsx", "a.xlsx", bytes("hello, this is text"),
       "cannot open: it is plain text, not a .xlsx workbook"},
      {"empty_file", "a.xlsx", bytes(""), "cannot open: it is empty"},
      {"truncated_zip", "a.xlsx",
       [&](const std::string& path) {
         // Keeping the first two thirds drops the end of the archive, where the central directory
         // and its end record sit.
         test::writeZip(path, good);
         std::string b = test::readFile(path);
         test::writeFile(path, b.substr(0, b.size() * 2 / 3));
       },
       "truncated"},
      {"no_workbook_part", "a.xlsx", zipped(without("xl/workbook.xml")), "workbook part xl/workbook.xml is missing"},
      {"parts_sharing_their_bytes", "a.xlsx",
       [&](const std::string& path) {
         // 400 rows of numbers that vary from row to row make the sheet member a large share of
         // the archive. Its compressed size, counted 41 times (itself and 40 aliases), then
         // exceeds the file.
         std::string rows;
         for (int r = 1; r <= 400; ++r) rows += "<row><c><v>" + std::to_string(r * 7919 % 10007) + "</v></c></row>";
         test::writeZip(path, with("xl/worksheets/sheet1.xml", sheetXml(rows)));
         test::writeFile(path, withAliases(test::readFile(path), "xl/worksheets/sheet1.xml", 40));
       },
       "the zip archive is damaged (its parts' compressed sizes add up to more than the file)"},
      // Binary workbooks read, through the same package; this one lacks its relationships.
      {"binary_workbook_without_relationships", "a.xlsb",
       zipped(test::Parts{{"_rels/.rels",
                           "<Relationships><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                           "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.bin\"/>"
                           "</Relationships>"},
                          {"xl/workbook.bin", std::string("\x83\x01\x00", 3)}}),
       "relationship part xl/_rels/workbook.bin.rels is missing"},
      {"open_document", "a.ods",
       zipped(test::Parts{{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                          {"content.xml", "<office:document-content/>"}}),
       "cannot open"},
      {"no_package_relationship_nor_workbook", "a.xlsx", zipped(test::Parts{{"readme.txt", "hi"}}),
       "workbook part is missing"},
      {"no_workbook_relationships", "a.xlsx", zipped(without("xl/_rels/workbook.xml.rels")),
       "relationship part xl/_rels/workbook.xml.rels is missing"},
      {"sheet_without_relationship", "a.xlsx",
       zipped(with("xl/workbook.xml",
                   std::string("<workbook xmlns:r=\"") + test::kRelNs +
                       "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId99\"/></sheets></workbook>")),
       "sheet \"S\" has no relationship \"rId99\""},
      {"no_sheets_listed", "a.xlsx", zipped(with("xl/workbook.xml", "<workbook><sheets/></workbook>")),
       "xl/workbook.xml lists no sheets"},
      {"sheet_part_missing", "a.xlsx", zipped(without("xl/worksheets/sheet1.xml")),
       "part xl/worksheets/sheet1.xml of sheet \"S\" is missing"},
      {"workbook_xml_malformed", "a.xlsx", zipped(with("xl/workbook.xml", "<workbook><sheets></workbook>")),
       "malformed XML in xl/workbook.xml"},
      {"shared_strings_malformed", "a.xlsx", zipped(with("xl/sharedStrings.xml", "<sst><si><t>x</si></sst>")),
       "malformed XML in xl/sharedStrings.xml"},
      {"sheet_element_not_closed", "a.xlsx", zipped(sheetWith("<row><c><v>1</v></row>")),
       "malformed XML in xl/worksheets/sheet1.xml"},
      {"sheet_cut_inside_a_tag", "a.xlsx",
       zipped(with("xl/worksheets/sheet1.xml", "<worksheet><sheetData><row r=\"1\"><c r=\"A1")),
       "malformed XML in xl/worksheets/sheet1.xml"},
      {"sheet_attribute_not_quoted", "a.xlsx", zipped(sheetWith("<row r=1><c/></row>")), "is not quoted"},
      {"sheet_empty_part", "a.xlsx", zipped(with("xl/worksheets/sheet1.xml", "")), "no root element"},
      {"row_beyond_last_row", "a.xlsx", zipped(sheetWith("<row r=\"1048577\"><c><v>1</v></c></row>")),
       "row 1048577 in xl/worksheets/sheet1.xml is beyond the 1,048,576 rows"},
      {"later_row_beyond_last_row", "a.xlsx",
       zipped(sheetWith("<row r=\"1\"><c><v>1</v></c></row><row r=\"1048577\"><c><v>1</v></c></row>")),
       "row 1048577 in xl/worksheets/sheet1.xml is beyond the 1,048,576 rows"},
      {"later_row_numbered_zero", "a.xlsx",
       zipped(sheetWith("<row r=\"1\"><c><v>1</v></c></row><row r=\"0\"><c><v>1</v></c></row>")),
       "bad row number \"0\""},
      // Found by fuzzing: the quick cell path took this, which the scanner refuses.
      {"cell_type_of_a_quote", "a.xlsx", zipped(sheetWith("<row><c r=\"A1\" t=\"\"\"><v>1</v></c></row>")),
       "a bad attribute in <c>"},
      {"cell_beyond_last_row", "a.xlsx", zipped(sheetWith("<row><c r=\"A1048577\"><v>1</v></c></row>")),
       "cell reference A1048577 in xl/worksheets/sheet1.xml is beyond the 1,048,576 rows"},
      {"cell_beyond_last_column", "a.xlsx", zipped(sheetWith("<row><c r=\"XFE1\"><v>1</v></c></row>")),
       "cell reference XFE1 in xl/worksheets/sheet1.xml is beyond the 16,384 columns"},
      {"cell_far_beyond_both", "a.xlsx", zipped(sheetWith("<row><c r=\"ZZZZZZZZZZZZ99999999999999\"/></row>")),
       "is beyond the"},
      {"implied_column_beyond_last", "a.xlsx", zipped(sheetWith("<row><c r=\"XFD1\"/><c/></row>")),
       "a cell after XFD1 in xl/worksheets/sheet1.xml is beyond the 16,384 columns"},
      {"implied_row_beyond_last", "a.xlsx", zipped(sheetWith("<row r=\"1048576\"/><row><c s=\"1\"/></row>")),
       "a row after row 1048576 in xl/worksheets/sheet1.xml is beyond the 1,048,576 rows"},
      {"bad_cell_reference", "a.xlsx", zipped(sheetWith("<row><c r=\"1A\"/></row>")), "bad cell reference \"1A\""},
      {"encrypted_workbook", "secret.xlsx", bytes(compoundFile(u"EncryptedPackage")), "password-protected"},
      {"encrypted_workbook_any_extension", "secret.bin", bytes(compoundFile(u"EncryptedPackage")),
       "password-protected"},
      // The content decides: an (empty) .xls workbook stream, whatever the name says.
      {"compound_file_named_xlsx", "old.xlsx", bytes(compoundFile(u"Workbook")), "its workbook stream is empty"},
      {"compound_file_of_no_workbook", "a.xlsx", bytes(compoundFile(u"VisioDocument")),
       "cannot open: it is a compound document that holds no workbook"},
      {"unknown_format", "notes.md", bytes("just text"), "cannot open"},
      {"missing_file", "nothing-here.xlsx", [](const std::string&) {}, "cannot open the file"},
      {"folder", "folder.xlsx", [](const std::string& path) { std::filesystem::create_directory(path); },
       "it is a folder, not a file"},
      {"named_pipe", "pipe.xlsx", [](const std::string& path) { mkfifo(path.c_str(), 0600); },
       "it is not a regular file"},
      {"recorded_size_too_small", "a.xlsx",
       [&](const std::string& path) {
         test::writeZip(path, good);
         std::string b = test::readFile(path);
         // A recorded size of 10 is far below the sheet's real size, so inflating runs past it.
         patchRecordedSize(b, "xl/worksheets/sheet1.xml", 10);
         test::writeFile(path, b);
       },
       "inflates to more than its recorded size"},
      {"recorded_size_huge", "a.xlsx",
       [&](const std::string& path) {
         test::writeZip(path, good);
         std::string b = test::readFile(path);
         patchRecordedSize(b, "xl/worksheets/sheet1.xml", 0xFFFFFFF0u);
         test::writeFile(path, b);
       },
       "decompression bomb"},
      // Found by fuzzing: the claimed compressed bytes were allocated before any was read.
      {"recorded_compressed_size_beyond_the_file", "a.xlsx",
       [&](const std::string& path) {
         test::writeZip(path, good);
         std::string b = test::readFile(path);
         // With the compressed flag set, the compressed size is patched instead, to a value far
         // past the end of the file.
         patchRecordedSize(b, "xl/worksheets/sheet1.xml", 0xFFFFF000u, true);
         test::writeFile(path, b);
       },
       "part xl/worksheets/sheet1.xml is damaged (its compressed size exceeds the file)"},
  };
  // Faults inside parts must read alike when the parts are streamed.
  std::vector<ReadCase> inParts, elsewhere;
  for (const Case& c : cases) {
    const std::string name = c.name;
    // Cases are sorted by name prefix: faults inside a part run both ways, and the rest run only
    // the whole way, kWays.front(). A new case's prefix therefore decides whether streaming is
    // checked for it.
    const bool inPart = name.starts_with("sheet_") || name.starts_with("row_") || name.starts_with("cell_") ||
                        name.starts_with("implied_") || name.starts_with("bad_") ||
                        name.starts_with("shared_strings_") || name.starts_with("recorded_");
    (inPart ? inParts : elsewhere).push_back({name, c.make, {}, c.reason, c.file});
  }
  test::expectCases(inParts, kWays);
  test::expectCases(elsewhere, {kWays.front()});
}

// A file that is no workbook is named by what it holds, whatever it is called,
// so that the user is not told that the extension is what is not read.
TEST(open_workbook, files_that_are_no_workbook_are_named_by_their_content) {
  // Zips carrying the marker members of other formats: word/document.xml, ppt/presentation.xml,
  // the OpenDocument mimetype members, and a zip of pictures alone.
  const test::Parts docx{
      {"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", "<Relationships/>"}, {"word/document.xml", "<w:document/>"}};
  const test::Parts pptx{{"[Content_Types].xml", "<Types/>"}, {"ppt/presentation.xml", "<p:presentation/>"}};
  const test::Parts odt{{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", "<x/>"}};
  const test::Parts odp{{"mimetype", "application/vnd.oasis.opendocument.presentation"}, {"content.xml", "<x/>"}};
  const test::Parts photos{{"a.jpg", "\xFF\xD8\xFF"}};
  struct Case {
    const char* file;
    std::string bytes;  // written as they are, or zipped from `parts`
    const test::Parts* parts;
    const char* reason;
  };
  // The images are built with explicit lengths or from std::string pieces, so their embedded zero
  // bytes are kept where a C string would stop.
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  const std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4) + std::string(12, '\0');
  const Case cases[] = {
      {"a.xlsx", "", nullptr, "cannot open: it is empty"},
      {"a.xls", "name\tqty\r\nbolt\t4\r\n", nullptr,
       "cannot open: it is plain text, not a .xls workbook; a text table is read when named .csv or .txt"},
      {"a.xlsx", "\xEF\xBB\xBFK\xC3\xA4se, Br\xC3\xB6t", nullptr,
       "cannot open: it is plain text, not a .xlsx workbook"},
      {"a.xlsx", std::string("\xFF\xFEh\0i\0", 6), nullptr, "cannot open: it is plain text, not a .xlsx workbook"},
      {"README", "just words", nullptr, "cannot open: it is plain text, not a workbook;"},
      {"report.xls", "<html><body><table><tr><td>1</td></tr></table></body></html>", nullptr,
       "cannot open: it is a web page (HTML), not a .xls workbook"},
      {"report.xls", "\r\n  <!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">", nullptr,
       "cannot open: it is a web page (HTML), not a .xls workbook"},
      {"report.xls", "<table border=1><tr><td>1</td></tr></table>", nullptr, "it is a web page (HTML)"},
      {"report.xls", "MIME-Version: 1.0\r\nX-Document-Type: Workbook\r\n", nullptr, "it is a web archive (MHTML)"},
      {"old.xml.xls", "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">",
       nullptr, "it is an XML spreadsheet of the 2003 format, not a .xls workbook"},
      {"a.xlsx", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", nullptr, "cannot open: it is a PDF document, not a .xlsx workbook"},
      {"a.xlsx", png, nullptr, "cannot open: it is a PNG image, not a .xlsx workbook"},
      {"a.xls", "\xFF\xD8\xFF\xE0\0\x10JFIF", nullptr, "it is a JPEG image"},
      {"a.ods", "GIF89a\x01\0\x01\0", nullptr, "it is a GIF image, not a .ods workbook"},
      {"a.xlsx", bmp, nullptr, "it is a BMP image"},
      {"a.xlsx", std::string("II*\0\x08\0\0\0", 8), nullptr, "it is a TIFF image"},
      {"a.xlsx", "", &docx, "cannot open: it is a word-processing document (.docx), not a .xlsx workbook"},
      {"a.xlsb", "", &pptx, "it is a presentation (.pptx), not a .xlsb workbook"},
      {"a.ods", "", &odt, "cannot open: it is an OpenDocument text document, not a .ods workbook"},
      {"a.xlsx", "", &odp, "it is an OpenDocument presentation, not a .xlsx workbook"},
      {"a.zip", "", &photos, "cannot open: it is a zip archive that holds no workbook"},
      {"a.xlsx", compoundFile(u"WordDocument"), nullptr,
       "it is a word-processing document (.doc), not a .xlsx workbook"},
      {"a.bin",
       std::string("\x7F"
                   "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0",
                   18),
       nullptr, "it is a program"},
      {"a.xlsx", std::string("\x01\x02\x03\x04\0\0\xFE", 7), nullptr,
       "cannot open: it is not a workbook in any format this program reads"},
  };
  // Each case gets a fresh directory, so files of the same name in different cases never meet.
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string path = dir.file(c.file);
    // Cases with parts are zipped, so the zip container is found first and its members decide the
    // reason; the others are written byte for byte.
    if (c.parts)
      test::writeZip(path, *c.parts);
    else
      test::writeFile(path, c.bytes);
    test::expectRefused([&] { return openWorkbook(path); }, path, c.reason, c.reason);
  }
}

// A worksheet member whose deflate stream and recorded sizes disagree, read
// whole, streamed in large pieces and streamed a few bytes at a time: each must
// fail with the member named, never show a cut or padded sheet.
TEST(xlsx_reader_errors, deflate_stream_ending_early_or_running_past_the_recorded_size) {
  std::string rows;
  for (int r = 1; r <= 500; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 7) +
            "</v></c></row>";
  const std::string sheet = sheetXml(rows);
  // The uncompressed length of the sheet text, which the zip records for the member before any
  // patch.
  const auto size = static_cast<std::uint32_t>(sheet.size());
  const std::string member = "xl/worksheets/sheet1.xml";
  struct Case {
    const char* name;
    std::function<void(std::string&)> patch;
    const char* whole;     // reason when the member is inflated at once
    const char* streamed;  // reason when it is inflated piece by piece
  };
  // size + 1 records one byte more than the stream gives, so it inflates to less than recorded;
  // size − 1 works the other way round.
  const Case cases[] = {
      // The compressed bytes stop before the stream's last block.
      {"stream_cut_short", [&](std::string& zip) { patchCompressedSizeToHalf(zip, member); }, "bad deflate data",
       "its deflate data end early"},
      // A complete stream that gives one byte less than recorded.
      {"stream_ends_before_the_recorded_size", [&](std::string& zip) { patchRecordedSize(zip, member, size + 1); },
       "it inflates to less than its recorded size", "it inflates to less than its recorded size"},
      // One byte more than recorded.
      {"stream_runs_past_the_recorded_size", [&](std::string& zip) { patchRecordedSize(zip, member, size - 1); },
       "it inflates to more than its recorded size", "it inflates to more than its recorded size"},
  };
  // Streaming is forced for every part with the default piece size, between the whole read and
  // kStreamed's three-byte pieces.
  const xlsx::XlsxOptions largePieces{.streamAbove = 0};
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string path = dir.file("a.xlsx");
    test::writeZip(path, bookParts({{"S", sheet}}));
    std::string bytes = test::readFile(path);
    c.patch(bytes);
    test::writeFile(path, bytes);
    // nullptr stands for openWorkbook's whole read, and the two streamed ways share the streamed
    // reason.
    const std::pair<const xlsx::XlsxOptions*, const char*> ways[] = {
        {nullptr, c.whole}, {&largePieces, c.streamed}, {&kStreamed, c.streamed}};
    for (const auto& [options, reason] : ways) {
      try {
        auto wb = options ? xlsx::openXlsx(path, *options) : openWorkbook(path);
        // The fault may surface at open or at loadSheet; either way the same WorkbookError is
        // expected.
        wb->loadSheet(0);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const WorkbookError& e) {
        const std::string what = e.what();
        // The message must hold path, member and reason in one run, so a damaged member is named
        // together with its file.
        EXPECT_NE(what.find(path + ": part " + member + " is damaged (" + reason), std::string::npos)
            << c.name << ": " << what;
      }
    }
  }
}

TEST(xlsx_reader_errors, part_larger_than_the_cap_is_refused_before_inflating) {
  Fixture f;
  std::string rows;
  // Each row is 21 bytes, so 20000 rows make over 420 000 bytes of sheet data, beyond the cap of
  // 100 000.
  for (int i = 0; i < 20000; ++i) rows += "<row><c s=\"1\"/></row>";
  std::string path = f.write(bookParts({{"S", sheetXml(rows)}}));
  auto wb = xlsx::openXlsx(path, {.maxPartSize = 100000});
  try {
    wb->loadSheet(0);
    ADD_FAILURE() << "no error";
  } catch (const WorkbookError& e) {
    EXPECT_NE(std::string(e.what()).find("part xl/worksheets/sheet1.xml would decompress to"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("decompression bomb"), std::string::npos) << e.what();
  }
  // With default options the same part loads, and every styled cell counts toward the used range.
  EXPECT_EQ(xlsx::openXlsx(path)->loadSheet(0)->lastRow(), 20000);
}

// Sheets that name one part share one reading of it, in any order and however
// they are asked for; a damaged shared part fails each of its sheets.
TEST(xlsx_reader, sheets_naming_one_part_share_it) {
  Fixture f;
  const std::string shared = sheetXml("<row><c t=\"inlineStr\"><is><t>shared</t></is></c><c><v>2</v></c></row>");
  // Cut after 60 characters, the part is never closed, so both sheets naming bad.xml must fail.
  const std::string damaged = sheetXml("<row><c><v>1</v></c></row>").substr(0, 60);
  std::string path = f.write(bookParts({{"A", shared, "worksheet", "worksheets/shared.xml"},
                                        {"Own", sheetXml("<row><c><v>7</v></c></row>")},
                                        {"B", shared, "worksheet", "worksheets/shared.xml"},
                                        {"Bad1", damaged, "worksheet", "worksheets/bad.xml"},
                                        {"C", shared, "worksheet", "worksheets/shared.xml"},
                                        {"Bad2", damaged, "worksheet", "worksheets/bad.xml"}}));
  // The first order revisits sheets 0 and 2 after the rest, and the second runs mostly backwards
  // with Bad1 last, so sharing is checked whichever sheet reads a part first.
  for (const std::vector<std::size_t>& order :
       {std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 0, 2}, std::vector<std::size_t>{5, 4, 2, 1, 0, 3}}) {
    auto wb = openWorkbook(path);
    ASSERT_EQ(wb->sheetCount(), 6u);
    for (std::size_t i : order) {
      SCOPED_TRACE(wb->sheetName(i));
      if (wb->sheetName(i) == "Own") {
        EXPECT_EQ(wb->loadSheet(i)->text(1, 1), "7");
      } else if (wb->sheetName(i).starts_with("Bad")) {
        // A sheet on a shared part gives no block reading, whether the part is good or damaged.
        EXPECT_FALSE(wb->loadSheetInBlocks(i));
        EXPECT_THROW(wb->loadSheet(i), WorkbookError);
      } else {
        EXPECT_FALSE(wb->loadSheetInBlocks(i));  // read whole, to be kept
        auto ws = wb->loadSheet(i);
        EXPECT_EQ(ws->lastColumn(), 2);
        EXPECT_EQ(ws->text(1, 1), "shared");
        EXPECT_EQ(ws->text(1, 2), "2");
      }
    }
  }
}

// In blocks of two cells, a block ends only between rows: a row written as two
// elements of the same number, a text or error that a block edge falls on, and
// empty cells the reader drops there must leave every block's rows as the whole
// sheet has them.
TEST(xlsx_reader, blocks_hold_whole_rows_whatever_falls_on_their_edges) {
  Fixture f;
  // Row 2 is split over two elements, A3 and C3 are empty, and B6's inline text holds an escape
  // that reads as A.
  const std::string sheet = sheetXml(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>k1</t></is></c><c r=\"B1\"><v>1</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a</t></is></c></row>"
      "<row r=\"2\"><c r=\"B2\"><v>5</v></c><c r=\"C2\" t=\"s\"><v>0</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"/><c r=\"B3\" t=\"e\"><v>#N/A</v></c><c r=\"C3\"/></row>"
      "<row r=\"4\"><c r=\"A4\" t=\"str\"><f>A1</f><v>k1</v></c></row>"
      "<row r=\"6\"><c r=\"B6\" t=\"inlineStr\"><is><t>x_x0041_</t></is></c></row>");
  const std::string path = f.write(bookParts({{"S", sheet}}, sst({"<si><t>shared</t></si>"})));
  auto wb = openWorkbook(path);
  const auto whole = wb->loadSheet(0);
  ASSERT_EQ(whole->text(2, 3), "shared");
  ASSERT_EQ(whole->text(6, 2), "xA");
  auto again = openWorkbook(path);
  // Two cells per block forces block edges inside rows; the checks below expect a block reading
  // covering the sheet up to row 6 and column 3.
  const test::TakenBlocks taken = test::takeBlocks(*again, 0, 2);
  ASSERT_TRUE(taken.reading);
  EXPECT_TRUE(taken.wereTheSheet);
  EXPECT_EQ(taken.lastRow, 6);
  EXPECT_EQ(taken.lastColumn, 3);
  EXPECT_GE(taken.blocks.size(), 3u);
  std::int32_t written = 0;
  for (const auto& b : taken.blocks) {
    // written is the highest row already checked, so each row is compared in the first block that
    // reaches it, and rows a later block repeats are not compared again.
    for (std::int32_t r = written + 1; r <= b->lastRow(); ++r)
      for (std::int32_t c = 1; c <= 3; ++c) EXPECT_EQ(b->text(r, c), whole->text(r, c)) << test::cellName(r, c);
    written = std::max(written, b->lastRow());
  }
  // Together the blocks must reach row 6, the sheet's last row.
  EXPECT_EQ(written, 6);
}

TEST(xlsx_reader_errors, a_bad_sheet_spoils_only_itself) {
  Fixture f;
  // A0 is a bad reference, since row 0 lies outside 1 to 1048576; the sheets on either side must
  // still load.
  std::string path = f.write(bookParts({{"Good", sheetXml("<row><c><v>1</v></c></row>")},
                                        {"Bad", sheetXml("<row><c r=\"A0\"/></row>")},
                                        {"AlsoGood", sheetXml("<row><c><v>3</v></c></row>")}}));
  auto wb = openWorkbook(path);
  EXPECT_EQ(wb->loadSheet(0)->text(1, 1), "1");
  EXPECT_THROW(wb->loadSheet(1), WorkbookError);
  EXPECT_EQ(wb->loadSheet(2)->text(1, 1), "3");
}

// A damaged sheet entry (no relationship id, an unknown one, a missing part)
// costs that sheet, not the workbook; with nothing else left, its fault is said.
TEST(xlsx_reader_errors, a_damaged_sheet_entry_costs_only_that_sheet) {
  Fixture f;
  test::Parts parts = bookParts({{"First", sheetXml("<row><c><v>1</v></c></row>")},
                                 {"Second", sheetXml("<row><c><v>2</v></c></row>")},
                                 {"Third", sheetXml("<row><c><v>3</v></c></row>")},
                                 {"Fourth", sheetXml("<row><c><v>4</v></c></row>")}});
  std::string& wb = parts["xl/workbook.xml"];
  auto replace = [&](const std::string& from, const std::string& to) { wb.replace(wb.find(from), from.size(), to); };
  // Relationship ids run from rId10 in sheet order. First loses its id, Third gets one that no
  // relationship has, and erasing sheet4.xml leaves Fourth without its part, so only Second
  // remains.
  replace("r:id=\"rId10\"", "r:id=\"\"");
  replace("r:id=\"rId12\"", "r:id=\"rId77\"");
  parts.erase("xl/worksheets/sheet4.xml");
  auto book = openWorkbook(f.write(parts));
  ASSERT_EQ(book->sheetCount(), 1u);
  EXPECT_EQ(book->sheetName(0), "Second");
  EXPECT_EQ(book->loadSheet(0)->text(1, 1), "2");

  test::Parts only = bookParts({{"Only", sheetXml("")}});
  std::string& ow = only["xl/workbook.xml"];
  // 12 is the length of r:id="rId10". With the only sheet dropped nothing is left, and the error
  // names that sheet's fault.
  ow.replace(ow.find("r:id=\"rId10\""), 12, "r:id=\"\"");
  try {
    openWorkbook(f.write(only, "only.xlsx"));
    ADD_FAILURE() << "no error";
  } catch (const WorkbookError& e) {
    EXPECT_NE(std::string(e.what()).find("sheet \"Only\" names no relationship in xl/workbook.xml"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace oq
