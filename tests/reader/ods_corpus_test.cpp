// Every OpenDocument spreadsheet of the shared corpus: opened or refused with a
// clear error, with sheets, used ranges and cells checked against the reference
// texts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "engine/ods/ods_reader.h"
#include "engine/workbook.h"

namespace oq {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kCorpus = OQ_CORPUS_DIR;

// Files neither reference read, and the error each must give.
const std::map<std::string, const char*> kRefused = {
    {"tafia__calamine/tests/pass_protected.ods", "the workbook is password-protected (encrypted) and cannot be read"},
    // One row of a billion filled cells, repeated a billion times.
    {"tafia__calamine/tests/issue_594_dos.ods", "has a filled cell beyond the 16,384 columns of a worksheet"},
};

// Sheets whose used range differs from both references by design: an empty
// cell formatted otherwise than its column counts, as a cell with formatting
// alone does in the other formats.
const std::map<std::string, std::set<std::string>> kOwnRange = {
    {"tafia__calamine/tests/richtext_issue.ods", {"datatypes", "issue6"}},  // empty cells with a number format
    {"tafia__calamine/tests/issues.ods", {"issue6"}},
};

std::vector<fs::path> spreadsheets() {
  std::vector<fs::path> out;
  if (!fs::is_directory(kCorpus / "files")) return out;
  for (const auto& e : fs::recursive_directory_iterator(kCorpus / "files")) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && (ext == ".ods" || ext == ".fods")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ods_corpus, every_spreadsheet_opens_or_gives_a_clear_error) {
  auto files = spreadsheets();
  if (files.empty()) GTEST_SKIP() << "the corpus is not at " << kCorpus;
  const bool verbose = std::getenv("OQ_CORPUS_VERBOSE") != nullptr;
  int opened = 0, refused = 0, cellsAgreed = 0, cellsEqual = 0, rangesLikeSjs = 0, rangesLikeLo = 0, rangesTotal = 0;
  for (const fs::path& file : files) {
    std::string rel = fs::relative(file, kCorpus / "files").string();
    SCOPED_TRACE(rel);
    std::ifstream in(kCorpus / "expected" / (rel + ".json"));
    ASSERT_TRUE(in) << "no reference for " << rel;
    json ref = json::parse(in);
    const bool readable = ref["lo_status"] == "ok" || ref["sjs_status"] == "ok";

    std::vector<json> sheets;
    for (const json& s : ref["sheets"])
      if (s["kind"] == "sheet") sheets.push_back(s);

    try {
      auto wb = openWorkbook(file.string());
      if (!readable) {
        for (std::size_t i = 0; i < wb->sheetCount(); ++i) wb->loadSheet(i);
        ADD_FAILURE() << "opened a file neither reference read";
        continue;
      }
      ASSERT_EQ(wb->sheetCount(), sheets.size());
      // Scanned in pieces of a few bytes, every table reads the same.
      auto pieces = ods::openOds(file.string(), {.chunkSize = 5});
      for (std::size_t i = 0; i < sheets.size(); ++i) {
        const json& s = sheets[i];
        EXPECT_EQ(wb->sheetName(i), s["name"].get<std::string>());
        auto ws = wb->loadSheet(i);
        auto again = pieces->loadSheet(i);
        EXPECT_EQ(again->lastRow(), ws->lastRow());
        EXPECT_EQ(again->lastColumn(), ws->lastColumn());
        ++rangesTotal;
        auto same = [&](const json& last) {
          return last.is_array() && last[0] == ws->lastRow() && last[1] == ws->lastColumn();
        };
        rangesLikeSjs += same(s["sjs_last"]);
        rangesLikeLo += same(s["lo_last"]);
        auto own = kOwnRange.find(rel);
        if (own == kOwnRange.end() || !own->second.count(s["name"].get<std::string>())) {
          EXPECT_TRUE(same(s["sjs_last"]) || same(s["lo_last"]))
              << "[" << s["name"] << "] used range " << ws->lastRow() << "," << ws->lastColumn() << ", references "
              << s["lo_last"] << " and " << s["sjs_last"];
        }
        for (const json& c : s["cells"]) {
          int r = c[0], col = c[1];
          std::string lo = c[2].is_string() ? c[2].get<std::string>() : "";
          std::string sjs = c[3].is_string() ? c[3].get<std::string>() : "";
          std::string ours = ws->text(r, col);
          EXPECT_EQ(again->text(r, col), ours);
          if (lo.empty() || lo != sjs) {
            if (verbose) std::cout << rel << " [" << s["name"] << "] " << r << "," << col << " disputed: ours \"" << ours
                                   << "\" lo \"" << lo << "\" sjs \"" << sjs << "\"\n";
            continue;
          }
          ++cellsAgreed;
          cellsEqual += ours == lo;
          EXPECT_EQ(ours, lo) << "cell " << r << "," << col << " of [" << s["name"] << "]";
        }
      }
      ++opened;
    } catch (const WorkbookError& e) {
      ++refused;
      std::string what = e.what();
      EXPECT_EQ(what.rfind(file.string() + ": ", 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
      auto expected = kRefused.find(rel);
      if (expected == kRefused.end()) ADD_FAILURE() << "refused: " << what;
      else EXPECT_NE(what.find(expected->second), std::string::npos) << what;
      if (verbose) std::cout << "refused: " << what << "\n";
    }
  }
  std::cout << opened << " spreadsheets opened, " << refused << " refused; " << cellsEqual << " of " << cellsAgreed
            << " agreed texts equal; used range like sjs " << rangesLikeSjs << ", like lo " << rangesLikeLo << " of "
            << rangesTotal << "\n";
  EXPECT_GE(cellsEqual * 100, cellsAgreed * 98);
}

}  // namespace
}  // namespace oq
