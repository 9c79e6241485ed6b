/*
 * Runs the shared corpus check. workbooks() lists the corpus files with the wanted extensions, and
 * checkEveryWorkbook() passes each to a single Run. Run::file opens the file, judges any refusal
 * against the Expectations, and hands each sheet with its reference JSON to Run::sheet. Figures
 * pile up in one Tally across all files, and report() prints them and applies the minimum equal
 * share once, at the end. checkKnownSheets() skips the references and compares only the ranges and
 * cells a test names.
 */
#include "corpus_support.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

namespace oq::corpus {

using nlohmann::json;

fs::path root() { return OQ_CORPUS_DIR; }

bool present() { return fs::is_directory(root() / "files"); }

namespace {

// Each extension is lowered before the lookup, so "Book.XLSX" matches ".xlsx". The list is empty
// where the corpus is absent, which checkEveryWorkbook turns into a skip. Sorting makes the run
// order, and so the verbose output, the same on every file system.
std::vector<fs::path> workbooks(const std::vector<std::string>& extensions) {
  std::vector<fs::path> out;
  if (!present()) return out;
  for (const auto& e : fs::recursive_directory_iterator(root() / "files")) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
      out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The range counters grow once per sheet; the cell counters grow only for cells both references
// show with the same non-empty text.
struct Tally {
  int opened = 0, refused = 0, cellsAgreed = 0, cellsEqual = 0, cellsMissing = 0;
  int rangesLikeSjs = 0, rangesLikeLo = 0, rangesLikeEither = 0, rangesTotal = 0;
};

class Run {
 public:
  explicit Run(const Expectations& expected) : x_(expected), verbose_(std::getenv("OQ_CORPUS_VERBOSE") != nullptr) {}

  void file(const fs::path& file);
  void report() const {
    std::cout << t_.opened << " " << x_.noun << " opened, " << t_.refused << " refused; " << t_.cellsEqual << " of "
              << t_.cellsAgreed << " agreed texts equal, " << t_.cellsMissing << " missing; used range like sjs "
              << t_.rangesLikeSjs << ", like lo " << t_.rangesLikeLo << ", like either " << t_.rangesLikeEither
              << " of " << t_.rangesTotal << "\n";
    if (x_.minEqualPercent) {
      // The share is checked in integers, without division: 95 equal of 100 agreed against a
      // minimum of 90 gives 9500 >= 9000 and passes. A minimum of 0 skips the check.
      EXPECT_GE(t_.cellsEqual * 100, t_.cellsAgreed * x_.minEqualPercent);
    }
  }

 private:
  void sheet(const std::string& rel, const json& s, const Worksheet& ws, const Worksheet* again);

  const Expectations& x_;
  const bool verbose_;
  Tally t_;
};

void Run::file(const fs::path& file) {
  const std::string rel = fs::relative(file, root() / "files").string();
  SCOPED_TRACE(rel);
  std::ifstream in(root() / "expected" / (rel + ".json"));
  ASSERT_TRUE(in) << "no reference for " << rel;
  const json ref = json::parse(in);
  // The file counts as readable when at least one reference reported "ok"; refusals of unreadable
  // files are judged by this.
  const bool readable = ref["lo_status"] == "ok" || ref["sjs_status"] == "ok";

  std::vector<json> sheets;
  for (const json& s : ref["sheets"])
    if (s["kind"] == "sheet") sheets.push_back(s);

  const auto listed = x_.refused.find(rel);
  const bool strict = x_.refusals == Refusals::kListedWithReason;
  try {
    auto wb = openWorkbook(file.string());
    // In strict mode, opening a listed or unread file is a failure. Loading every sheet first lets
    // a WorkbookError from a single sheet reach the catch below and count as the refusal instead.
    if (strict && (listed != x_.refused.end() || !readable)) {
      // Every sheet is read, so that a sheet's own failure counts as the refusal.
      for (std::size_t i = 0; i < wb->sheetCount(); ++i) wb->loadSheet(i);
      ADD_FAILURE() << (listed != x_.refused.end() ? "opened a workbook that must be refused"
                                                   : "opened a file neither reference read");
      return;
    }
    // An ASSERT leaves file() on a mismatch, so no sheet of this file is compared and it is not
    // counted as opened.
    ASSERT_EQ(wb->sheetCount(), sheets.size());
    // Without a second reading the loader stays null, and every sheet gets a null `again`.
    const SheetLoader again = x_.again ? x_.again(file) : nullptr;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      EXPECT_EQ(wb->sheetName(i), sheets[i]["name"].get<std::string>());
      auto ws = wb->loadSheet(i);
      auto second = again ? again(i) : nullptr;
      sheet(rel, sheets[i], *ws, second.get());
    }
    ++t_.opened;
  } catch (const WorkbookError& e) {
    ++t_.refused;
    const std::string what = e.what();
    // rfind at position 0 returns 0 only when the message starts with the file's path followed by
    // ": ".
    EXPECT_EQ(what.rfind(file.string() + ": ", 0), 0u) << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    if (!strict) {
      EXPECT_TRUE(!readable || listed != x_.refused.end()) << "a workbook the references read was refused: " << what;
    } else if (listed == x_.refused.end()) {
      ADD_FAILURE() << "refused: " << what;
    } else {
      // A strict refusal of a listed file must carry the listed reason somewhere in its message.
      EXPECT_NE(what.find(listed->second), std::string::npos) << what;
    }
    if (verbose_) std::cout << "refused: " << what << "\n";
  }
}

void Run::sheet(const std::string& rel, const json& s, const Worksheet& ws, const Worksheet* again) {
  const std::string name = s["name"].get<std::string>();
  // A reference range is an array [lastRow, lastColumn]; a non-array entry never matches.
  auto same = [&](const json& last) {
    return last.is_array() && last[0] == ws.lastRow() && last[1] == ws.lastColumn();
  };
  const bool likeSjs = same(s["sjs_last"]), likeLo = same(s["lo_last"]);
  ++t_.rangesTotal;
  t_.rangesLikeSjs += likeSjs;
  t_.rangesLikeLo += likeLo;
  t_.rangesLikeEither += likeSjs || likeLo;
  const auto own = x_.ownRange.find(rel);
  // An OwnRange with no sheets named covers every sheet of the file.
  const bool ownByDesign = own != x_.ownRange.end() && (own->second.sheets.empty() || own->second.sheets.count(name));
  if (!ownByDesign) {
    EXPECT_TRUE(likeSjs || likeLo) << "[" << name << "] used range " << ws.lastRow() << "," << ws.lastColumn()
                                   << ", references " << s["lo_last"] << " and " << s["sjs_last"];
  }
  if (verbose_ && !likeSjs && !likeLo)
    std::cout << rel << " [" << name << "] used range " << ws.lastRow() << "," << ws.lastColumn() << " lo "
              << s["lo_last"] << " sjs " << s["sjs_last"] << "\n";
  if (again) {
    EXPECT_EQ(again->lastRow(), ws.lastRow());
    EXPECT_EQ(again->lastColumn(), ws.lastColumn());
  }

  for (const json& c : s["cells"]) {
    const int r = c[0], col = c[1];
    // A non-string reference entry reads as empty text, which the test below treats as no
    // agreement.
    const std::string lo = c[2].is_string() ? c[2].get<std::string>() : "";
    const std::string sjs = c[3].is_string() ? c[3].get<std::string>() : "";
    const std::string ours = ws.text(r, col);
    if (again) {
      EXPECT_EQ(again->text(r, col), ours) << "cell " << r << "," << col << " read the second way";
    }
    // Cells whose references disagree, or show nothing, are neither counted nor failed; in verbose
    // mode they are printed only when ours matches neither reference.
    if (lo.empty() || lo != sjs) {
      if (verbose_ && ours != lo && ours != sjs)
        std::cout << rel << " [" << name << "] " << r << "," << col << " disputed: ours \"" << ours << "\" lo \"" << lo
                  << "\" sjs \"" << sjs << "\"\n";
      continue;
    }
    // A cell both references show is a cell we must hold, whatever its format.
    ++t_.cellsAgreed;
    t_.cellsEqual += ours == lo;
    t_.cellsMissing += ours.empty();
    EXPECT_TRUE(r <= ws.lastRow() && col <= ws.lastColumn())
        << "cell " << r << "," << col << " lies outside the used range";
    // With agreedTextsEqual the text must match exactly; otherwise it only has to be non-empty,
    // since number formats may word it differently.
    if (x_.agreedTextsEqual ? ours != lo : ours.empty())
      ADD_FAILURE() << "cell " << r << "," << col << " of [" << name << "] shows \"" << ours
                    << "\"; the references show \"" << lo << "\"";
    else if (verbose_ && ours != lo)
      std::cout << rel << " [" << name << "] " << r << "," << col << " ours \"" << ours << "\" refs \"" << lo << "\"\n";
  }
}

}  // namespace

void checkEveryWorkbook(const Expectations& expected) {
  const auto files = workbooks(expected.extensions);
  // GTEST_SKIP returns from this function, so no Run is made and nothing is reported.
  if (files.empty()) GTEST_SKIP() << "the corpus is not at " << root();
  Run run(expected);
  for (const fs::path& file : files) run.file(file);
  run.report();
}

void checkKnownSheets(const std::vector<KnownSheet>& sheets) {
  for (const KnownSheet& c : sheets) {
    SCOPED_TRACE(c.file);
    auto wb = openWorkbook((root() / "files" / c.file).string());
    auto ws = wb->loadSheet(c.sheet);
    // Each bound is checked on its own; kAnyRange leaves that one unchecked.
    if (c.lastRow != kAnyRange) {
      EXPECT_EQ(ws->lastRow(), c.lastRow);
    }
    if (c.lastColumn != kAnyRange) {
      EXPECT_EQ(ws->lastColumn(), c.lastColumn);
    }
    for (const auto& [r, col, text] : c.cells) EXPECT_EQ(ws->text(r, col), text) << r << "," << col;
  }
}

}  // namespace oq::corpus
