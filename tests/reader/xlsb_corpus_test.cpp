// Every binary workbook of the shared corpus: opened without a crash, with
// sheets, used ranges and cells checked against the reference texts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "engine/workbook.h"
#include "engine/xlsb/xlsb_reader.h"

namespace oq {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kCorpus = OQ_CORPUS_DIR;

// Workbooks that must be refused, and the reason given.
const std::map<std::string, std::string> kRefused = {
    {"tafia__calamine/tests/pass_protected.xlsb", "password-protected"},
};

std::vector<fs::path> workbooks() {
  std::vector<fs::path> out;
  if (!fs::is_directory(kCorpus / "files")) return out;
  for (const auto& e : fs::recursive_directory_iterator(kCorpus / "files")) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && ext == ".xlsb") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(xlsb_corpus, every_workbook_opens_or_gives_a_clear_error) {
  auto files = workbooks();
  if (files.empty()) GTEST_SKIP() << "the corpus is not at " << kCorpus;
  const bool verbose = std::getenv("OQ_CORPUS_VERBOSE") != nullptr;
  int opened = 0, refused = 0, cellsAgreed = 0, cellsEqual = 0, rangesLikeEither = 0, rangesTotal = 0;
  for (const fs::path& file : files) {
    std::string rel = fs::relative(file, kCorpus / "files").string();
    SCOPED_TRACE(rel);
    std::ifstream in(kCorpus / "expected" / (rel + ".json"));
    ASSERT_TRUE(in) << "no reference for " << rel;
    json ref = json::parse(in);

    std::vector<json> sheets;
    for (const json& s : ref["sheets"])
      if (s["kind"] == "sheet") sheets.push_back(s);

    try {
      auto wb = openWorkbook(file.string());
      EXPECT_FALSE(kRefused.count(rel)) << "opened a workbook that must be refused";
      ASSERT_EQ(wb->sheetCount(), sheets.size());
      for (std::size_t i = 0; i < sheets.size(); ++i) {
        const json& s = sheets[i];
        EXPECT_EQ(wb->sheetName(i), s["name"].get<std::string>());
        auto ws = wb->loadSheet(i);
        // Streamed in small pieces, every part reads the same.
        auto streamed = xlsb::openXlsb(file.string(), {.streamAbove = 0, .chunkSize = 7})->loadSheet(i);
        EXPECT_EQ(streamed->lastRow(), ws->lastRow());
        EXPECT_EQ(streamed->lastColumn(), ws->lastColumn());
        ++rangesTotal;
        auto same = [&](const json& last) {
          return last.is_array() && last[0] == ws->lastRow() && last[1] == ws->lastColumn();
        };
        const bool rangeOk = same(s["sjs_last"]) || same(s["lo_last"]);
        rangesLikeEither += rangeOk;
        EXPECT_TRUE(rangeOk) << "[" << s["name"] << "] used range " << ws->lastRow() << "," << ws->lastColumn()
                             << ", references " << s["lo_last"] << " and " << s["sjs_last"];
        for (const json& c : s["cells"]) {
          int r = c[0], col = c[1];
          std::string ours = ws->text(r, col);
          EXPECT_EQ(streamed->text(r, col), ours);
          std::string lo = c[2].is_string() ? c[2].get<std::string>() : "";
          std::string sjs = c[3].is_string() ? c[3].get<std::string>() : "";
          if (lo.empty() || lo != sjs) continue;
          ++cellsAgreed;
          cellsEqual += ours == lo;
          if (ours != lo)
            ADD_FAILURE() << "[" << s["name"] << "] " << r << "," << col << " ours \"" << ours << "\", the references \""
                          << lo << "\"";
          else if (verbose)
            std::cout << rel << " [" << s["name"] << "] " << r << "," << col << " \"" << ours << "\"\n";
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
    }
  }
  std::cout << opened << " workbooks opened, " << refused << " refused; " << cellsEqual << " of " << cellsAgreed
            << " agreed texts equal; used range like a reference in " << rangesLikeEither << " of " << rangesTotal
            << " sheets\n";
  EXPECT_GE(cellsEqual, cellsAgreed * 98 / 100);
}

// Texts on which the references differ, settled by the format rules: booleans
// show as TRUE/FALSE, built-in format 14 as m/d/yyyy, and formulas their saved
// results (one reference recalculates them).
TEST(xlsb_corpus, disputed_texts_follow_the_format_rules) {
  if (!fs::is_directory(kCorpus / "files")) GTEST_SKIP() << "the corpus is not at " << kCorpus;
  struct Case {
    std::string file;
    std::size_t sheet;
    std::vector<std::tuple<int, int, std::string>> cells;
  };
  const std::vector<Case> cases = {
      {"tafia__calamine/tests/issues.xlsb", 0, {{4, 1, "FALSE"}, {6, 1, "10/20/2016"}}},
      {"tafia__calamine/tests/issues.xlsb", 2, {{2, 1, "0"}}},
      {"tafia__calamine/tests/issue_182.xlsb", 0, {{3, 1, "FALSE"}}},
      {"tafia__calamine/tests/date_1904.xlsb", 0, {{1, 1, "2021-01-01"}, {3, 1, "255:10:10"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto ws = openWorkbook((kCorpus / "files" / c.file).string())->loadSheet(c.sheet);
    for (const auto& [r, col, text] : c.cells) EXPECT_EQ(ws->text(r, col), text) << r << "," << col;
  }
}

}  // namespace
}  // namespace oq
