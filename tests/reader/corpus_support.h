#pragma once
// What the corpus tests of every format share: the workbooks of the shared
// corpus with the format's extensions, their reference texts, and one pass that
// opens each workbook (or sees it refused with a clear error) and compares its
// sheets, used ranges and texts with the references. Each test names only its
// format's specifics: its extensions and its differences by design, with their
// reasons. Tests skip, saying so, where the corpus is absent.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/workbook.h"

namespace oq::corpus {

namespace fs = std::filesystem;

// The corpus folder (OQ_CORPUS_DIR): files/ holds the workbooks, expected/ a
// reference for each.
fs::path root();
bool present();

// How a refusal is judged.
enum class Refusals {
  // Right for a listed file (the listed reason is a note for the reader of the
  // test) and for a file neither reference read.
  kListedOrUnread,
  // Right for a listed file only, and its error must hold the listed words;
  // opening a listed file, or one neither reference read, is a failure.
  kListedWithReason,
};

// The sheets of a file read a second way (in small pieces), by index.
using SheetLoader = std::function<std::unique_ptr<Worksheet>(std::size_t)>;

// Why a file's used range differs from both references by design, and on
// which of its sheets (none named: every sheet).
struct OwnRange {
  std::string why;
  std::set<std::string> sheets = {};
};

struct Expectations {
  std::vector<std::string> extensions = {};  // lower case, with the dot
  const char* noun = "workbooks";            // for the report
  Refusals refusals = Refusals::kListedOrUnread;
  // Files refused by design: corpus path -> reason (see Refusals).
  std::map<std::string, std::string> refused = {};
  // Sheets whose used range differs from both references by design.
  std::map<std::string, OwnRange> ownRange = {};  // by corpus path
  // A text both references show must be ours too (true), or only be held, not
  // empty (false: the number formats may word it otherwise).
  bool agreedTextsEqual = false;
  // At least this share of the agreed texts must be equal.
  int minEqualPercent = 0;
  // A second reading of the file whose sheets must read the same; none when empty.
  std::function<SheetLoader(const fs::path&)> again = nullptr;
};

// Opens every corpus workbook of the format, checks it against its reference
// and prints the figures on one line.
void checkEveryWorkbook(const Expectations& expected);

// Skips the test, saying so, where the corpus is absent.
#define OQ_SKIP_WITHOUT_CORPUS() \
  if (!::oq::corpus::present()) GTEST_SKIP() << "the corpus is not at " << ::oq::corpus::root()

// Texts and used ranges a test knows for certain sheets (the caller skips
// without the corpus).
inline constexpr int kAnyRange = -1;
struct KnownSheet {
  std::string file;  // corpus path
  std::size_t sheet;
  int lastRow, lastColumn;  // kAnyRange: not checked
  std::vector<std::tuple<int, int, std::string>> cells;
};
void checkKnownSheets(const std::vector<KnownSheet>& sheets);

}  // namespace oq::corpus
