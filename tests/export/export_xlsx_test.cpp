// The export routines end to end: workbooks written by libxlsxwriter and the
// corpus, read by the program's own reader, written out and read back.

#include <xlsxwriter.h>
#include <yaml-cpp/yaml.h>

#include "engine/export/export.h"
#include "tests/export/export_support.h"
#include "tests/support/file_size_limit.h"

namespace oq::test {
namespace {

using oq::testing::FileSizeLimit;

// A small workbook: each sheet a list of (row, column, text or number) cells.
struct XCell {
  // libxlsxwriter counts rows and columns from 0, so writeXlsx subtracts 1: {1, 1} lands in A1.
  int row, column;  // from 1
  std::string text;
  // When set, the text is parsed with std::stod and written as a numeric cell; otherwise it is
  // written as a string cell.
  bool number = false;
};

// Each inner vector becomes one worksheet, in order, with the library's default name (nullptr).
// ASSERT_EQ only returns from this helper, so a failed close marks the test failed but the caller
// goes on.
void writeXlsx(const std::string& path, const std::vector<std::vector<XCell>>& sheets) {
  lxw_workbook* wb = workbook_new(path.c_str());
  for (const auto& cells : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (const XCell& c : cells) {
      const auto r = static_cast<lxw_row_t>(c.row - 1);
      const auto col = static_cast<lxw_col_t>(c.column - 1);
      if (c.number) {
        // std::stod throws on text that does not start with a number.
        worksheet_write_number(ws, r, col, std::stod(c.text), nullptr);
      } else {
        worksheet_write_string(ws, r, col, c.text.c_str(), nullptr);
      }
    }
  }
  // The workbook is only complete on disk once workbook_close has returned.
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

XCell num(int r, int c, std::string v) { return {r, c, std::move(v), true}; }

// A key row and two data rows; Bob's age 0 checks that a zero number comes out as "0" rather than
// empty.
const std::vector<XCell> kNameAge = {{1, 1, "Name"},  {1, 2, "Age"}, {2, 1, "Ann"},
                                     num(2, 2, "31"), {3, 1, "Bob"}, num(3, 2, "0")};

// Only the reporter is set; every other field keeps the value ExportContext is constructed with.
ExportContext realContext(CollectingReporter& reporter) {
  ExportContext c;
  c.reporter = &reporter;
  return c;
}

// Three sheets: two columns of data, one column, and a third whose B1 key is empty and whose Lima
// row has no B cell.
TEST(export_xlsx, all_modes_from_a_generated_workbook) {
  TempDir dir;
  const std::string book = dir.file("Sales.xlsx");
  writeXlsx(book, {kNameAge,
                   {{1, 1, "Only"}, {2, 1, "x"}},  // one column: skipped
                   {{1, 1, "City"}, {1, 2, ""}, {2, 1, "Oslo"}, {2, 2, "NO"}, {3, 1, "Lima"}}});
  CollectingReporter reporter;
  const ExportContext context = realContext(reporter);
  fs::create_directory(dir.path() / "book");
  // Book mode writes the items of all sheets as one document; the one-column sheet adds nothing.
  SaveEachBook(book, dir.file("book/Sales.yml"), context);
  // The empty key in B1 is replaced by the column letter "B", and Lima's missing B3 still gets
  // that key with an empty value.
  EXPECT_EQ(readFile(dir.file("book/Sales.yml")),
            "---\r\n-  Name: Ann\r\n   Age: 31\r\n\r\n-  Name: Bob\r\n   Age: 0\r\n\r\n"
            "-  City: Oslo\r\n   B: NO\r\n\r\n-  City: Lima\r\n   B: \r\n\r\n");

  fs::create_directory(dir.path() / "sheet");
  // Sheet mode writes one numbered file per sheet, Sales_1 to Sales_3; the skipped sheet still
  // gets a file holding only "---".
  SaveEachSheet(book, dir.file("sheet/Sales.yml"), context);
  EXPECT_TRUE(fs::exists(dir.path() / "sheet/Sales_1.yml"));
  EXPECT_FALSE(fs::exists(dir.path() / "sheet/Sales_4.yml"));
  EXPECT_EQ(readFile(dir.file("sheet/Sales_2.yml")), "---\r\n");
  EXPECT_EQ(readFile(dir.file("sheet/Sales_3.yml")),
            "---\r\n-  City: Oslo\r\n   B: NO\r\n\r\n-  City: Lima\r\n   B: \r\n\r\n");

  fs::create_directory(dir.path() / "row");
  // Row mode writes one file per data row: Ann, Bob, Oslo and Lima make Sales_1 to Sales_4.
  SaveEachRow(book, dir.file("row/Sales.yml"), context);
  EXPECT_EQ(readFile(dir.file("row/Sales_4.yml")), "---\r\n-  City: Lima\r\n   B: \r\n\r\n");
  EXPECT_FALSE(fs::exists(dir.path() / "row/Sales_5.yml"));

  fs::create_directory(dir.path() / "col");
  // Column mode writes one file per column of the sheets that give items: Name, Age, City, B make
  // four files, and Sales_3 is City with one key per item.
  SaveEachCol(book, dir.file("col/Sales.yml"), context);
  EXPECT_EQ(readFile(dir.file("col/Sales_3.yml")), "---\r\n-  City: Oslo\r\n-  City: Lima\r\n\r\n");
  EXPECT_FALSE(fs::exists(dir.path() / "col/Sales_5.yml"));
  EXPECT_TRUE(reporter.reports.empty());
}

// The cells start at B3, yet the expected output begins at A1: the empty row 1 gives the keys A,
// B, C, and the empty row 2 still gives an item.
TEST(export_xlsx, used_range_below_row_1) {
  TempDir dir;
  const std::string book = dir.file("low.xlsx");
  writeXlsx(book, {{{3, 2, "x"}, {3, 3, "y"}, {4, 3, "z"}}});
  CollectingReporter reporter;
  SaveEachBook(book, dir.file("low.yml"), realContext(reporter));
  EXPECT_EQ(readFile(dir.file("low.yml")),
            "---\r\n"
            "-  A: \r\n   B: \r\n   C: \r\n\r\n"
            "-  A: \r\n   B: x\r\n   C: y\r\n\r\n"
            "-  A: \r\n   B: \r\n   C: z\r\n\r\n");
}

// Text that is not a zip archive must give exactly one report naming the file and leave no output
// beside the input.
TEST(export_xlsx, damaged_file_is_one_report_and_no_output) {
  TempDir dir;
  writeFile(dir.file("fake.xlsx"), "this is not a zip archive");
  CollectingReporter reporter;
  SaveEachSheet(dir.file("fake.xlsx"), dir.file("fake.yml"), realContext(reporter));
  ASSERT_EQ(reporter.reports.size(), 1u);
  // The corpus test below recognises an unreadable workbook by this same line value.
  EXPECT_EQ(reporter.reports[0].line, 100);
  EXPECT_NE(reporter.reports[0].description.find("fake.xlsx"), std::string::npos);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"fake.xlsx"});
}

// Every .xlsx-family workbook of the corpus, in sheet and column mode: each
// written file is one document, a sequence of mappings of scalars, for yaml-cpp.
TEST(export_xlsx, corpus_files_read_back_with_yaml_cpp) {
  // OQ_CORPUS_DIR comes from the build; without the corpus the test is skipped rather than failed.
  const fs::path corpus = fs::path(OQ_CORPUS_DIR) / "files";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "corpus not found at " << corpus;
  // A used range out to the sheet's last cell means billions of lines: no file
  // written here may pass 16 MB (the write then fails as on a full disk).
  FileSizeLimit limit(16 << 20);
  int books = 0, files = 0, unreadable = 0, tooLarge = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    std::string ext = entry.path().extension().string();
    // Lower-casing the extension makes ".XLSX" match as well.
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext != ".xlsx" && ext != ".xlsm" && ext != ".xltx" && ext != ".xltm") continue;
    ++books;
    // Row mode is not run on the corpus.
    for (auto routine : {SaveEachBook, SaveEachSheet, SaveEachCol}) {
      TempDir out;
      CollectingReporter reporter;
      routine(entry.path().string(), out.file("out.yml"), realContext(reporter));
      // An unreadable workbook fails in every mode alike, so the other modes are skipped; it must
      // have written no file.
      if (!reporter.reports.empty() && reporter.reports[0].line == 100) {
        ++unreadable;
        EXPECT_TRUE(out.names().empty()) << entry.path();
        break;
      }
      // The size limit makes an oversized write fail with a "Disk full" report; such a workbook is
      // counted and its remaining modes are skipped.
      if (!reporter.reports.empty() && reporter.reports[0].description.find("Disk full") != std::string::npos) {
        ++tooLarge;
        break;
      }
      for (const std::string& name : out.names()) {
        ++files;
        SCOPED_TRACE(entry.path().string() + " " + name);
        try {
          // Exactly one document per file; a null document is the "---"-only file of a sheet
          // without items.
          const auto docs = YAML::LoadAllFromFile(out.file(name));
          ASSERT_EQ(docs.size(), 1u);
          if (docs[0].IsNull()) continue;
          ASSERT_TRUE(docs[0].IsSequence());
          for (const auto& item : docs[0]) {
            ASSERT_TRUE(item.IsMap());
            for (const auto& kv : item) {
              // An empty value written plain reads back as null, so null is accepted for keys and
              // values here.
              ASSERT_TRUE(kv.first.IsScalar() || kv.first.IsNull());
              ASSERT_TRUE(kv.second.IsScalar() || kv.second.IsNull());
            }
          }
        } catch (const YAML::Exception& e) {
          ADD_FAILURE() << e.what();
        }
      }
    }
  }
  std::printf("corpus: %d workbooks (%d not readable, %d too large to convert here), %d files read back\n", books,
              unreadable, tooLarge, files);
  EXPECT_GT(books, 0);
}

// With the typed texts quoted, yaml-cpp gives back every cell's displayed text
// as a string: no value of any workbook of the corpus is left plain where a
// reader would type it, and an empty cell reads as "" rather than null.
TEST(export_quote_typed, corpus_values_read_back_as_the_displayed_texts) {
  const fs::path corpus = fs::path(OQ_CORPUS_DIR) / "files";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "corpus not found at " << corpus;
  FileSizeLimit limit(16 << 20);
  int books = 0, values = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    // Every regular file of the corpus is tried, not only the .xlsx family; a file that cannot be
    // read or is too large leaves a report and is skipped below.
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    TempDir out;
    CollectingReporter reporter;
    ExportContext context = realContext(reporter);
    context.quoteTyped = true;
    SaveEachBook(path, out.file("out.yml"), context);
    if (!reporter.reports.empty() || out.names().empty()) continue;  // not readable or too large here
    // The rows of the sheets that give items, as the reader sees them whole.
    std::vector<std::vector<std::string>> rows;
    try {
      // The expected texts come from the reader itself: sheets with fewer than 2 rows or 2 columns
      // give no items, and row 1 holds the keys, so data starts at row 2.
      auto book = openWorkbook(path);
      for (std::size_t i = 0; i < book->sheetCount(); ++i) {
        auto sheet = book->loadSheet(i);
        if (sheet->lastRow() < 2 || sheet->lastColumn() < 2) continue;
        for (std::int32_t r = 2; r <= sheet->lastRow(); ++r) {
          std::vector<std::string>& row = rows.emplace_back();
          // Empty cells are included, so each expected row has lastColumn texts, one per key.
          for (std::int32_t c = 1; c <= sheet->lastColumn(); ++c) row.push_back(sheet->text(r, c));
        }
      }
    } catch (const WorkbookError& e) {
      ADD_FAILURE() << path << ": " << e.what();
      continue;
    }
    ++books;
    SCOPED_TRACE(path);
    const YAML::Node doc = YAML::LoadFile(out.file("out.yml"));
    // When no sheet gives items, the file holds only "---", which yaml-cpp loads as null.
    if (rows.empty()) {
      EXPECT_TRUE(doc.IsNull());
      continue;
    }
    ASSERT_TRUE(doc.IsSequence());
    ASSERT_EQ(doc.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const YAML::Node item = doc[i];
      ASSERT_EQ(item.size(), rows[i].size()) << "item " << i;
      std::size_t c = 0;
      // The test relies on the pairs of each item coming back in file order, so the c-th pair is
      // compared with column c + 1.
      for (const auto& kv : item) {
        ASSERT_TRUE(kv.first.IsScalar() && kv.second.IsScalar()) << "item " << i << " column " << c + 1;
        // With quoteTyped set, a text such as "31" must come back as the string "31" and an empty
        // cell as "", not as null.
        EXPECT_EQ(kv.second.Scalar(), rows[i][c]) << "item " << i << " column " << c + 1;
        ++c;
        ++values;
      }
    }
  }
  std::printf("corpus: %d workbooks, %d values read back as their texts\n", books, values);
  EXPECT_GT(books, 0);
}

}  // namespace
}  // namespace oq::test
