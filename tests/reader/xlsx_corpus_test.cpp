// Every Office Open XML workbook of the shared corpus: opened without a crash,
// with sheets, used ranges and cells checked against the reference texts.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "corpus_support.h"
#include "engine/workbook.h"
#include "engine/xlsx/xlsx_reader.h"

namespace oq {
namespace {

// Damaged beyond reading: an error is the right answer even though a reference
// got something out of them.
const std::map<std::string, std::string> kDamaged = {
    {"tafia__calamine/tests/issue252.xlsx", "a relationship part with a bad CRC"},
    {"qax-os__excelize/test/BadWorkbook.xlsx", "lists no sheets at all"},
};

// Sheets whose used range differs from both references by design: the range is
// the last row and column holding a cell record (a value, or formatting alone).
const std::map<std::string, corpus::OwnRange> kOwnRange = {
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/comment01.xlsx", {"comments hold no cell record"}},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/comment02.xlsx", {"comments hold no cell record"}},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/comment03.xlsx", {"comments hold no cell record"}},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/escapes02.xlsx", {"a comment and an empty row"}},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/format16.xlsx", {"a cell with formatting alone"}},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/format17.xlsx", {"a cell with formatting alone"}},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/format25.xlsx", {"a cell with formatting alone"}},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/theme_color01.xlsx", {"cells with formatting alone"}},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/table04.xlsx", {"a table wider than its cells"}},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/table05.xlsx", {"a table wider than its cells"}},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/table06.xlsx", {"a table wider than its cells"}},
    {"tafia__calamine/tests/merged_range.xlsx", {"an empty row with a height of its own"}},
};

TEST(xlsx_corpus, every_workbook_opens_or_gives_a_clear_error) {
  corpus::checkEveryWorkbook({
      .extensions = {".xlsx", ".xlsm", ".xltx", ".xltm"},
      .refusals = corpus::Refusals::kListedOrUnread,
      .refused = kDamaged,
      .ownRange = kOwnRange,
      // Streamed in small pieces, every part reads the same.
      .again = [](const corpus::fs::path& file) -> corpus::SheetLoader {
        return [path = file.string()](std::size_t i) {
          return xlsx::openXlsx(path, {.streamAbove = 0, .chunkSize = 4096})->loadSheet(i);
        };
      },
  });
}

// A few texts that depend on no number format, and used ranges that both
// references or the file's own records settle.
TEST(xlsx_corpus, known_texts_and_ranges) {
  OQ_SKIP_WITHOUT_CORPUS();
  corpus::checkKnownSheets({
      // Rows padded out to XFD1048576 with records that hold nothing (default style, no value).
      {"tafia__calamine/tests/issue_174.xlsx",
       0,
       2,
       11,
       {{1, 1, "Your Ref #"}, {1, 5, "City "}, {2, 11, "My Company?"}, {3, 1, ""}}},
      {"qax-os__excelize/test/MergeCell.xlsx", 0, 12, 4, {{1, 1, "A1"}, {1, 2, ""}, {2, 2, "B2"}, {3, 1, ""}}},
      {"tafia__calamine/tests/any_sheets.xlsx",
       0,
       5,
       2,
       {{1, 1, "1"}, {3, 2, "6"}, {5, 1, "This workbook contains 4 sheets: Visible, Hidden, VeryHidden and Chart"}}},
      {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/format16.xlsx",
       0,
       1,
       1,
       {{1, 1, ""}}},  // formatting
                       // alone
  });
}

}  // namespace
}  // namespace oq
