#pragma once
// An in-memory workbook behind the reader interface, so the export routines can
// be tested on exact grids without any file format in the way.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/workbook.h"

namespace oq::test {

struct FakeSheet {
  std::string name = "Sheet";
  std::map<std::pair<std::int32_t, std::int32_t>, std::string> cells;
  std::int32_t lastRow = 0;
  std::int32_t lastColumn = 0;
  bool broken = false;                    // loadSheet throws
  std::chrono::milliseconds loadTime{0};  // loadSheet takes this long
  // When set, loadSheet also waits until this holds (30 s at most), so that a
  // test can ask for what happens during a read without betting on the clock.
  std::function<bool()> loadedWhen;
  std::int32_t failingRow = 0;  // reading a cell of this row throws, as a reader fault would

  // Sets a cell and widens the used range to cover it.
  FakeSheet& at(std::int32_t row, std::int32_t column, std::string text) {
    cells[{row, column}] = std::move(text);
    lastRow = std::max(lastRow, row);
    lastColumn = std::max(lastColumn, column);
    return *this;
  }

  // Rows from row 1, columns from 1; "" leaves a cell empty but inside the range.
  static FakeSheet grid(std::vector<std::vector<std::string>> rows, std::string name = "Sheet") {
    FakeSheet s;
    s.name = std::move(name);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const auto row = static_cast<std::int32_t>(r + 1), col = static_cast<std::int32_t>(c + 1);
        s.lastRow = std::max(s.lastRow, row);
        s.lastColumn = std::max(s.lastColumn, col);
        if (!rows[r][c].empty()) s.cells[{row, col}] = rows[r][c];
      }
    }
    return s;
  }
};

class FakeWorksheet : public Worksheet {
 public:
  explicit FakeWorksheet(const FakeSheet& s) : sheet_(s) {}
  std::int32_t lastRow() const override { return sheet_.lastRow; }
  std::int32_t lastColumn() const override { return sheet_.lastColumn; }
  void appendText(std::int32_t row, std::int32_t column, std::string& out) const override {
    if (row == sheet_.failingRow) throw std::runtime_error("fake.xlsx: a cell cannot be read");
    const auto it = sheet_.cells.find({row, column});
    if (it != sheet_.cells.end()) out += it->second;
  }

 private:
  const FakeSheet& sheet_;
};

class FakeWorkbook : public Workbook {
 public:
  explicit FakeWorkbook(std::vector<FakeSheet> sheets) : sheets_(std::move(sheets)) {}
  std::size_t sheetCount() const override { return sheets_.size(); }
  const std::string& sheetName(std::size_t index) const override { return sheets_.at(index).name; }
  std::unique_ptr<Worksheet> loadSheet(std::size_t index) override {
    if (sheets_.at(index).broken) throw WorkbookError("fake.xlsx: worksheet data is damaged");
    const FakeSheet& sheet = sheets_.at(index);
    std::this_thread::sleep_for(sheet.loadTime);
    if (sheet.loadedWhen) {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!sheet.loadedWhen() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::make_unique<FakeWorksheet>(sheets_.at(index));
  }

 private:
  std::vector<FakeSheet> sheets_;
};

// An opener that knows workbooks by path and fails for every other path, the way
// the real one fails for a file it cannot read.
class FakeLibrary {
 public:
  void add(std::string path, std::vector<FakeSheet> sheets) { books_[std::move(path)] = std::move(sheets); }
  std::unique_ptr<Workbook> open(const std::string& path) const {
    const auto it = books_.find(path);
    if (it == books_.end()) throw WorkbookError(path + ": not a workbook this program can read");
    return std::make_unique<FakeWorkbook>(it->second);
  }

 private:
  std::map<std::string, std::vector<FakeSheet>> books_;
};

}  // namespace oq::test
