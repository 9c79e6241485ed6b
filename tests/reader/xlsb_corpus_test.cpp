// Every binary workbook of the shared corpus: opened without a crash, with
// sheets, used ranges and cells checked against the reference texts.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "corpus_support.h"
#include "engine/workbook.h"
#include "engine/xlsb/xlsb_reader.h"

namespace oq {
namespace {

// Workbooks that must be refused, and the reason given.
const std::map<std::string, std::string> kRefused = {
    {"tafia__calamine/tests/pass_protected.xlsb", "password-protected"},
};

TEST(xlsb_corpus, every_workbook_opens_or_gives_a_clear_error) {
  corpus::checkEveryWorkbook({
      .extensions = {".xlsb"},
      .refusals = corpus::Refusals::kListedWithReason,
      .refused = kRefused,
      .agreedTextsEqual = true,
      .minEqualPercent = 98,
      // Streamed in small pieces, every part reads the same.
      .again = [](const corpus::fs::path& file) -> corpus::SheetLoader {
        return [path = file.string()](std::size_t i) {
          return xlsb::openXlsb(path, {.streamAbove = 0, .chunkSize = 7})->loadSheet(i);
        };
      },
  });
}

// Texts on which the references differ, settled by the format rules: booleans
// show as TRUE/FALSE, built-in format 14 as m/d/yyyy, and formulas their saved
// results (one reference recalculates them).
TEST(xlsb_corpus, disputed_texts_follow_the_format_rules) {
  OQ_SKIP_WITHOUT_CORPUS();
  corpus::checkKnownSheets({
      {"tafia__calamine/tests/issues.xlsb",
       0,
       corpus::kAnyRange,
       corpus::kAnyRange,
       {{4, 1, "FALSE"}, {6, 1, "10/20/2016"}}},
      {"tafia__calamine/tests/issues.xlsb", 2, corpus::kAnyRange, corpus::kAnyRange, {{2, 1, "0"}}},
      {"tafia__calamine/tests/issue_182.xlsb", 0, corpus::kAnyRange, corpus::kAnyRange, {{3, 1, "FALSE"}}},
      {"tafia__calamine/tests/date_1904.xlsb",
       0,
       corpus::kAnyRange,
       corpus::kAnyRange,
       {{1, 1, "2021-01-01"}, {3, 1, "255:10:10"}}},
  });
}

}  // namespace
}  // namespace oq
