// A worksheet written while it is still read: the items of its first rows go
// out before its last rows are read. Whatever the file turns out to hold, the
// files must be those that reading each sheet whole gives (the window's way).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/error_report.h"
#include "engine/export/export.h"
#include "tests/reader/fixture.h"

namespace oq {
namespace {

namespace fs = std::filesystem;
using test::bookParts;

struct Reports : ErrorReporter {
  std::vector<std::string> lines;
  void report(const ErrorReport& r) override { lines.push_back(std::to_string(r.line) + " " + r.description); }
};

// A worksheet part with an optional dimension and a tail after the cells.
std::string sheetPart(const std::string& dimension, const std::string& rows, const std::string& tail = "") {
  std::string s = std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + test::kMainNs + "\">";
  if (!dimension.empty()) s += "<dimension ref=\"" + dimension + "\"/>";
  return s + "<sheetData>" + rows + "</sheetData>" + tail + "</worksheet>";
}

// Rows first..last of `columns` numbers each, and a header row 1 when first is 1.
std::string rows(int first, int last, int columns) {
  std::string s;
  for (int r = first; r <= last; ++r) {
    s += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < columns; ++c) {
      const std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r);
      s += r == 1 ? "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>H" + std::to_string(c) + "</t></is></c>"
                  : "<c r=\"" + ref + "\"><v>" + std::to_string(r * 10 + c) + "</v></c>";
    }
    s += "</row>";
  }
  return s;
}

// The same rows with each written as two elements of its number: the first
// with all cells but the last, the second with the last.
std::string splitRows(int first, int last, int columns) {
  std::string s = rows(first, last, columns);
  for (std::size_t at = 0; (at = s.find("<c r=\"" + std::string(1, static_cast<char>('A' + columns - 1)), at)) !=
                           std::string::npos;) {
    const std::size_t number = s.rfind("<row r=\"", at) + 8;
    const std::string r = s.substr(number, s.find('"', number) - number);
    const std::string split = "</row><row r=\"" + r + "\">";
    s.insert(at, split);
    at += split.size() + 1;
  }
  return s;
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

Output convert(void (*routine)(const std::string&, const std::string&, const ExportContext&), const std::string& book,
            const fs::path& dir, bool window) {
  fs::create_directories(dir);
  Reports reports;
  ExportContext context;
  context.reporter = &reports;
  if (window) context.yield = [] { return true; };
  routine(book, (dir / "out.yml").string(), context);
  return {files(dir), reports.lines};
}

TEST(export_blocks, files_are_those_of_whole_sheets_whatever_the_sheet_turns_out_to_hold) {
  // 12,000 rows of 4 cells: more than one block.
  const int kRows = 12000;
  struct Case {
    const char* name;
    std::string sheet;
  };
  const std::vector<Case> cases = {
      {"dimension_as_the_cells", sheetPart("A1:D12000", rows(1, kRows, 4))},
      {"no_dimension", sheetPart("", rows(1, kRows, 4))},
      {"dimension_narrower_than_the_cells", sheetPart("A1:C12000", rows(1, kRows, 4))},
      {"dimension_wider_than_the_cells", sheetPart("A1:F12000", rows(1, kRows, 4))},
      {"a_wider_row_near_the_end", sheetPart("A1:D12000", rows(1, kRows - 1, 4) + rows(kRows, kRows, 5))},
      {"a_row_out_of_order_after_some_blocks",
       sheetPart("A1:D12000", rows(1, 499, 4) + rows(501, kRows - 10, 4) + rows(500, 500, 4) + rows(kRows - 9, kRows, 4))},
      {"merged_area_clears_written_cells",
       sheetPart("A1:D12000", rows(1, kRows, 4), "<mergeCells count=\"1\"><mergeCell ref=\"A2:B3\"/></mergeCells>")},
      {"one_column", sheetPart("A1:A12000", rows(1, kRows, 1))},
      {"header_only", sheetPart("A1:D1", rows(1, 1, 4))},
      // Rows of three cells in two elements: a block fills up between the two
      // elements of row 10,923.
      {"rows_in_two_elements", sheetPart("A1:C12000", splitRows(1, kRows, 3))},
      {"rows_in_two_elements_no_dimension", sheetPart("", splitRows(1, kRows, 3))},
      // The second element after an empty row: the next block reaches back.
      {"a_row_continued_after_an_empty_row",
       sheetPart("A1:C12000", splitRows(1, 10922, 3) + rows(10923, 10923, 2) + "<row r=\"10924\"/>" +
                                  "<row r=\"10923\"><c r=\"C10923\"><v>1</v></c></row>" + rows(10924, kRows, 3))},
      {"bad_reference_after_some_blocks",
       sheetPart("A1:D12000", rows(1, kRows - 1, 4) + "<row r=\"12000\"><c r=\"A0\"><v>1</v></c></row>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string book = dir.file("book.xlsx");
    // The case's sheet between two plain ones: what it leaves must not spoil theirs.
    test::writeZip(book, bookParts({{"Before", sheetPart("A1:B3", rows(1, 3, 2))},
                                    {"Case", c.sheet},
                                    {"After", sheetPart("A1:B3", rows(1, 3, 2))}}));
    for (auto routine : {&SaveEachBook, &SaveEachSheet, &SaveEachCol}) {
      const fs::path base = fs::path(dir.file("")) / std::to_string(reinterpret_cast<std::uintptr_t>(routine));
      const Output whole = convert(routine, book, base / "whole", true);
      const Output blocks = convert(routine, book, base / "blocks", false);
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

TEST(export_blocks, a_stop_while_the_sheet_is_read_leaves_no_file_and_ends_the_reading) {
  test::TempDir dir;
  const std::string book = dir.file("book.xlsx");
  test::writeZip(book, bookParts({{"Big", sheetPart("A1:D40000", rows(1, 40000, 4))}}));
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

}  // namespace
}  // namespace oq
