// Every .xls workbook of the shared corpus: opened without a crash or refused
// with a clear error, with sheets, used ranges and cells checked against the
// reference texts.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "corpus_support.h"
#include "engine/workbook.h"

namespace oq {
namespace {

// Refused by design although a reference read something out of them.
const std::map<std::string, std::string> kRefused = {
    {"python-excel__xlrd/tests/samples/biff4_no_format_no_window2.xls", "BIFF4, a version not read"},
    {"tafia__calamine/tests/too_small.xls", "a line of plain text named .xls"},
    {"tafia__calamine/tests/issue_385.xls", "encrypted (FILEPASS)"},
    {"tafia__calamine/tests/OOM_alloc3.xls", "its directory chain leads out of the file"},
};

// Sheets whose used range differs from both references by design: the range is
// the last row and column holding a cell record (a value, or formatting alone).
const std::map<std::string, corpus::OwnRange> kOwnRange = {
    {"python-excel__xlrd/tests/samples/corrupted_error.xls",
     {"blank cells with formatting; a larger declared dimension"}},
    {"python-excel__xlrd/tests/samples/issue20.xls", {"a declared dimension smaller than the cells"}},
    {"python-excel__xlrd/tests/samples/picture_in_cell.xls", {"a blank cell with formatting"}},
    {"tafia__calamine/tests/issue_271.xls", {"blank cells with formatting"}},
    {"tafia__calamine/tests/merged_range.xls", {"a declared dimension larger than the cells"}},
    {"tafia__calamine/tests/optional_records.xls", {"blank cells with formatting; a larger declared dimension"}},
};

TEST(xls_corpus, every_workbook_opens_or_gives_a_clear_error) {
  corpus::checkEveryWorkbook({
      .extensions = {".xls"},
      .refusals = corpus::Refusals::kListedOrUnread,
      .refused = kRefused,
      .ownRange = kOwnRange,
  });
}

// Texts where the references part by design (.xls booleans shown as 0/1 by one
// of them, built-in format 14 as m/d/yy by the other), and sheets that only the
// sheet kinds settle.
TEST(xls_corpus, known_texts_and_ranges) {
  OQ_SKIP_WITHOUT_CORPUS();
  corpus::checkKnownSheets({
      {"tafia__calamine/tests/issues.xls", 0, 6, 1, {{4, 1, "FALSE"}, {6, 1, "10/20/2016"}, {3, 1, "ab"}}},
      {"tafia__calamine/tests/biff5_write.xls", 0, 4, 4, {{2, 1, "TRUE"}, {2, 2, "FALSE"}, {2, 4, "sheetjs"}}},
      {"tafia__calamine/tests/date_1904.xls", 0, 3, 2, {{1, 1, "2021-01-01"}, {3, 1, "255:10:10"}}},
      {"tafia__calamine/tests/sst_continue.xls",
       0,
       136,
       1,
       {{135, 1, "This is a long string with a serial num"}, {136, 1, "New CONTINUE block"}}},
      {"python-excel__xlrd/tests/samples/Formate.xls", 1, 5, 5, {}},  // "ÖÄÜ": formatted cells out to E5
  });
  // Four sheets listed, one of them a chart: three worksheets, the hidden ones kept.
  auto wb = openWorkbook((corpus::root() / "files/tafia__calamine/tests/any_sheets.xls").string());
  ASSERT_EQ(wb->sheetCount(), 3u);
  EXPECT_EQ(wb->sheetName(1), "Hidden");
  EXPECT_EQ(wb->sheetName(2), "VeryHidden");
}

}  // namespace
}  // namespace oq
