// Every Office Open XML workbook of the shared corpus: opened without a crash,
// with sheets, used ranges and cells checked against the reference texts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "engine/workbook.h"
#include "engine/xlsx/xlsx_reader.h"

namespace oq {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kCorpus = OQ_CORPUS_DIR;

// Damaged beyond reading: an error is the right answer even though a reference
// got something out of them.
const std::set<std::string> kDamaged = {
    "tafia__calamine/tests/issue252.xlsx",  // a relationship part with a bad CRC
    "qax-os__excelize/test/BadWorkbook.xlsx",  // lists no sheets at all
};

// Sheets whose used range differs from both references by design: the range is
// the last row and column holding a cell record (a value, or formatting alone).
const std::map<std::string, const char*> kOwnRange = {
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/comment01.xlsx", "comments hold no cell record"},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/comment02.xlsx", "comments hold no cell record"},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/comment03.xlsx", "comments hold no cell record"},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/escapes02.xlsx", "a comment and an empty row"},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/format16.xlsx", "a cell with formatting alone"},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/format17.xlsx", "a cell with formatting alone"},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/format25.xlsx", "a cell with formatting alone"},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/theme_color01.xlsx", "cells with formatting alone"},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/table04.xlsx", "a table wider than its cells"},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/table05.xlsx", "a table wider than its cells"},
    {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/table06.xlsx", "a table wider than its cells"},
    {"tafia__calamine/tests/merged_range.xlsx", "an empty row with a height of its own"},
};

std::vector<fs::path> workbooks() {
  std::vector<fs::path> out;
  if (!fs::is_directory(kCorpus / "files")) return out;
  for (const auto& e : fs::recursive_directory_iterator(kCorpus / "files")) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && (ext == ".xlsx" || ext == ".xlsm" || ext == ".xltx" || ext == ".xltm"))
      out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(xlsx_corpus, every_workbook_opens_or_gives_a_clear_error) {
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
        // Streamed in small pieces, every part reads the same.
        auto streamed = xlsx::openXlsx(file.string(), {.streamAbove = 0, .chunkSize = 4096})->loadSheet(i);
        EXPECT_EQ(streamed->lastRow(), ws->lastRow());
        EXPECT_EQ(streamed->lastColumn(), ws->lastColumn());
        for (const json& c : s["cells"]) EXPECT_EQ(streamed->text(c[0], c[1]), ws->text(c[0], c[1]));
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
      EXPECT_TRUE(!readable || kDamaged.count(rel)) << "a workbook the references read was refused: " << what;
      if (verbose) std::cout << "refused: " << what << "\n";
    }
  }
  std::cout << opened << " workbooks opened, " << refused << " refused; " << cellsEqual << " of " << cellsAgreed
            << " agreed texts equal, " << cellsMissing << " missing; used range like sjs " << rangesLikeSjs
            << ", like lo " << rangesLikeLo << " of " << rangesTotal << "\n";
}

// A few texts that depend on no number format, and used ranges that both
// references or the file's own records settle.
TEST(xlsx_corpus, known_texts_and_ranges) {
  if (!fs::is_directory(kCorpus / "files")) GTEST_SKIP() << "the corpus is not at " << kCorpus;
  struct Case {
    std::string file;
    std::size_t sheet;
    int lastRow, lastColumn;
    std::vector<std::tuple<int, int, std::string>> cells;
  };
  const std::vector<Case> cases = {
      // Rows padded out to XFD1048576 with records that hold nothing (default style, no value).
      {"tafia__calamine/tests/issue_174.xlsx", 0, 2, 11,
       {{1, 1, "Your Ref #"}, {1, 5, "City "}, {2, 11, "My Company?"}, {3, 1, ""}}},
      {"qax-os__excelize/test/MergeCell.xlsx", 0, 12, 4, {{1, 1, "A1"}, {1, 2, ""}, {2, 2, "B2"}, {3, 1, ""}}},
      {"tafia__calamine/tests/any_sheets.xlsx", 0, 5, 2,
       {{1, 1, "1"}, {3, 2, "6"}, {5, 1, "This workbook contains 4 sheets: Visible, Hidden, VeryHidden and Chart"}}},
      {"jmcnamara__XlsxWriter/xlsxwriter/test/comparison/xlsx_files/format16.xlsx", 0, 1, 1, {{1, 1, ""}}},  // formatting alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto wb = openWorkbook((kCorpus / "files" / c.file).string());
    auto ws = wb->loadSheet(c.sheet);
    EXPECT_EQ(ws->lastRow(), c.lastRow);
    EXPECT_EQ(ws->lastColumn(), c.lastColumn);
    for (const auto& [r, col, text] : c.cells) EXPECT_EQ(ws->text(r, col), text) << r << "," << col;
  }
}

}  // namespace
}  // namespace oq
