// Every OpenDocument spreadsheet of the shared corpus: opened or refused with a
// clear error, with sheets, used ranges and cells checked against the reference
// texts.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "corpus_support.h"
#include "engine/ods/ods_reader.h"
#include "engine/workbook.h"

namespace oq {
namespace {

// Files neither reference read, and the error each must give.
const std::map<std::string, std::string> kRefused = {
    {"tafia__calamine/tests/pass_protected.ods", "the workbook is password-protected (encrypted) and cannot be read"},
    // One row of a billion filled cells, repeated a billion times.
    {"tafia__calamine/tests/issue_594_dos.ods", "has a filled cell beyond the 16,384 columns of a worksheet"},
};

// Sheets whose used range differs from both references by design: an empty
// cell formatted otherwise than its column counts, as a cell with formatting
// alone does in the other formats.
const std::map<std::string, corpus::OwnRange> kOwnRange = {
    {"tafia__calamine/tests/richtext_issue.ods", {"empty cells with a number format", {"datatypes", "issue6"}}},
    {"tafia__calamine/tests/issues.ods", {"an empty cell formatted otherwise than its column", {"issue6"}}},
};

TEST(ods_corpus, every_spreadsheet_opens_or_gives_a_clear_error) {
  corpus::checkEveryWorkbook({
      .extensions = {".ods", ".fods"},
      .noun = "spreadsheets",
      .refusals = corpus::Refusals::kListedWithReason,
      .refused = kRefused,
      .ownRange = kOwnRange,
      .agreedTextsEqual = true,
      .minEqualPercent = 98,
      // Scanned in pieces of a few bytes, every table reads the same.
      .again = [](const corpus::fs::path& file) -> corpus::SheetLoader {
        std::shared_ptr<Workbook> pieces = ods::openOds(file.string(), {.chunkSize = 5});
        return [pieces](std::size_t i) { return pieces->loadSheet(i); };
      },
  });
}

}  // namespace
}  // namespace oq
