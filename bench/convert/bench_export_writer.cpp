// The export side alone: converts an in-memory worksheet (texts ready, no file
// format) in every mode and prints cells per second, so the writer's share of a
// conversion can be told apart from the reader's.
//
// usage: bench_export_writer [ROWS] [COLUMNS] [OUTDIR]
//        bench_export_writer --workbook PATH [--repeat N] [--rows] [--mode M] [OUTDIR]
// The second form reads a real workbook once and then times the routines
// without a window (as the command line runs them) on its sheets held in
// memory: the export side of a conversion, number formats included, with its
// wall time beside the CPU time of both threads.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/export/export.h"

namespace fs = std::filesystem;

namespace {

// Texts like those of a real sheet: names, ids, amounts, dates, flags; every
// cell one append, as a compact reader would do it.
class SyntheticSheet : public oq::Worksheet {
 public:
  // Ten sample texts, one per column kind; column c (from 1) takes texts_[(c - 1) % 10], so column
  // 11 repeats column 1's text.
  SyntheticSheet(std::int32_t rows, std::int32_t columns) : rows_(rows), columns_(columns) {
    const char* samples[] = {"Customer 417", "ID-0012345", "48213",    "1234.50", "12,345",
                             "-12.34%",      "2021-08-31", "13:45:07", "TRUE",    "96426"};
    for (const char* s : samples) texts_.emplace_back(s);
  }
  // Rows count from 1 and row 1 is the header, so the default of 200001 rows is a header plus
  // 200,000 data rows.
  std::int32_t lastRow() const override { return rows_; }
  std::int32_t lastColumn() const override { return columns_; }
  // Row 1 gives "Header <column>". A cell is left empty where (row * 7 + column * 3) % 17 == 0;
  // for example, row 2, column 1 gives 14 + 3 = 17. Any other cell gets one append of its column's
  // sample.
  void appendText(std::int32_t row, std::int32_t column, std::string& out) const override {
    if (row == 1) {
      out += "Header ";
      out += std::to_string(column);
      return;
    }
    if ((row * 7 + column * 3) % 17 == 0) return;
    out += texts_[static_cast<std::size_t>(column - 1) % texts_.size()];
  }

 private:
  std::int32_t rows_, columns_;
  std::vector<std::string> texts_;
};

// One sheet named "Sheet1". Each loadSheet call builds a fresh SyntheticSheet whatever the index,
// so every mode starts from the same cells.
class SyntheticBook : public oq::Workbook {
 public:
  SyntheticBook(std::int32_t rows, std::int32_t columns) : rows_(rows), columns_(columns) {}
  std::size_t sheetCount() const override { return 1; }
  const std::string& sheetName(std::size_t) const override { return name_; }
  std::unique_ptr<oq::Worksheet> loadSheet(std::size_t) override {
    return std::make_unique<SyntheticSheet>(rows_, columns_);
  }

 private:
  std::int32_t rows_, columns_;
  std::string name_ = "Sheet1";
};

// A workbook's sheets read once, handed out again and again without reading.
class HeldSheet : public oq::Worksheet {
 public:
  // Holds a reference, not a copy: the vector of sheets filled in heldWorkbook must outlive every
  // HeldSheet made from it.
  explicit HeldSheet(const oq::Worksheet& sheet) : sheet_(sheet) {}
  std::int32_t lastRow() const override { return sheet_.lastRow(); }
  std::int32_t lastColumn() const override { return sheet_.lastColumn(); }
  void appendText(std::int32_t row, std::int32_t column, std::string& out) const override {
    sheet_.appendText(row, column, out);
  }
  // The row and column routines are forwarded as well, so the held sheet's own versions of them
  // are the ones timed.
  void appendRowTexts(std::int32_t row, std::int32_t columns, std::string& out, std::vector<std::size_t>& ends,
                      std::vector<std::uint8_t>* plain = nullptr) const override {
    sheet_.appendRowTexts(row, columns, out, ends, plain);
  }
  void appendColumnTexts(std::int32_t column, std::int32_t first, std::int32_t last, std::string& out,
                         std::vector<std::size_t>& ends, std::vector<std::uint8_t>* plain = nullptr) const override {
    sheet_.appendColumnTexts(column, first, last, out, ends, plain);
  }

 private:
  const oq::Worksheet& sheet_;
};

class HeldBook : public oq::Workbook {
 public:
  // Keeps a reference to the caller's vector. Every sheet reports the name "Sheet". loadSheet uses
  // at(), so an index past the end throws std::out_of_range.
  explicit HeldBook(const std::vector<std::unique_ptr<oq::Worksheet>>& sheets) : sheets_(sheets) {}
  std::size_t sheetCount() const override { return sheets_.size(); }
  const std::string& sheetName(std::size_t) const override { return name_; }
  std::unique_ptr<oq::Worksheet> loadSheet(std::size_t index) override {
    return std::make_unique<HeldSheet>(*sheets_.at(index));
  }

 private:
  const std::vector<std::unique_ptr<oq::Worksheet>>& sheets_;
  std::string name_ = "Sheet";
};

// User plus system time of the whole process, every thread counted, in seconds; the difference
// between two calls is the CPU spent between them.
double cpuSeconds() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// Any argument that is not a known option is taken as the output folder, and the last such
// argument wins.
int heldWorkbook(int argc, char** argv) {
  std::string path;
  int repeat = 3;
  bool rows = false;
  std::string only;
  fs::path out = fs::temp_directory_path() / "oq-bench-writer";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--workbook" && i + 1 < argc)
      path = argv[++i];
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--rows")
      rows = true;
    else if (a == "--mode" && i + 1 < argc)
      only = argv[++i];
    else
      out = a;
  }
  // The read time covers opening the workbook and loading every sheet. The loaded sheets are then
  // kept in `sheets` and reused by every run below.
  const auto readStart = std::chrono::steady_clock::now();
  const auto workbook = oq::openWorkbook(path);
  std::vector<std::unique_ptr<oq::Worksheet>> sheets;
  double cells = 0;
  for (std::size_t i = 0; i < workbook->sheetCount(); ++i) {
    sheets.push_back(workbook->loadSheet(i));
    // Counts each sheet's used range as lastRow x lastColumn, empty cells included.
    cells += static_cast<double>(sheets.back()->lastRow()) * sheets.back()->lastColumn();
  }
  const double readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count();
  std::printf("%s: %.0f cells, read in %.3f s\n%-7s %9s %9s %12s\n", path.c_str(), cells, readSeconds, "mode", "wall s",
              "cpu s", "cells/s");
  std::printf("(the best of %d runs each, wall and cpu apart)\n", repeat);
  oq::ExportContext context;
  // The opener ignores the path it is given and wraps the held sheets, so no run pays for reading.
  // No yield is set here.
  context.opener = [&](const std::string&) { return std::make_unique<HeldBook>(sheets); };
  using Routine = void (*)(const std::string&, const std::string&, const oq::ExportContext&);
  std::vector<std::pair<const char*, Routine>> modes = {
      {"book", oq::SaveEachBook}, {"sheet", oq::SaveEachSheet}, {"column", oq::SaveEachCol}};
  // Row mode runs only when --rows is given.
  if (rows) modes.emplace_back("row", oq::SaveEachRow);
  for (const auto& [name, routine] : modes) {
    // With --mode, only the mode with that name runs; a name that matches no mode runs nothing.
    if (!only.empty() && only != name) continue;
    // Wall time and CPU time are minimised separately, so the two best figures may come from
    // different runs.
    double best = 1e9, bestCpu = 1e9;
    for (int i = 0; i < repeat; ++i) {
      // The folder is emptied before every run, so files from an earlier run or mode never remain.
      fs::remove_all(out);
      fs::create_directories(out);
      const double cpu = cpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      routine(path, (out / "held.yml").string(), context);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best = std::min(best, s);
      bestCpu = std::min(bestCpu, cpuSeconds() - cpu);
    }
    std::printf("%-7s %9.3f %9.3f %12.0f\n", name, best, bestCpu, cells / best);
  }
  fs::remove_all(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --workbook is recognised only as the first argument. Otherwise the arguments are positional:
  // ROWS, COLUMNS, OUTDIR. A non-numeric ROWS or COLUMNS becomes 0 through atoi.
  if (argc > 1 && std::string(argv[1]) == "--workbook") return heldWorkbook(argc, argv);
  const std::int32_t rows = argc > 1 ? std::atoi(argv[1]) : 200001;
  const std::int32_t columns = argc > 2 ? std::atoi(argv[2]) : 10;
  const fs::path out = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "oq-bench-writer";
  oq::ExportContext context;
  context.opener = [&](const std::string&) { return std::make_unique<SyntheticBook>(rows, columns); };
  std::uint64_t yields = 0;
  // Counts every call and returns true unless the 64-bit count wraps to zero. The per-mode total
  // shows how often a routine yields.
  context.yield = [&] { return ++yields != 0; };  // a cheap yield, called where the window's would be
  // The header row is included: the default 200001 x 10 gives 2,000,010 cells.
  const double cells = static_cast<double>(rows) * columns;
  using Routine = void (*)(const std::string&, const std::string&, const oq::ExportContext&);
  const std::pair<const char*, Routine> modes[] = {
      {"book", oq::SaveEachBook}, {"sheet", oq::SaveEachSheet}, {"row", oq::SaveEachRow}, {"column", oq::SaveEachCol}};
  std::printf("%d rows x %d columns, in memory\n%-7s %9s %12s %10s\n", rows, columns, "mode", "wall s", "cells/s",
              "yields");
  for (const auto& [name, routine] : modes) {
    fs::remove_all(out);
    fs::create_directories(out);
    // The yield count is reset for each mode, so each printed figure belongs to one mode's run
    // alone.
    yields = 0;
    const auto start = std::chrono::steady_clock::now();
    // Each mode runs once, unlike the held-workbook form, which keeps the best of several runs.
    routine("synthetic", (out / "synthetic.yml").string(), context);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-7s %9.3f %12.0f %10llu\n", name, s, cells / s, static_cast<unsigned long long>(yields));
  }
  fs::remove_all(out);
  return 0;
}
