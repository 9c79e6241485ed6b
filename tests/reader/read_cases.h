#pragma once
// The table form of every reader's tests: an input written by the test, and
// either the cells its first sheet shows or the error it is refused with, read
// each way the reader offers (whole, in pieces, ...).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/sheet_blocks.h"
#include "engine/workbook.h"
#include "fixture.h"
#include "refusal.h"

namespace oq::test {

// Cell texts row by row from A1. The sheet's used range must be exactly the
// grid's: as many rows, and as many columns as its widest row; a shorter row
// stands for empty cells to its end.
using Grid = std::vector<std::vector<std::string>>;

struct ReadCase {
  std::string name;
  std::function<void(const std::string& path)> make;  // writes the input to `path`
  Grid grid;                                          // what the first sheet shows
  std::string error;                                  // when set: the refusal expected instead of a grid
  std::string file = "book";                          // the input's file name, its extension included
  std::size_t sheets = 1;                             // how many sheets the workbook has
};

// One way of opening a file, named in failures.
struct ReadWay {
  std::string name;
  std::function<std::unique_ptr<Workbook>(const std::string& path)> open;
};

inline std::string cellName(std::int32_t row, std::int32_t column) {
  std::string letters;
  for (std::int32_t c = column; c > 0; c = (c - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row);
}

// Where `ws` first differs from `grid`, said for a failure message; empty when
// they agree.
inline std::string gridDifference(const Worksheet& ws, const Grid& grid) {
  const auto rows = static_cast<std::int32_t>(grid.size());
  std::int32_t columns = 0;
  for (const auto& row : grid) columns = std::max(columns, static_cast<std::int32_t>(row.size()));
  if (ws.lastRow() != rows || ws.lastColumn() != columns)
    return "used range " + std::to_string(ws.lastRow()) + "x" + std::to_string(ws.lastColumn()) + ", expected " +
           std::to_string(rows) + "x" + std::to_string(columns);
  for (std::int32_t r = 1; r <= rows; ++r) {
    const auto& row = grid[static_cast<std::size_t>(r - 1)];
    for (std::int32_t c = 1; c <= columns; ++c) {
      const std::string expected =
          static_cast<std::size_t>(c) <= row.size() ? row[static_cast<std::size_t>(c - 1)] : "";
      const std::string shown = ws.text(r, c);
      if (shown != expected)
        return "cell " + cellName(r, c) + " shows \"" + shown + "\", expected \"" + expected + "\"";
    }
  }
  // Past the used range nothing shows.
  for (const auto& [r, c] : {std::pair{rows + 1, 1}, std::pair{1, columns + 1}})
    if (!ws.text(r, c).empty())
      return "cell " + cellName(r, c) + ", past the used range, shows \"" + ws.text(r, c) + "\"";
  return "";
}

// Writes each case's input and reads it every way, expecting its grid or its
// refusal.
inline void expectCases(const std::vector<ReadCase>& cases, const std::vector<ReadWay>& ways) {
  for (const ReadCase& c : cases) {
    TempDir dir;
    const std::string path = dir.file(c.file);
    std::filesystem::remove(path);
    c.make(path);
    for (const ReadWay& way : ways) {
      const std::string label = c.name + " (" + way.name + ")";
      if (!c.error.empty()) {
        expectRefused([&] { return way.open(path); }, path, c.error, label);
        continue;
      }
      try {
        auto wb = way.open(path);
        EXPECT_EQ(wb->sheetCount(), c.sheets) << label;
        if (wb->sheetCount() == 0) continue;
        const std::string difference = gridDifference(*wb->loadSheet(0), c.grid);
        if (!difference.empty()) ADD_FAILURE() << label << ": " << difference;
      } catch (const WorkbookError& e) {
        ADD_FAILURE() << label << ": " << e.what();
      }
    }
  }
}

// Sheet `index` read in blocks of `cells` cells (the size that makes many
// blocks of a small sheet) and taken to its end: the reading, kept for what it
// tells afterwards (null where the workbook has no reading in blocks), the
// blocks, whether the reading says they were the whole sheet, and the used
// range it gives. The usual block size is back on return.
struct TakenBlocks {
  std::unique_ptr<SheetInBlocks> reading;
  std::vector<std::unique_ptr<Worksheet>> blocks;
  bool wereTheSheet = false;
  std::int32_t lastRow = 0, lastColumn = 0;
};

inline TakenBlocks takeBlocks(Workbook& workbook, std::size_t index, std::size_t cells) {
  SheetBuilder::setBlockCells(cells);
  TakenBlocks taken;
  taken.reading = workbook.loadSheetInBlocks(index);
  if (taken.reading) {
    while (auto block = taken.reading->nextBlock()) taken.blocks.push_back(std::move(block));
    taken.wereTheSheet = taken.reading->end(taken.lastRow, taken.lastColumn);
  }
  SheetBuilder::setBlockCells(0);
  return taken;
}

}  // namespace oq::test
