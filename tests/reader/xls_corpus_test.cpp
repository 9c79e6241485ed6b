// Every .xls workbook of the shared corpus: opened without a crash or refused
// with a clear error, with sheets, used ranges and cells checked against the
// reference texts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "engine/workbook.h"

namespace oq {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kCorpus = OQ_CORPUS_DIR;

// Refused by design although a reference read something out of them.
const std::map<std::string, const char*> kRefused = {
    {"python-excel__xlrd/tests/samples/biff4_no_format_no_window2.xls", "BIFF4, a version not read"},
    {"tafia__calamine/tests/too_small.xls", "a line of plain text named .xls"},
    {"tafia__calamine/tests/issue_385.xls", "encrypted (FILEPASS)"},
    {"tafia__calamine/tests/OOM_alloc3.xls", "its directory chain leads out of the file"},
};

// Sheets whose used range differs from both references by design: the range is
// the last row and column holding a cell record (a value, or formatting alone).
const std::map<std::string, const char*> kOwnRange = {
    {"python-excel__xlrd/tests/samples/corrupted_error.xls", "blank cells with formatting; a larger declared dimension"},
    {"python-excel__xlrd/tests/samples/issue20.xls", "a declared dimension smaller than the cells"},
    {"python-excel__xlrd/tests/samples/picture_in_cell.xls", "a blank cell with formatting"},
    {"tafia__calamine/tests/issue_271.xls", "blank cells with formatting"},
    {"tafia__calamine/tests/merged_range.xls", "a declared dimension larger than the cells"},
    {"tafia__calamine/tests/optional_records.xls", "blank cells with formatting; a larger declared dimension"},
};

std::vector<fs::path> workbooks() {
  std::vector<fs::path> out;
  if (!fs::is_directory(kCorpus / "files")) return out;
  for (const auto& e : fs::recursive_directory_iterator(kCorpus / "files")) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && ext == ".xls")
      out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(xls_corpus, every_workbook_opens_or_gives_a_clear_error) {
  auto files = workbooks();
  if (files.empty()) GTEST_SKIP() << "the corpus is not at " << kCorpus;
  const bool verbose = std::getenv("OQ_CORPUS_VERBOSE") != nullptr;
  int opened = 0, refused = 0, cellsAgreed = 0, cellsMissing = 0, cellsEqual = 0;
  int rangesLikeSjs = 0, rangesLikeLo = 0, rangesTotal = 0;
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

    std::unique_ptr<Workbook> wb;
    try {
      wb = openWorkbook(file.string());
      ASSERT_EQ(wb->sheetCount(), sheets.size());
      for (std::size_t i = 0; i < sheets.size(); ++i) {
        const json& s = sheets[i];
        EXPECT_EQ(wb->sheetName(i), s["name"].get<std::string>());
        auto ws = wb->loadSheet(i);
        ++rangesTotal;
        auto same = [&](const json& last) {
          return last.is_array() && last[0] == ws->lastRow() && last[1] == ws->lastColumn();
        };
        rangesLikeSjs += same(s["sjs_last"]);
        rangesLikeLo += same(s["lo_last"]);
        if (!kOwnRange.count(rel)) {
          EXPECT_TRUE(same(s["sjs_last"]) || same(s["lo_last"]))
              << "[" << s["name"] << "] used range " << ws->lastRow() << "," << ws->lastColumn() << ", references "
              << s["lo_last"] << " and " << s["sjs_last"];
        }
        if (verbose && !same(s["sjs_last"]) && !same(s["lo_last"]))
          std::cout << rel << " [" << s["name"] << "] used range " << ws->lastRow() << "," << ws->lastColumn()
                    << " lo " << s["lo_last"] << " sjs " << s["sjs_last"] << "\n";
        for (const json& c : s["cells"]) {
          int r = c[0], col = c[1];
          std::string lo = c[2].is_string() ? c[2].get<std::string>() : "";
          std::string sjs = c[3].is_string() ? c[3].get<std::string>() : "";
          std::string ours = ws->text(r, col);
          // A cell both references show is a cell we must hold, whatever its format.
          if (verbose && lo != sjs && ours != lo && ours != sjs)
            std::cout << rel << " [" << s["name"] << "] " << r << "," << col << " ours \"" << ours << "\" lo \"" << lo
                      << "\" sjs \"" << sjs << "\"\n";
          if (!lo.empty() && lo == sjs) {
            ++cellsAgreed;
            cellsEqual += ours == lo;
            EXPECT_TRUE(r <= ws->lastRow() && col <= ws->lastColumn())
                << "cell " << r << "," << col << " lies outside the used range";
            if (ours.empty()) {
              ++cellsMissing;
              ADD_FAILURE() << "cell " << r << "," << col << " of [" << s["name"] << "] is empty; the references show \""
                            << lo << "\"";
            } else if (verbose && ours != lo) {
              std::cout << rel << " [" << s["name"] << "] " << r << "," << col << " ours \"" << ours << "\" refs \"" << lo
                        << "\"\n";
            }
          }
        }
      }
      ++opened;
    } catch (const WorkbookError& e) {
      ++refused;
      std::string what = e.what();
      EXPECT_EQ(what.rfind(file.string() + ": ", 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
      EXPECT_TRUE(!readable || kRefused.count(rel)) << "a workbook the references read was refused: " << what;
      if (verbose) std::cout << "refused: " << what << "\n";
    }
  }
  std::cout << opened << " workbooks opened, " << refused << " refused; " << cellsEqual << " of " << cellsAgreed
            << " agreed texts equal, " << cellsMissing << " missing; used range like sjs " << rangesLikeSjs
            << ", like lo " << rangesLikeLo << " of " << rangesTotal << "\n";
}

// Texts where the references part by design (.xls booleans shown as 0/1 by one
// of them, built-in format 14 as m/d/yy by the other), and sheets that only the
// sheet kinds settle.
TEST(xls_corpus, known_texts_and_ranges) {
  if (!fs::is_directory(kCorpus / "files")) GTEST_SKIP() << "the corpus is not at " << kCorpus;
  struct Case {
    std::string file;
    std::size_t sheet;
    int lastRow, lastColumn;
    std::vector<std::tuple<int, int, std::string>> cells;
  };
  const std::vector<Case> cases = {
      {"tafia__calamine/tests/issues.xls", 0, 6, 1, {{4, 1, "FALSE"}, {6, 1, "10/20/2016"}, {3, 1, "ab"}}},
      {"tafia__calamine/tests/biff5_write.xls", 0, 4, 4, {{2, 1, "TRUE"}, {2, 2, "FALSE"}, {2, 4, "sheetjs"}}},
      {"tafia__calamine/tests/date_1904.xls", 0, 3, 2, {{1, 1, "2021-01-01"}, {3, 1, "255:10:10"}}},
      {"tafia__calamine/tests/sst_continue.xls", 0, 136, 1,
       {{135, 1, "This is a long string with a serial num"}, {136, 1, "New CONTINUE block"}}},
      {"python-excel__xlrd/tests/samples/Formate.xls", 1, 5, 5, {}},  // "ÖÄÜ": formatted cells out to E5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto wb = openWorkbook((kCorpus / "files" / c.file).string());
    auto ws = wb->loadSheet(c.sheet);
    EXPECT_EQ(ws->lastRow(), c.lastRow);
    EXPECT_EQ(ws->lastColumn(), c.lastColumn);
    for (const auto& [r, col, text] : c.cells) EXPECT_EQ(ws->text(r, col), text) << r << "," << col;
  }
  // Four sheets listed, one of them a chart: three worksheets, the hidden ones kept.
  auto wb = openWorkbook((kCorpus / "files/tafia__calamine/tests/any_sheets.xls").string());
  ASSERT_EQ(wb->sheetCount(), 3u);
  EXPECT_EQ(wb->sheetName(1), "Hidden");
  EXPECT_EQ(wb->sheetName(2), "VeryHidden");
}

}  // namespace
}  // namespace oq
