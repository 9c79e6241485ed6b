// A worksheet written while it is still read: the items of its first rows go
// out before its last rows are read. Whatever the file turns out to hold, the
// files must be those that reading each sheet whole gives (the window's way).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/error_report.h"
#include "engine/export/export.h"
#include "engine/sheet_blocks.h"
#include "tests/reader/fixture.h"
#include "tests/reader/xls_writer.h"
#include "tests/reader/xlsb_writer.h"

namespace oq {
namespace {

namespace fs = std::filesystem;
using test::bookParts;

struct Reports : ErrorReporter {
  std::vector<std::string> lines;
  void report(const ErrorReport& r) override { lines.push_back(std::to_string(r.line) + " " + r.description); }
};

// A sheet's shape, written alike in every format: pieces of rows in the order
// the file holds them (a row may come in two pieces, or out of order), the last
// column the file declares (0: none), merged areas, a damaged last row.
struct Piece {
  int row, firstColumn, lastColumn;
};
struct Shape {
  int declared = 0;
  std::vector<Piece> pieces;
  bool merged = false;   // A2:B3
  bool damaged = false;  // a cell the reader refuses, after some blocks
};

// Rows first..last with columns 1..columns each.
std::vector<Piece> rows(int first, int last, int columns) {
  std::vector<Piece> out;
  for (int r = first; r <= last; ++r) out.push_back({r, 1, columns});
  return out;
}
std::vector<Piece> operator+(std::vector<Piece> a, const std::vector<Piece>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string header(int c) { return "H" + std::to_string(c - 1); }
double value(int row, int c) { return row * 10 + c - 1; }
std::string valueText(int row, int c) { return std::to_string(row * 10 + c - 1); }

// Row pieces with the same row as the piece before, joined: for the formats
// whose rows have no number of their own.
std::vector<Piece> wholeRows(const std::vector<Piece>& pieces) {
  std::vector<Piece> out;
  for (const Piece& p : pieces) {
    if (!out.empty() && out.back().row == p.row)
      out.back().lastColumn = p.lastColumn;
    else
      out.push_back(p);
  }
  return out;
}

std::string xlsxSheet(const Shape& shape) {
  std::string s = std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + test::kMainNs + "\">";
  if (shape.declared)
    s += "<dimension ref=\"A1:" + std::string(1, static_cast<char>('A' + shape.declared - 1)) + "1\"/>";
  s += "<sheetData>";
  for (const Piece& p : shape.pieces) {
    s += "<row r=\"" + std::to_string(p.row) + "\">";
    for (int c = p.firstColumn; c <= p.lastColumn; ++c) {
      const std::string ref = std::string(1, static_cast<char>('A' + c - 1)) + std::to_string(p.row);
      s += p.row == 1 ? "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + header(c) + "</t></is></c>"
                      : "<c r=\"" + ref + "\"><v>" + valueText(p.row, c) + "</v></c>";
    }
    s += "</row>";
  }
  if (shape.damaged) s += "<row r=\"12001\"><c r=\"A0\"><v>1</v></c></row>";
  s += "</sheetData>";
  if (shape.merged) s += "<mergeCells count=\"1\"><mergeCell ref=\"A2:B3\"/></mergeCells>";
  return s + "</worksheet>";
}

std::string writeXlsx(const test::TempDir& dir, const std::vector<std::pair<std::string, Shape>>& sheets) {
  std::vector<test::SheetFixture> fixtures;
  for (const auto& [name, shape] : sheets) fixtures.emplace_back(name, xlsxSheet(shape));
  const std::string path = dir.file("book.xlsx");
  test::writeZip(path, bookParts(fixtures));
  return path;
}

std::string writeXlsb(const test::TempDir& dir, const std::vector<std::pair<std::string, Shape>>& sheets) {
  namespace b = test::xlsb;
  b::BookBytes book;
  for (const auto& [name, shape] : sheets) {
    b::SheetBytes sheet;
    for (const Piece& p : shape.pieces) {
      sheet.row(static_cast<std::uint32_t>(p.row - 1));
      for (int c = p.firstColumn; c <= p.lastColumn; ++c) {
        if (p.row == 1)
          sheet.text(static_cast<std::uint32_t>(c - 1), header(c));
        else
          sheet.number(static_cast<std::uint32_t>(c - 1), value(p.row, c));
      }
    }
    // A row beyond the sheet's last.
    if (shape.damaged) sheet.row(1048576);
    if (shape.merged) sheet.merge(1, 2, 0, 1);
    book.sheets.emplace_back(name, sheet.part({0, static_cast<std::uint32_t>(shape.declared)}));
  }
  const std::string path = dir.file("book.xlsb");
  test::writeZip(path, b::binaryBookParts(book));
  return path;
}

std::string writeXls(const test::TempDir& dir, const std::vector<std::pair<std::string, Shape>>& sheets) {
  namespace x = test::xls;
  x::Book book;
  for (const auto& [name, shape] : sheets) {
    std::string cells;
    for (const Piece& p : shape.pieces)
      for (int c = p.firstColumn; c <= p.lastColumn; ++c)
        cells += p.row == 1 ? x::label(0, c - 1, 0, header(c)) : x::number(p.row - 1, c - 1, 0, value(p.row, c));
    if (shape.merged) cells += x::mergedCells({{1, 2, 0, 1}});
    // The declared range goes before the writer's own empty one, which then says nothing more.
    const std::string head =
        shape.declared
            ? x::record(0x0200, x::u32le(0) + x::u32le(0) + x::u16le(0) + x::u16le(shape.declared) + x::u16le(0))
            : "";
    book.sheets.emplace_back(name, cells, 0, 0, 0x0010, head);
  }
  const std::string path = dir.file("book.xls");
  test::writeFile(path, x::compoundFile({{"Workbook", x::workbookStream(book)}}));
  return path;
}

std::string writeOds(const test::TempDir& dir, const std::vector<std::pair<std::string, Shape>>& sheets) {
  std::string tables;
  for (const auto& [name, shape] : sheets) {
    tables += "<table:table table:name=\"" + name + "\">";
    int next = 1;
    for (const Piece& p : wholeRows(shape.pieces)) {
      if (p.row > next)
        tables += "<table:table-row table:number-rows-repeated=\"" + std::to_string(p.row - next) + "\"/>";
      tables += "<table:table-row>";
      if (p.firstColumn > 1)
        tables += "<table:table-cell table:number-columns-repeated=\"" + std::to_string(p.firstColumn - 1) + "\"/>";
      for (int c = p.firstColumn; c <= p.lastColumn; ++c)
        tables +=
            p.row == 1
                ? "<table:table-cell office:value-type=\"string\"><text:p>" + header(c) + "</text:p></table:table-cell>"
                : "<table:table-cell office:value-type=\"float\" office:value=\"" + valueText(p.row, c) + "\"/>";
      tables += "</table:table-row>";
      next = p.row + 1;
    }
    if (shape.damaged)
      tables +=
          "<table:table-row><table:table-cell table:number-columns-repeated=\"16384\"/>"
          "<table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row>";
    tables += "</table:table>";
  }
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">"
      "<office:body><office:spreadsheet>" +
      tables + "</office:spreadsheet></office:body></office:document-content>";
  const std::string path = dir.file("book.ods");
  test::writeZip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
  return path;
}

// A text table holds one sheet: the case's alone.
std::string writeCsv(const test::TempDir& dir, const std::vector<std::pair<std::string, Shape>>& sheets) {
  const Shape& shape = sheets[1].second;
  std::string text;
  int next = 1;
  for (const Piece& p : wholeRows(shape.pieces)) {
    for (; next < p.row; ++next) text += "\r\n";
    for (int c = 1; c <= p.lastColumn; ++c) {
      if (c > 1) text += ',';
      if (c >= p.firstColumn) text += p.row == 1 ? header(c) : valueText(p.row, c);
    }
    text += "\r\n";
    next = p.row + 1;
  }
  if (shape.damaged) text += "1,\xFF\r\n";
  const std::string path = dir.file("book.csv");
  test::writeFile(path, text);
  return path;
}

// Every file the routine wrote into `dir`, by name, with its bytes.
std::vector<std::pair<std::string, std::string>> files(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::directory_iterator(dir)) out.emplace_back(e.path().filename(), test::readFile(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}

struct Output {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> reports;
};

// A workbook that gives its sheets whole only: what the files must be.
class WholeSheets final : public Workbook {
 public:
  explicit WholeSheets(std::unique_ptr<Workbook> book) : book_(std::move(book)) {}
  std::size_t sheetCount() const override { return book_->sheetCount(); }
  const std::string& sheetName(std::size_t index) const override { return book_->sheetName(index); }
  std::unique_ptr<Worksheet> loadSheet(std::size_t index) override { return book_->loadSheet(index); }

 private:
  std::unique_ptr<Workbook> book_;
};

enum class Way { kWhole, kBlocks, kBlocksInWindow };

using RoutineFn = void (*)(const std::string&, const std::string&, const ExportContext&);

Output convert(RoutineFn routine, const std::string& book, const fs::path& dir, Way way) {
  fs::create_directories(dir);
  Reports reports;
  ExportContext context;
  context.reporter = &reports;
  if (way == Way::kWhole)
    context.opener = [](const std::string& path) -> std::unique_ptr<Workbook> {
      return std::make_unique<WholeSheets>(openWorkbook(path));
    };
  if (way != Way::kBlocks) context.yield = [] { return true; };
  routine(book, (dir / "out.yml").string(), context);
  return {files(dir), reports.lines};
}

struct Case {
  const char* name;
  Shape shape;
};

// The shapes a sheet of `n` rows of 4 cells (more than one block) may take.
std::vector<Case> cases(int n) {
  // Every row in two pieces, A and B, then C: at 12,000 rows, a block of
  // 32,768 cells fills between the two pieces of row 10,923.
  std::vector<Piece> split;
  for (int r = 1; r <= n; ++r) {
    split.push_back({r, 1, 2});
    split.push_back({r, 3, 3});
  }
  const int k = n * 10923 / 12000;
  std::vector<Piece> continued(split.begin(), split.begin() + 2 * (k - 1));
  continued = continued + std::vector<Piece>{{k, 1, 2}, {k + 1, 1, 0}, {k, 3, 3}} + rows(k + 1, n, 3);
  return {
      {"dimension_as_the_cells", {4, rows(1, n, 4)}},
      {"no_dimension", {0, rows(1, n, 4)}},
      {"dimension_narrower_than_the_cells", {3, rows(1, n, 4)}},
      {"dimension_wider_than_the_cells", {6, rows(1, n, 4)}},
      {"a_wider_row_near_the_end", {4, rows(1, n - 1, 4) + rows(n, n, 5)}},
      {"rows_in_two_pieces_one_at_a_block_edge", {3, split}},
      {"rows_in_two_pieces_no_dimension", {0, split}},
      // The second piece after an empty row: the next block reaches back.
      {"a_row_continued_after_an_empty_row", {3, continued}},
      {"a_row_out_of_order_after_some_blocks",
       {4, rows(1, n / 24 - 1, 4) + rows(n / 24 + 1, n - 10, 4) + rows(n / 24, n / 24, 4) + rows(n - 9, n, 4)}},
      {"merged_area_clears_written_cells", {4, rows(1, n, 4), true}},
      {"one_column", {1, rows(1, n, 1)}},
      {"header_only", {4, rows(1, 1, 4)}},
      {"empty_rows_and_a_gap", {4, rows(1, n / 120, 4) + rows(n * 5 / 12, n, 4) + std::vector<Piece>{{n + 1, 3, 4}}}},
      {"damaged_after_some_blocks", {4, rows(1, n, 4), false, true}},
  };
}

// Each format with what its files can hold: rows without numbers of their
// own come in order and whole; text tables declare nothing, merge nothing.
struct Format {
  const char* name;
  std::string (*write)(const test::TempDir&, const std::vector<std::pair<std::string, Shape>>&);
  bool rowNumbers, merges, damage;
};
const Format kFormats[] = {
    {"xlsx", writeXlsx, true, true, true}, {"xlsb", writeXlsb, true, true, true}, {"xls", writeXls, true, true, false},
    {"ods", writeOds, false, false, true}, {"csv", writeCsv, false, false, true},
};

// Every case in every format that can hold it, through each routine: read in
// blocks, with and without a window, the files and reports are those of the
// sheets read whole.
void expectBlocksAsWhole(const std::vector<Case>& table, const std::vector<RoutineFn>& routines) {
  for (const Format& format : kFormats) {
    for (const Case& c : table) {
      const Shape& shape = c.shape;
      const std::string_view name = c.name;
      bool ordered = true;
      for (std::size_t i = 1; i < shape.pieces.size(); ++i)
        ordered = ordered && shape.pieces[i].row > shape.pieces[i - 1].row;
      if ((!format.rowNumbers && !ordered && !name.starts_with("rows_in_two_pieces")) ||
          (!format.merges && shape.merged) || (!format.damage && shape.damaged))
        continue;
      SCOPED_TRACE(std::string(format.name) + " " + c.name);
      test::TempDir dir;
      // The case's sheet between two plain ones: what it leaves must not spoil theirs.
      const Shape plain{2, rows(1, 3, 2)};
      const std::string book = format.write(dir, {{"Before", plain}, {"Case", shape}, {"After", plain}});
      for (RoutineFn routine : routines) {
        const fs::path base = fs::path(dir.file("")) / std::to_string(reinterpret_cast<std::uintptr_t>(routine));
        const Output whole = convert(routine, book, base / "whole", Way::kWhole);
        for (Way way : {Way::kBlocks, Way::kBlocksInWindow}) {
          SCOPED_TRACE(way == Way::kBlocks ? "without a window" : "in a window");
          const Output blocks = convert(routine, book, base / (way == Way::kBlocks ? "blocks" : "window"), way);
          EXPECT_EQ(blocks.reports, whole.reports);
          if (blocks.files.size() != whole.files.size()) {
            ADD_FAILURE() << blocks.files.size() << " files instead of " << whole.files.size();
            continue;
          }
          for (std::size_t i = 0; i < whole.files.size(); ++i) {
            EXPECT_EQ(blocks.files[i].first, whole.files[i].first);
            EXPECT_TRUE(blocks.files[i].second == whole.files[i].second) << blocks.files[i].first;
          }
        }
      }
    }
  }
}

TEST(export_blocks, files_are_those_of_whole_sheets_whatever_the_sheet_turns_out_to_hold) {
  expectBlocksAsWhole(cases(12000), {&SaveEachBook, &SaveEachSheet, &SaveEachCol});
}

// A file a row: a few hundred rows, in blocks of a few dozen cells where the
// reader takes its block size from the builder.
TEST(export_blocks, row_files_are_those_of_whole_sheets_whatever_the_sheet_turns_out_to_hold) {
  SheetBuilder::setBlockCells(40);
  expectBlocksAsWhole(cases(240), {&SaveEachRow});
  SheetBuilder::setBlockCells(0);
}

TEST(export_blocks, a_stop_while_the_sheet_is_read_leaves_no_file_and_ends_the_reading) {
  test::TempDir dir;
  const std::string book = dir.file("book.xlsx");
  test::writeZip(book, bookParts({{"Big", xlsxSheet({4, rows(1, 40000, 4)})}}));
  for (auto routine : {&SaveEachBook, &SaveEachSheet, &SaveEachCol}) {
    std::atomic<bool> stop{false};
    struct StopAtFirstProgress : ProgressSink {
      std::atomic<bool>* stop;
      void progressText(std::string_view) override { *stop = true; }
      void busy() override {}
    } progress;
    progress.stop = &stop;
    ExportContext context;
    context.progress = &progress;
    context.stop = &stop;
    const fs::path out = fs::path(dir.file("out"));
    fs::create_directories(out);
    routine(book, (out / "out.yml").string(), context);
    EXPECT_TRUE(stop.load());
    EXPECT_TRUE(files(out).empty());
  }
}

// Sheets without a cell over many megabytes of their files, then what shows
// that a reading got to the end: a cell the reader refuses, or, in an .xls
// sheet (which holds nothing its reader refuses), a last column of kEndMark
// declared after the rest. Each is the last sheet, after one of a single cell:
// the first sheet may be read ahead from the opening on, before any stop is
// asked for.
constexpr int kEndMark = 200;
constexpr std::size_t kEmptyBytes = std::size_t{16} << 20;

std::string xlsxWithoutCells(const test::TempDir& dir) {
  std::string rows;
  int r = 1;
  while (rows.size() < kEmptyBytes) rows += "<row r=\"" + std::to_string(r++) + "\" ht=\"20\" customHeight=\"1\"/>";
  rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A0\"><v>1</v></c></row>";
  const std::string path = dir.file("empty.xlsx");
  test::writeZip(path, bookParts({{"Before", test::sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")},
                                  {"Empty", test::sheetXml(rows)}}));
  return path;
}

std::string xlsbWithoutCells(const test::TempDir& dir) {
  namespace b = test::xlsb;
  b::SheetBytes sheet;
  std::uint32_t r = 0;
  while (sheet.rows.size() < kEmptyBytes) sheet.row(r++);
  sheet.row(1048576);  // a row beyond the sheet's last
  b::SheetBytes before;
  before.row(0);
  before.number(0, 1);
  b::BookBytes book;
  book.sheets.emplace_back("Before", before.part());
  book.sheets.emplace_back("Empty", sheet.part());
  const std::string path = dir.file("empty.xlsb");
  test::writeZip(path, b::binaryBookParts(book));
  return path;
}

std::string xlsWithoutCells(const test::TempDir& dir) {
  namespace x = test::xls;
  // A ROW record for every row the format has, then records the reader passes over.
  std::string records;
  for (int r = 0; r < 65536; ++r)
    records += x::record(0x0208, x::u16le(r) + x::u16le(0) + x::u16le(0) + x::u16le(300) + std::string(8, '\0'));
  records.reserve(kEmptyBytes + 64);
  while (records.size() < kEmptyBytes) records += x::record(0x00FF, "");
  records += x::record(0x0200, x::u32le(0) + x::u32le(0) + x::u16le(0) + x::u16le(kEndMark) + x::u16le(0));
  x::Book book;
  book.sheets.emplace_back("Before", x::number(0, 0, 0, 1));
  book.sheets.emplace_back("Empty", records);
  const std::string path = dir.file("empty.xls");
  test::writeFile(path, x::compoundFile({{"Workbook", x::workbookStream(book)}}));
  return path;
}

std::string odsWithoutCells(const test::TempDir& dir) {
  std::string rows;
  while (rows.size() < kEmptyBytes)
    rows +=
        "<table:table-row table:style-name=\"ro1\"><table:table-cell table:number-columns-repeated=\"4\"/>"
        "</table:table-row>";
  rows +=
      "<table:table-row><table:table-cell table:number-columns-repeated=\"16384\"/>"
      "<table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row>";
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" office:version=\"1.3\">"
      "<office:body><office:spreadsheet><table:table table:name=\"Before\"><table:table-row>"
      "<table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>"
      "<table:table table:name=\"Empty\">" +
      rows + "</table:table></office:spreadsheet></office:body></office:document-content>";
  const std::string path = dir.file("empty.ods");
  test::writeZip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
  return path;
}

std::string csvWithoutCells(const test::TempDir& dir) {
  const std::string line = std::string(31, ',') + "\r\n";
  std::string text;
  text.reserve(kEmptyBytes + 64);
  while (text.size() < kEmptyBytes) text += line;
  text += "1,\xFF\r\n";
  const std::string path = dir.file("empty.csv");
  test::writeFile(path, text);
  return path;
}

// A few hundred bytes of OpenDocument can repeat a row of long texts thousands
// of times. The size check counts what the repeats stand for: such an output
// is refused before any of it is written where the disk cannot take it, in
// every mode, and one given exactly the room it takes is not.
TEST(export_blocks, the_size_check_counts_the_texts_that_repeats_stand_for) {
  const std::string longText(2000, 't');
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">"
      "<office:body><office:spreadsheet><table:table table:name=\"S\"><table:table-row>"
      "<table:table-cell office:value-type=\"string\"><text:p>a</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p>b</text:p></table:table-cell></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"3000\"><table:table-cell office:value-type=\"string\" "
      "table:number-columns-repeated=\"2\"><text:p>" +
      longText +
      "</text:p></table:table-cell></table:table-row></table:table>"
      "</office:spreadsheet></office:body></office:document-content>";
  test::TempDir in;
  const std::string path = in.file("repeats.ods");
  test::writeZip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
  for (RoutineFn routine : {&SaveEachBook, &SaveEachSheet, &SaveEachRow, &SaveEachCol}) {
    std::uint64_t bytes = 0;
    {
      test::TempDir out;
      Reports reports;
      ExportContext context;
      context.reporter = &reports;
      routine(path, out.file("repeats.yml"), context);
      ASSERT_TRUE(reports.lines.empty()) << reports.lines[0];
      for (const auto& e : fs::directory_iterator(out.file(""))) bytes += fs::file_size(e.path());
      ASSERT_GT(bytes, 3000u * 2 * longText.size());
    }
    // The used range and the keys alone ask for a fraction of it.
    for (std::uint64_t room : {bytes, bytes / 2}) {
      SCOPED_TRACE(room);
      test::TempDir out;
      Reports reports;
      ExportContext context;
      context.reporter = &reports;
      context.freeSpace = [&](const std::string&) { return std::optional<std::uint64_t>(room); };
      routine(path, out.file("repeats.yml"), context);
      if (room == bytes) {
        EXPECT_TRUE(reports.lines.empty()) << reports.lines[0];
        continue;
      }
      ASSERT_EQ(reports.lines.size(), 1u);
      EXPECT_NE(reports.lines[0].find(": needs at least "), std::string::npos) << reports.lines[0];
      EXPECT_TRUE(fs::is_empty(out.file(""))) << "written before the refusal";
    }
  }
}

// Whether a reading in blocks, taken to its end, got to the end of the sheet.
bool readToTheEnd(SheetInBlocks& blocks) {
  try {
    while (blocks.nextBlock()) {
    }
    std::int32_t lastRow = 0, lastColumn = 0;
    blocks.end(lastRow, lastColumn);
  } catch (const WorkbookError&) {
    return true;
  }
  return blocks.declaredLastColumn() == kEndMark;
}

// Nothing to count on such a sheet but the bytes: a stopped reading must end
// within a few of its megabytes, with no block and no range, rather than read
// the rest. Read again without a stop, the same sheet is read to its end.
TEST(export_blocks, a_stop_ends_the_reading_of_a_sheet_without_cells_before_its_end) {
  const std::pair<const char*, std::string (*)(const test::TempDir&)> kSheets[] = {
      {"xlsx", xlsxWithoutCells}, {"xlsb", xlsbWithoutCells}, {"xls", xlsWithoutCells},
      {"ods", odsWithoutCells},   {"csv", csvWithoutCells},
  };
  for (const auto& [format, write] : kSheets) {
    SCOPED_TRACE(format);
    test::TempDir dir;
    auto book = openWorkbook(write(dir));
    const std::size_t last = book->sheetCount() - 1;
    auto blocks = book->loadSheetInBlocks(last);
    ASSERT_TRUE(blocks);
    std::atomic<bool> stop{true};
    blocks->stopWhen(&stop);
    EXPECT_EQ(blocks->nextBlock(), nullptr);
    std::int32_t lastRow = -1, lastColumn = -1;
    bool told = false;
    EXPECT_NO_THROW(told = blocks->end(lastRow, lastColumn)) << "the stopped reading went on to the end";
    EXPECT_FALSE(told);
    EXPECT_EQ(lastRow, -1);
    EXPECT_NE(blocks->declaredLastColumn(), kEndMark) << "the stopped reading went on to the end";
    blocks.reset();

    blocks = book->loadSheetInBlocks(last);
    ASSERT_TRUE(blocks);
    EXPECT_TRUE(readToTheEnd(*blocks));
  }
}

}  // namespace
}  // namespace oq
