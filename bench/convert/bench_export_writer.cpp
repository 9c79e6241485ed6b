// The export side alone: converts an in-memory worksheet (texts ready, no file
// format) in every mode and prints cells per second, so the writer's share of a
// conversion can be told apart from the reader's.
//
// usage: bench_export_writer [ROWS] [COLUMNS] [OUTDIR]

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
  SyntheticSheet(std::int32_t rows, std::int32_t columns) : rows_(rows), columns_(columns) {
    const char* samples[] = {"Customer 417", "ID-0012345", "48213", "1234.50", "12,345",
                             "-12.34%",      "2021-08-31", "13:45:07", "TRUE", "96426"};
    for (const char* s : samples) texts_.emplace_back(s);
  }
  std::int32_t lastRow() const override { return rows_; }
  std::int32_t lastColumn() const override { return columns_; }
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

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t rows = argc > 1 ? std::atoi(argv[1]) : 200001;
  const std::int32_t columns = argc > 2 ? std::atoi(argv[2]) : 10;
  const fs::path out = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "oq-bench-writer";
  oq::ExportContext context;
  context.opener = [&](const std::string&) { return std::make_unique<SyntheticBook>(rows, columns); };
  std::uint64_t yields = 0;
  context.yield = [&] { return ++yields != 0; };  // a cheap yield, called where the window's would be
  const double cells = static_cast<double>(rows) * columns;
  using Routine = void (*)(const std::string&, const std::string&, const oq::ExportContext&);
  const std::pair<const char*, Routine> modes[] = {{"book", oq::SaveEachBook},
                                                   {"sheet", oq::SaveEachSheet},
                                                   {"row", oq::SaveEachRow},
                                                   {"column", oq::SaveEachCol}};
  std::printf("%d rows x %d columns, in memory\n%-7s %9s %12s %10s\n", rows, columns, "mode", "wall s",
              "cells/s", "yields");
  for (const auto& [name, routine] : modes) {
    fs::remove_all(out);
    fs::create_directories(out);
    yields = 0;
    const auto start = std::chrono::steady_clock::now();
    routine("synthetic", (out / "synthetic.yml").string(), context);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-7s %9.3f %12.0f %10llu\n", name, s, cells / s, static_cast<unsigned long long>(yields));
  }
  fs::remove_all(out);
  return 0;
}
