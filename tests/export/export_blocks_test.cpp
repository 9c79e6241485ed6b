// A worksheet written while it is still read: the items of its first rows go
// out before its last rows are read. Whatever the file turns out to hold, the
// files must be those that reading each sheet whole gives (the window's way).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/error_report.h"
#include "engine/export/export.h"
#include "engine/export/output_budget.h"
#include "engine/ods/ods_reader.h"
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

// `room`: the free bytes of the disk, where not the real disk's.
Output convert(RoutineFn routine, const std::string& book, const fs::path& dir, Way way,
               std::optional<std::uint64_t> room = std::nullopt) {
  fs::create_directories(dir);
  Reports reports;
  ExportContext context;
  context.reporter = &reports;
  if (room) context.freeSpace = [room](const std::string&) { return room; };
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

// How many items the file being written below `dir` holds on disk so far (its
// bytes are under no name, or a hidden one, until it is whole); nothing where
// no such file is open.
std::optional<std::size_t> itemsOnDisk(const fs::path& dir) {
  const std::string prefix = dir.string() + "/";
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (ec || target.rfind(prefix, 0) != 0) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string bytes;
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    std::size_t items = 0;
    for (std::size_t at = bytes.find("\r\n\r\n"); at != std::string::npos; at = bytes.find("\r\n\r\n", at + 4)) ++items;
    return items;
  }
  return std::nullopt;
}

// The progress texts as the routines show them, their number alone, and at
// each one how far the writing of the file below `dir` had got.
struct ProgressSeen final : ProgressSink {
  fs::path dir;
  std::vector<std::int32_t> numbers;
  std::vector<std::optional<std::size_t>> itemsThen;
  int busyCount = 0;
  void progressText(std::string_view text) override {
    numbers.push_back(std::stoi(std::string(text.substr(text.rfind(' ') + 1))));
    itemsThen.push_back(itemsOnDisk(dir));
  }
  void busy() override { ++busyCount; }
};

// The progress text on the path a real reader takes, handing its sheets over
// in blocks, with a window and without: a column routine counts each sheet's
// columns, a row routine its rows, and the book and sheet routines show the
// row being written, from 2 on every sheet, never ahead of the writing by
// more than the block being written.
TEST(export_blocks, progress_texts_of_every_routine_on_the_block_path) {
  constexpr int kRows = 12000;
  // The rows of a block the routines format: about 8192 cells, of 4 columns.
  constexpr std::int32_t kBlockRows = 8192 / 4;
  const Shape plain{2, rows(1, 3, 2)};
  const Shape big{4, rows(1, kRows, 4)};
  struct Sheet {
    std::int32_t lastRow, lastColumn;
  };
  struct Book {
    const char* format;
    std::string (*write)(const test::TempDir&, const std::vector<std::pair<std::string, Shape>>&);
    std::vector<Sheet> sheets;
  };
  const Book books[] = {
      {"xlsx", writeXlsx, {{3, 2}, {kRows, 4}, {3, 2}}},
      {"csv", writeCsv, {{kRows, 4}}},  // a text table holds the middle sheet alone
  };
  enum Counts { kRowsWritten, kRowFiles, kColumnFiles };
  struct Mode {
    const char* name;
    RoutineFn routine;
    Counts counts;
  };
  const Mode modes[] = {{"book", &SaveEachBook, kRowsWritten},
                        {"sheet", &SaveEachSheet, kRowsWritten},
                        {"row", &SaveEachRow, kRowFiles},
                        {"column", &SaveEachCol, kColumnFiles}};
  for (const Book& b : books) {
    test::TempDir in;
    const std::string path = b.write(in, {{"Before", plain}, {"Big", big}, {"After", plain}});
    for (const Mode& m : modes) {
      for (bool window : {false, true}) {
        SCOPED_TRACE(std::string(b.format) + " " + m.name + (window ? " in a window" : " without a window"));
        test::TempDir dir;
        const fs::path out = fs::path(dir.file("out"));
        fs::create_directories(out);
        ProgressSeen seen;
        seen.dir = out;
        Reports reports;
        ExportContext context;
        context.reporter = &reports;
        context.progress = &seen;
        if (window) context.yield = [] { return true; };
        m.routine(path, (out / "b.yml").string(), context);
        EXPECT_TRUE(reports.lines.empty());
        EXPECT_EQ(seen.busyCount, static_cast<int>(seen.numbers.size()));
        if (m.counts != kRowsWritten) {
          std::vector<std::int32_t> expected;
          for (const Sheet& sheet : b.sheets) {
            if (m.counts == kRowFiles)
              for (std::int32_t r = 2; r <= sheet.lastRow; ++r) expected.push_back(r);
            else
              for (std::int32_t c = 1; c <= sheet.lastColumn; ++c) expected.push_back(c);
          }
          EXPECT_EQ(seen.numbers, expected);
          continue;
        }
        // Each sheet's rows from 2 on, in order.
        std::size_t sheet = 0, itemsBefore = 0;
        for (std::size_t i = 0; i < seen.numbers.size(); ++i) {
          const std::int32_t row = seen.numbers[i];
          if (i > 0 && row == 2) {
            if (std::string(m.name) == "book") itemsBefore += b.sheets[sheet].lastRow - 1;
            ++sheet;
          }
          ASSERT_LT(sheet, b.sheets.size()) << i;
          EXPECT_GE(row, i == 0 || row == 2 ? 2 : seen.numbers[i - 1]) << i;
          EXPECT_LE(row, b.sheets[sheet].lastRow) << i;
          if (seen.itemsThen[i]) {
            const auto onDisk = static_cast<std::int64_t>(*seen.itemsThen[i]) - static_cast<std::int64_t>(itemsBefore);
            const auto beingWritten = static_cast<std::int32_t>(std::max<std::int64_t>(onDisk, 0) + 2);
            EXPECT_LE(row, beingWritten + kBlockRows)
                << i << ": row " << row << " shown, row " << beingWritten << " being written";
          }
        }
        EXPECT_EQ(sheet + 1, b.sheets.size());
      }
    }
  }
}

// A small first sheet, then one whose cells reach the far corner: the output
// of that sheet cannot fit on a disk of 74 GB. The refusal names the file that
// sheet would begin with; the files of the sheet before stay.
TEST(export_blocks, a_sheet_that_cannot_fit_is_refused_by_its_first_file) {
  const std::string corner = std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + test::kMainNs +
                             "\"><dimension ref=\"A1:XFD1048576\"/><sheetData>"
                             "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>K</t></is></c>"
                             "<c r=\"B1\" t=\"inlineStr\"><is><t>V</t></is></c></row>"
                             "<row r=\"2\"><c r=\"XFD2\"><v>1</v></c></row>"
                             "<row r=\"1048576\"><c r=\"B1048576\"><v>2</v></c></row></sheetData></worksheet>";
  test::TempDir in;
  const std::string book = in.file("Corner.xlsx");
  test::writeZip(book, bookParts({{"Small", xlsxSheet({2, rows(1, 3, 2)})}, {"Corner", corner}}));
  struct Case {
    RoutineFn routine;
    const char* refused;
    std::vector<std::string> left;
    bool begun;  // the refused file was begun (and then not left)
  };
  const Case cases[] = {
      {&SaveEachBook, "Corner.yml", {}, true},
      {&SaveEachSheet, "Corner_2.yml", {"Corner_1.yml"}, true},
      // The corner sheet's second row got its file before the last row was read.
      {&SaveEachRow, "Corner_3.yml", {"Corner_1.yml", "Corner_2.yml"}, true},
      // Too wide to be written ahead: refused once read, before its files.
      {&SaveEachCol, "Corner_3.yml", {"Corner_1.yml", "Corner_2.yml"}, false},
  };
  // A block a row, so that the corner sheet's second row is written
  // (in row mode, as a file of its own) before its last is read.
  SheetBuilder::setBlockCells(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    test::TempDir dir;
    const fs::path out = fs::path(dir.file("out"));
    fs::create_directories(out);
    Reports reports;
    ExportContext context;
    context.reporter = &reports;
    context.freeSpace = [](const std::string&) { return std::optional<std::uint64_t>(74'000'000'000ull); };
    std::vector<std::string> begun;
    context.fileStarting = [&](const std::string& path) { begun.push_back(fs::path(path).filename()); };
    c.routine(book, (out / "Corner.yml").string(), context);
    EXPECT_EQ(std::count(begun.begin(), begun.end(), c.refused), c.begun ? 1 : 0);
    ASSERT_EQ(reports.lines.size(), 1u);
    const std::string& line = reports.lines[0];
    const std::string refusal = (out / c.refused).string() + ": needs at least ";
    EXPECT_NE(line.find(" " + refusal), std::string::npos) << line;
    EXPECT_NE(line.find(" GB, the disk has 74 GB free"), std::string::npos) << line;
    std::vector<std::string> left;
    for (const auto& [name, bytes] : files(out)) left.push_back(name);
    EXPECT_EQ(left, c.left);
  }
  SheetBuilder::setBlockCells(0);
}

// Each routine numbers its steps its own way, and a failure names the step it
// met, whichever way the sheet was read: bad data found after some of the
// sheet's rows went out, at the step that reads the sheet; a sheet that cannot
// fit on the disk, at the step that was to write it.
TEST(export_blocks, each_routine_reports_a_failure_at_its_own_step) {
  struct Steps {
    RoutineFn routine;
    int load, refusal;
  };
  const Steps routines[] = {
      {&SaveEachBook, 112, 120},
      {&SaveEachSheet, 114, 122},
      {&SaveEachRow, 108, 126},
      {&SaveEachCol, 108, 126},
  };
  test::TempDir in;
  const Shape plain{2, rows(1, 3, 2)};
  const std::string damaged =
      writeXlsx(in, {{"Before", plain}, {"Case", Shape{4, rows(1, 300, 4), false, true}}, {"After", plain}});
  // A few rows a block, so that rows of the damaged sheet are written before the damage is read.
  SheetBuilder::setBlockCells(40);
  for (const Steps& r : routines) {
    for (Way way : {Way::kWhole, Way::kBlocks, Way::kBlocksInWindow}) {
      SCOPED_TRACE(std::to_string(r.load) + "/" + std::to_string(r.refusal) + " way " +
                   std::to_string(static_cast<int>(way)));
      test::TempDir dir;
      const Output bad = convert(r.routine, damaged, fs::path(dir.file("bad")), way);
      ASSERT_EQ(bad.reports.size(), 1u);
      EXPECT_EQ(bad.reports[0].substr(0, 4), std::to_string(r.load) + " ") << bad.reports[0];
      EXPECT_NE(bad.reports[0].find("(worksheet \"Case\" left out)"), std::string::npos) << bad.reports[0];

      const Output full = convert(r.routine, damaged, fs::path(dir.file("full")), way, 10);
      ASSERT_EQ(full.reports.size(), 1u);
      EXPECT_EQ(full.reports[0].substr(0, 4), std::to_string(r.refusal) + " ") << full.reports[0];
      EXPECT_NE(full.reports[0].find(": needs at least "), std::string::npos) << full.reports[0];
    }
  }
  SheetBuilder::setBlockCells(0);
}

// A declared range is no promise of cells: a sheet that declares the far
// corner but holds a few cells converts as its cells say, on a disk with just
// the room its files take.
TEST(export_blocks, a_declared_far_corner_with_few_cells_converts) {
  const std::string few = std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + test::kMainNs +
                          "\"><dimension ref=\"A1:XFD1048576\"/><sheetData>"
                          "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>K</t></is></c>"
                          "<c r=\"B1\" t=\"inlineStr\"><is><t>V</t></is></c></row>"
                          "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>2</v></c></row>"
                          "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"B3\"><v>4</v></c></row></sheetData></worksheet>";
  test::TempDir in;
  const std::string book = in.file("Few.xlsx");
  test::writeZip(book, bookParts({{"Few", few}}));
  for (RoutineFn routine : {&SaveEachBook, &SaveEachSheet, &SaveEachRow, &SaveEachCol}) {
    test::TempDir dir;
    const Output whole = convert(routine, book, fs::path(dir.file("whole")), Way::kWhole);
    ASSERT_TRUE(whole.reports.empty());
    std::uint64_t bytes = 0;
    for (const auto& [name, text] : whole.files) bytes += text.size();
    for (bool window : {false, true}) {
      SCOPED_TRACE(std::to_string(reinterpret_cast<std::uintptr_t>(routine)) + (window ? " in a window" : ""));
      const fs::path out = fs::path(dir.file(window ? "window" : "blocks"));
      fs::create_directories(out);
      Reports reports;
      ExportContext context;
      context.reporter = &reports;
      if (window) context.yield = [] { return true; };
      context.freeSpace = [bytes](const std::string&) { return std::optional<std::uint64_t>(bytes); };
      routine(book, (out / "out.yml").string(), context);
      EXPECT_EQ(reports.lines, std::vector<std::string>{});
      EXPECT_EQ(files(out), whole.files);
    }
  }
  // The files hold the cells as they are: two columns, two data rows.
  test::TempDir dir;
  EXPECT_EQ(convert(&SaveEachBook, book, fs::path(dir.file("b")), Way::kBlocks).files,
            (std::vector<std::pair<std::string, std::string>>{
                {"out.yml", "---\r\n-  K: 1\r\n   V: 2\r\n\r\n-  K: 3\r\n   V: 4\r\n\r\n"}}));
}

// An .ods is opened without reading its content to the end: XML damage in
// a later table is found as that table is read, after the tables before it
// were written. It costs that table (and those after it, which cannot be
// reached), with one report at the step that reads it, as a damaged
// worksheet part of an .xlsx does; the tables before it keep their files.
TEST(export_blocks, xml_damage_in_a_later_ods_table_costs_that_table_only) {
  test::TempDir dir;
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">"
      "<office:body><office:spreadsheet><table:table table:name=\"Good\">"
      "<table:table-row><table:table-cell><text:p>K</text:p></table:table-cell><table:table-cell><text:p>V</text:p>"
      "</table:table-cell></table:table-row><table:table-row><table:table-cell><text:p>1</text:p></table:table-cell>"
      "<table:table-cell><text:p>2</text:p></table:table-cell>"
      "</table:table-row></table:table><table:table table:name=\"Bad\"><table:table-row>"
      "<table:table-cell><text:p>x</table:table-cell></table:table-row></table:table>"
      "<table:table table:name=\"Unreached\"/></office:spreadsheet></office:body></office:document-content>";
  const std::string book = dir.file("late.ods");
  test::writeZip(book, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
  struct Mode {
    RoutineFn routine;
    std::vector<std::pair<std::string, std::string>> files;
  };
  const Mode modes[] = {
      {&SaveEachBook, {{"out.yml", "---\r\n-  K: 1\r\n   V: 2\r\n\r\n"}}},
      {&SaveEachSheet, {{"out_1.yml", "---\r\n-  K: 1\r\n   V: 2\r\n\r\n"}, {"out_2.yml", "---\r\n"}}},
      {&SaveEachCol, {{"out_1.yml", "---\r\n-  K: 1\r\n\r\n"}, {"out_2.yml", "---\r\n-  V: 2\r\n\r\n"}}},
  };
  for (const Mode& m : modes) {
    for (Way way : {Way::kWhole, Way::kBlocks, Way::kBlocksInWindow}) {
      SCOPED_TRACE(std::to_string(reinterpret_cast<std::uintptr_t>(m.routine)) + " way " +
                   std::to_string(static_cast<int>(way)));
      const fs::path out = fs::path(dir.file("out")) / std::to_string(reinterpret_cast<std::uintptr_t>(m.routine)) /
                           std::to_string(static_cast<int>(way));
      const Output o = convert(m.routine, book, out, way);
      EXPECT_EQ(o.files, m.files);
      ASSERT_EQ(o.reports.size(), 1u);
      EXPECT_NE(o.reports[0].find(" " + book + ": malformed XML in content.xml"), std::string::npos) << o.reports[0];
    }
  }
}

// Every routine takes the tables of an OpenDocument file from the one pass
// over its content that the opening started, a bar watching included: the
// flat file is gone once the workbook is open, so that a second pass over it
// would fail.
TEST(export_blocks, ods_tables_are_converted_from_the_one_pass_of_the_opening) {
  test::TempDir dir;
  auto table = [](const std::string& name, const std::string& v) {
    return "<table:table table:name=\"" + name +
           "\"><table:table-row><table:table-cell><text:p>K</text:p></table:table-cell><table:table-cell>"
           "<text:p>V</text:p></table:table-cell></table:table-row><table:table-row><table:table-cell><text:p>" +
           v +
           "</text:p></table:table-cell><table:table-cell><text:p>2</text:p></table:table-cell>"
           "</table:table-row></table:table>";
  };
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">"
      "<office:body><office:spreadsheet>" +
      table("One", "1") + table("Two", "3") + "</office:spreadsheet></office:body></office:document>";
  struct Bar : ProgressSink {
    std::vector<double> done;
    void progressText(std::string_view) override {}
    void busy() override {}
    void workbookDone(double fraction) override { done.push_back(fraction); }
  };
  const std::pair<RoutineFn, std::size_t> kRoutines[] = {{&SaveEachBook, 1}, {&SaveEachSheet, 2}, {&SaveEachCol, 4}};
  for (const auto& [routine, fileCount] : kRoutines) {
    SCOPED_TRACE(fileCount);
    const std::string book = dir.file("one-pass.fods");
    test::writeFile(book, doc);
    const fs::path out = fs::path(dir.file("out")) / std::to_string(fileCount);
    fs::create_directories(out);
    Reports reports;
    Bar bar;
    ExportContext context;
    context.reporter = &reports;
    context.progress = &bar;
    context.opener = [](const std::string& path) {
      auto wb = openWorkbook(path);
      fs::remove(path);
      return wb;
    };
    routine(book, (out / "out.yml").string(), context);
    EXPECT_EQ(reports.lines, std::vector<std::string>{});
    EXPECT_EQ(files(out).size(), fileCount);
    EXPECT_FALSE(bar.done.empty());
  }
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

// A few bytes of OpenDocument can hold many tables each just within its own
// cap on repeats. The workbook's cap is counted as its tables are read: the
// table that crosses it ends the conversion as a failed workbook does, before
// any row of it is written out. The files finished before stay whole, as the
// tables before it alone would give them; nothing of the table is left.
TEST(export_blocks, the_workbooks_repeat_cap_ends_the_conversion_at_the_table_that_crosses_it) {
  // A header and 2 x 3 cells written as one: 5 cells more than the file holds.
  auto table = [](const std::string& name, const std::string& before = "") {
    return "<table:table table:name=\"" + name +
           "\"><table:table-row><table:table-cell office:value-type=\"string\"><text:p>K</text:p></table:table-cell>"
           "<table:table-cell office:value-type=\"string\"><text:p>V</text:p></table:table-cell></table:table-row>" +
           before +
           "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell office:value-type=\"string\" "
           "table:number-columns-repeated=\"2\"><text:p>" +
           name + "</text:p></table:table-cell></table:table-row></table:table>";
  };
  auto book = [](const std::string& path, const std::string& tables) {
    test::writeZip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                          {"content.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">"
                           "<office:body><office:spreadsheet>" +
                               tables + "</office:spreadsheet></office:body></office:document-content>"}});
  };
  // The third table crosses 12 after rows of its own have been read (and, a
  // block a cell, handed over).
  std::string literalRows;
  for (int r = 0; r < 4; ++r)
    literalRows += "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"" +
                   std::to_string(r) +
                   "\"/><table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row>";
  test::TempDir in;
  const std::string crossing = in.file("crossing.ods"), before = in.file("before.ods");
  book(crossing, table("A") + table("B") + table("C", literalRows) + table("D"));
  book(before, table("A") + table("B"));
  const std::string refusal = crossing +
                              ": the workbook's tables together hold more than 12 cells made by their repeated rows "
                              "and cells (15)";
  struct Mode {
    RoutineFn routine;
    bool leavesTheTablesBefore;  // false: one file for the whole workbook
  };
  for (const Mode mode :
       {Mode{&SaveEachBook, false}, Mode{&SaveEachSheet, true}, Mode{&SaveEachRow, true}, Mode{&SaveEachCol, true}}) {
    for (int blockCells : {0, 1}) {
      for (bool window : {false, true}) {
        SCOPED_TRACE(std::to_string(reinterpret_cast<std::uintptr_t>(mode.routine)) + " block cells " +
                     std::to_string(blockCells) + (window ? " in a window" : ""));
        SheetBuilder::setBlockCells(blockCells);
        test::TempDir out;
        auto run = [&](const std::string& path, const std::string& dir) {
          fs::create_directories(out.file(dir));
          Reports reports;
          ExportContext context;
          context.reporter = &reports;
          if (window) context.yield = [] { return true; };
          context.opener = [](const std::string& p) -> std::unique_ptr<Workbook> {
            return ods::openOds(p, {.maxCells = 12});
          };
          mode.routine(path, out.file(dir + "/out.yml"), context);
          return Output{files(out.file(dir)), reports.lines};
        };
        const Output refused = run(crossing, "refused");
        ASSERT_EQ(refused.reports.size(), 1u);
        EXPECT_NE(refused.reports[0].find(" " + refusal), std::string::npos) << refused.reports[0];
        EXPECT_EQ(refused.reports[0].find("left out"), std::string::npos) << refused.reports[0];
        const Output expected = run(before, "before");
        ASSERT_EQ(expected.reports, std::vector<std::string>{});
        ASSERT_FALSE(expected.files.empty());
        if (mode.leavesTheTablesBefore)
          EXPECT_EQ(refused.files, expected.files);
        else
          EXPECT_EQ(refused.files, (std::vector<std::pair<std::string, std::string>>{}));
      }
    }
  }
  SheetBuilder::setBlockCells(0);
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
