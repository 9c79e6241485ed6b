// Hidden sheets, rows and columns left out and merged areas filled, through
// each reader that records them: one small workbook written in every such
// format, converted in every mode with each set of options.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/export/export.h"
#include "engine/export/shaped_sheet.h"
#include "tests/reader/fixture.h"
#include "tests/reader/xls_writer.h"
#include "tests/reader/xlsb_writer.h"

namespace oq {
namespace {

namespace fs = std::filesystem;

class Reports : public ErrorReporter {
 public:
  void report(const ErrorReport& r) override { lines.push_back(r.description); }
  std::vector<std::string> lines;
};

// The workbook, in every format:
//   "Data":   Name  Secret  Team   Note      column B hidden
//             Ann   s1      Red    a         C2:C3 merged, C3 holding "stale"
//             Bob   s2      stale  b
//             Cid   s3      Blue   c         row 4 hidden
//             Dan   s4      Green  (none)    C5:D5 merged
//   "Secret": Key Val / x y                  a hidden sheet
//   "Tail":   A B / 1 2
const std::vector<std::vector<std::string>> kData = {{"Name", "Secret", "Team", "Note"},
                                                     {"Ann", "s1", "Red", "a"},
                                                     {"Bob", "s2", "stale", "b"},
                                                     {"Cid", "s3", "Blue", "c"},
                                                     {"Dan", "s4", "Green", ""}};
const std::vector<std::vector<std::string>> kSecret = {{"Key", "Val"}, {"x", "y"}};
const std::vector<std::vector<std::string>> kTail = {{"A", "B"}, {"1", "2"}};

std::string columnName(std::size_t c) { return std::string(1, static_cast<char>('A' + c)); }

std::string xlsxSheet(const std::vector<std::vector<std::string>>& rows, bool layout) {
  std::string xml = std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + test::kMainNs + "\">";
  if (layout) xml += "<cols><col min=\"2\" max=\"2\" width=\"9\" hidden=\"1\"/></cols>";
  xml += "<sheetData>";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string n = std::to_string(r + 1);
    xml += "<row r=\"" + n + "\"" + (layout && r == 3 ? " spans=\"1:4\" hidden=\"1\"" : "") + ">";
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      if (!rows[r][c].empty())
        xml += "<c r=\"" + columnName(c) + n + "\" t=\"inlineStr\"><is><t>" + rows[r][c] + "</t></is></c>";
    xml += "</row>";
  }
  xml += "</sheetData>";
  if (layout) xml += "<mergeCells count=\"2\"><mergeCell ref=\"C2:C3\"/><mergeCell ref=\"C5:D5\"/></mergeCells>";
  return xml + "</worksheet>";
}

void writeXlsx(const std::string& path) {
  test::Parts parts = test::bookParts(
      {{"Data", xlsxSheet(kData, true)}, {"Secret", xlsxSheet(kSecret, false)}, {"Tail", xlsxSheet(kTail, false)}});
  std::string& wb = parts["xl/workbook.xml"];
  wb.replace(wb.find("<sheet name=\"Secret\""), 20, "<sheet name=\"Secret\" state=\"hidden\"");
  test::writeZip(path, parts);
}

std::string xlsSheetCells(const std::vector<std::vector<std::string>>& rows, bool layout) {
  namespace x = test::xls;
  std::string cells;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (layout && r == 3)  // ROW: options at byte 12, bit 5 a hidden row
      cells += x::record(0x0208, x::u16le(3) + x::u16le(0) + x::u16le(4) + x::u16le(255) + x::u16le(0) + x::u16le(0) +
                                     x::u16le(0x0120) + x::u16le(15));
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      if (!rows[r][c].empty()) cells += x::label(static_cast<int>(r), static_cast<int>(c), 0, rows[r][c]);
  }
  if (layout) cells += x::mergedCells({{1, 2, 2, 2}, {4, 4, 2, 3}});
  return cells;
}

void writeXls(const std::string& path) {
  namespace x = test::xls;
  x::Book book;
  // COLINFO before the cells: column B (from 0: 1 to 1), hidden.
  const std::string colInfo =
      x::record(0x007D, x::u16le(1) + x::u16le(1) + x::u16le(2340) + x::u16le(15) + x::u16le(1) + x::u16le(0));
  book.sheets.push_back({"Data", xlsSheetCells(kData, true), 0, 0, 0x0010, colInfo});
  book.sheets.push_back({"Secret", xlsSheetCells(kSecret, false), 1});
  book.sheets.push_back({"Tail", xlsSheetCells(kTail, false)});
  test::writeFile(path, x::compoundFile({{"Workbook", x::workbookStream(book)}}));
}

std::string xlsbSheet(const std::vector<std::vector<std::string>>& rows, bool layout) {
  namespace b = test::xlsb;
  b::SheetBytes s;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (layout && r == 3)  // the row header's 12th byte: bit 4 a hidden row
      s.rows +=
          b::record(b::kRowHdr, b::u32(3) + b::u32(0) + b::u16(300) + b::u8(0) + b::u8(0x10) + b::u8(0) + b::u32(0));
    else
      s.row(static_cast<std::uint32_t>(r));
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      if (!rows[r][c].empty()) s.text(static_cast<std::uint32_t>(c), rows[r][c]);
  }
  if (layout) {
    s.merge(1, 2, 2, 2);
    s.merge(4, 4, 2, 3);
  }
  std::string part = s.part();
  // BrtColInfo before the sheet data: column B (from 0), flags bit 0 hidden.
  if (layout)
    part.insert(part.find(b::record(b::kBeginSheetData)),
                b::record(60, b::u32(1) + b::u32(1) + b::u32(2560) + b::u32(0) + b::u16(1)));
  return part;
}

void writeXlsb(const std::string& path) {
  namespace b = test::xlsb;
  b::BookBytes book;
  book.sheets = {
      {"Data", xlsbSheet(kData, true)}, {"Secret", xlsbSheet(kSecret, false)}, {"Tail", xlsbSheet(kTail, false)}};
  test::Parts parts = b::binaryBookParts(book);
  // The sheet list's entry of "Secret": its first field, the state, 1 for hidden.
  std::string& wb = parts["xl/workbook.bin"];
  const std::string entry = b::u32(0) + b::u32(2) + b::wide("rId11");
  wb.replace(wb.find(entry), 4, b::u32(1));
  test::writeZip(path, parts);
}

std::string odsTable(const std::string& name, const std::vector<std::vector<std::string>>& rows, bool layout,
                     const char* style) {
  std::string xml = "<table:table table:name=\"" + name + "\" table:style-name=\"" + style + "\">";
  if (layout)
    xml +=
        "<table:table-column/><table:table-column table:visibility=\"collapse\"/>"
        "<table:table-column table:number-columns-repeated=\"2\"/>";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    xml += std::string("<table:table-row") + (layout && r == 3 ? " table:visibility=\"filter\"" : "") + ">";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const bool covered = layout && ((r == 2 && c == 2) || (r == 4 && c == 3));
      std::string span;
      if (layout && r == 1 && c == 2) span = " table:number-rows-spanned=\"2\"";
      if (layout && r == 4 && c == 2) span = " table:number-columns-spanned=\"2\"";
      // A covered cell's text is kept by some writers; it is never shown.
      const std::string tag = covered ? "table:covered-table-cell" : "table:table-cell";
      if (rows[r][c].empty())
        xml += "<" + tag + span + "/>";
      else
        xml +=
            "<" + tag + " office:value-type=\"string\"" + span + "><text:p>" + rows[r][c] + "</text:p></" + tag + ">";
    }
    xml += "</table:table-row>";
  }
  return xml + "</table:table>";
}

void writeOds(const std::string& path) {
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" office:version=\"1.3\">"
      // A table is hidden by its style; a column style of the same name
      // hides nothing.
      "<office:automatic-styles>"
      "<style:style style:name=\"co1\" style:family=\"table-column\"><style:table-column-properties "
      "style:column-width=\"1in\"/></style:style>"
      "<style:style style:name=\"ta2\" style:family=\"table-column\"/>"
      "<style:style style:name=\"ta1\" style:family=\"table\" style:master-page-name=\"Default\">"
      "<style:table-properties table:display=\"true\" style:writing-mode=\"lr-tb\"/></style:style>"
      "<style:style style:name=\"ta2\" style:family=\"table\" style:master-page-name=\"Default\">"
      "<style:table-properties table:display=\"false\" style:writing-mode=\"lr-tb\"/></style:style>"
      "</office:automatic-styles>"
      "<office:body><office:spreadsheet>" +
      odsTable("Data", kData, true, "ta1") + odsTable("Secret", kSecret, false, "ta2") +
      odsTable("Tail", kTail, false, "ta1") + "</office:spreadsheet></office:body></office:document-content>";
  const char* mime = "application/vnd.oasis.opendocument.spreadsheet";
  test::writeZip(path, {{"mimetype", mime},
                        {"META-INF/manifest.xml",
                         std::string("<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:"
                                     "manifest:1.0\"><manifest:file-entry manifest:full-path=\"/\" "
                                     "manifest:media-type=\"") +
                             mime +
                             "\"/><manifest:file-entry manifest:full-path=\"content.xml\" "
                             "manifest:media-type=\"text/xml\"/></manifest:manifest>"},
                        {"content.xml", content}});
}

struct Format {
  const char* name;
  void (*write)(const std::string& path);
};

const Format kFormats[] = {{"xlsx", writeXlsx}, {"xls", writeXls}, {"xlsb", writeXlsb}, {"ods", writeOds}};

constexpr const char* kSecretItem = "-  Key: x\r\n   Val: y\r\n\r\n";
constexpr const char* kTailItem = "-  A: 1\r\n   B: 2\r\n\r\n";
// As typed values, texts that a reader would take for a number or a boolean
// are quoted.
constexpr const char* kTypedSecretItem = "-  Key: x\r\n   Val: \"y\"\r\n\r\n";
constexpr const char* kTypedTailItem = "-  A: \"1\"\r\n   B: \"2\"\r\n\r\n";

struct OptionCase {
  const char* name;
  bool skipHidden, fillMerged, typed;
  // The items of "Data", in book mode.
  const char* dataItems;
  // What each split mode writes: the number of files, and the one named.
  int sheetFiles, rowFiles, columnFiles;
  int columnFile;
  const char* columnText;
};

const OptionCase kCases[] = {
    {"defaults", false, false, false,
     "-  Name: Ann\r\n   Secret: s1\r\n   Team: Red\r\n   Note: a\r\n\r\n"
     "-  Name: Bob\r\n   Secret: s2\r\n   Team: \r\n   Note: b\r\n\r\n"
     "-  Name: Cid\r\n   Secret: s3\r\n   Team: Blue\r\n   Note: c\r\n\r\n"
     "-  Name: Dan\r\n   Secret: s4\r\n   Team: Green\r\n   Note: \r\n\r\n",
     3, 6, 8, 3, "---\r\n-  Team: Red\r\n-  Team: \r\n-  Team: Blue\r\n-  Team: Green\r\n\r\n"},
    {"skip_hidden", true, false, false,
     "-  Name: Ann\r\n   Team: Red\r\n   Note: a\r\n\r\n"
     "-  Name: Bob\r\n   Team: \r\n   Note: b\r\n\r\n"
     "-  Name: Dan\r\n   Team: Green\r\n   Note: \r\n\r\n",
     2, 4, 5, 2, "---\r\n-  Team: Red\r\n-  Team: \r\n-  Team: Green\r\n\r\n"},
    {"fill_merged", false, true, false,
     "-  Name: Ann\r\n   Secret: s1\r\n   Team: Red\r\n   Note: a\r\n\r\n"
     "-  Name: Bob\r\n   Secret: s2\r\n   Team: Red\r\n   Note: b\r\n\r\n"
     "-  Name: Cid\r\n   Secret: s3\r\n   Team: Blue\r\n   Note: c\r\n\r\n"
     "-  Name: Dan\r\n   Secret: s4\r\n   Team: Green\r\n   Note: Green\r\n\r\n",
     3, 6, 8, 3, "---\r\n-  Team: Red\r\n-  Team: Red\r\n-  Team: Blue\r\n-  Team: Green\r\n\r\n"},
    {"both", true, true, false,
     "-  Name: Ann\r\n   Team: Red\r\n   Note: a\r\n\r\n"
     "-  Name: Bob\r\n   Team: Red\r\n   Note: b\r\n\r\n"
     "-  Name: Dan\r\n   Team: Green\r\n   Note: Green\r\n\r\n",
     2, 4, 5, 3, "---\r\n-  Note: a\r\n-  Note: b\r\n-  Note: Green\r\n\r\n"},
    // Typed values: the cells of a merged area but its first are empty cells,
    // null, unless filled with the first's value.
    {"typed_skip_hidden", true, false, true,
     "-  Name: Ann\r\n   Team: Red\r\n   Note: a\r\n\r\n"
     "-  Name: Bob\r\n   Team: null\r\n   Note: b\r\n\r\n"
     "-  Name: Dan\r\n   Team: Green\r\n   Note: null\r\n\r\n",
     2, 4, 5, 2, "---\r\n-  Team: Red\r\n-  Team: null\r\n-  Team: Green\r\n\r\n"},
    {"typed_fill_merged", false, true, true,
     "-  Name: Ann\r\n   Secret: s1\r\n   Team: Red\r\n   Note: a\r\n\r\n"
     "-  Name: Bob\r\n   Secret: s2\r\n   Team: Red\r\n   Note: b\r\n\r\n"
     "-  Name: Cid\r\n   Secret: s3\r\n   Team: Blue\r\n   Note: c\r\n\r\n"
     "-  Name: Dan\r\n   Secret: s4\r\n   Team: Green\r\n   Note: Green\r\n\r\n",
     3, 6, 8, 4, "---\r\n-  Note: a\r\n-  Note: b\r\n-  Note: c\r\n-  Note: Green\r\n\r\n"},
    {"typed_both", true, true, true,
     "-  Name: Ann\r\n   Team: Red\r\n   Note: a\r\n\r\n"
     "-  Name: Bob\r\n   Team: Red\r\n   Note: b\r\n\r\n"
     "-  Name: Dan\r\n   Team: Green\r\n   Note: Green\r\n\r\n",
     2, 4, 5, 2, "---\r\n-  Team: Red\r\n-  Team: Red\r\n-  Team: Green\r\n\r\n"},
};

// The numbered files a split mode wrote: NAME_1.yml, NAME_2.yml, ... without a gap.
int numberedFiles(const fs::path& folder) {
  int n = 0;
  while (fs::exists(folder / ("Book_" + std::to_string(n + 1) + ".yml"))) ++n;
  return n;
}

TEST(layout_options, every_format_in_every_mode) {
  for (const Format& format : kFormats) {
    test::TempDir dir;
    const std::string book = dir.file(std::string("Book.") + format.name);
    format.write(book);
    for (const OptionCase& c : kCases) {
      SCOPED_TRACE(std::string(format.name) + " " + c.name);
      Reports reporter;
      ExportContext context;
      context.reporter = &reporter;
      context.skipHidden = c.skipHidden;
      context.fillMerged = c.fillMerged;
      context.typedValues = c.typed;
      const bool secretShown = !c.skipHidden;
      const std::string tail = c.typed ? kTypedTailItem : kTailItem;
      const fs::path base = fs::path(dir.file(c.name));
      for (const char* mode : {"book", "sheet", "row", "column"}) fs::create_directories(base / mode);

      SaveEachBook(book, (base / "book/Book.yml").string(), context);
      std::string expected = std::string("---\r\n") + c.dataItems;
      if (secretShown) expected += c.typed ? kTypedSecretItem : kSecretItem;
      expected += tail;
      EXPECT_EQ(test::readFile((base / "book/Book.yml").string()), expected);

      SaveEachSheet(book, (base / "sheet/Book.yml").string(), context);
      const int sheetFiles = c.sheetFiles;
      EXPECT_EQ(numberedFiles(base / "sheet"), sheetFiles);
      EXPECT_EQ(test::readFile((base / "sheet" / ("Book_" + std::to_string(sheetFiles) + ".yml")).string()),
                "---\r\n" + tail);

      SaveEachRow(book, (base / "row/Book.yml").string(), context);
      const int rowFiles = c.rowFiles;
      EXPECT_EQ(numberedFiles(base / "row"), rowFiles);
      EXPECT_EQ(test::readFile((base / "row" / ("Book_" + std::to_string(rowFiles) + ".yml")).string()),
                "---\r\n" + tail);

      SaveEachCol(book, (base / "column/Book.yml").string(), context);
      const int columnFiles = c.columnFiles;
      EXPECT_EQ(numberedFiles(base / "column"), columnFiles);
      EXPECT_EQ(test::readFile((base / "column" / ("Book_" + std::to_string(c.columnFile) + ".yml")).string()),
                c.columnText);
      EXPECT_TRUE(reporter.lines.empty()) << reporter.lines.front();
    }
  }
}

// What a hidden first row means: it still gives the keys, and the row under it
// is data.
TEST(layout_options, hidden_first_row_still_gives_the_keys) {
  test::TempDir dir;
  const std::string book = dir.file("Book.xlsx");
  std::string xml = xlsxSheet(kTail, false);
  xml.replace(xml.find("<row r=\"1\">"), 11, "<row r=\"1\" hidden=\"true\">");
  test::writeZip(book, test::bookParts({{"S", xml}}));
  Reports reporter;
  ExportContext context;
  context.reporter = &reporter;
  context.skipHidden = true;
  SaveEachBook(book, dir.file("Book.yml"), context);
  EXPECT_EQ(test::readFile(dir.file("Book.yml")), std::string("---\r\n") + kTailItem);
}

// Areas that overlap (a damaged file) or reach past the used range: a cell
// belongs to the area listed first, and nothing reads outside the sheet.
TEST(layout_options, merged_areas_found_by_position) {
  const std::vector<CellRange> areas = {
      {2, 2, 4, 4},        // B2:D4
      {3, 3, 9, 9},        // overlaps B2:D4: left out
      {1, 6, 1048576, 7},  // F1:G(last), clipped to the used range
      {5, 1, 5, 1},        // a single cell: nothing to fill
      {20, 1, 20, 3},      // starts beyond the used range
  };
  const MergedAreas merged(areas, 10, 7);
  struct Probe {
    std::int32_t row, column;
    std::int32_t row1, col1;  // the area's top-left; 0: none
  };
  const Probe probes[] = {{2, 2, 2, 2},  {4, 4, 2, 2}, {5, 5, 0, 0}, {3, 5, 0, 0}, {9, 9, 0, 0},
                          {10, 7, 1, 6}, {1, 6, 1, 6}, {5, 1, 0, 0}, {1, 1, 0, 0}};
  for (const Probe& p : probes) {
    const CellRange* a = merged.at(p.row, p.column);
    SCOPED_TRACE(std::to_string(p.row) + "," + std::to_string(p.column));
    if (p.row1 == 0) {
      EXPECT_EQ(a, nullptr);
    } else {
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->row1, p.row1);
      EXPECT_EQ(a->col1, p.col1);
      EXPECT_LE(a->row2, 10);
    }
  }
  std::vector<const CellRange*> over;
  merged.over(3, over);
  EXPECT_EQ(over.size(), 2u);  // B2:D4 and F1:G10
}

}  // namespace
}  // namespace oq
