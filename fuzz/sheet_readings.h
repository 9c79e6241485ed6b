#pragma once
// A worksheet read whole and read in blocks through the workbook's own entry
// points must agree: the same failure, the same used range and, where the
// reader says the blocks were the sheet, the same texts (each row in the one
// block that holds it).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/workbook.h"

namespace oq::fuzz {

struct Reading {
  std::string error;
  std::int32_t lastRow = 0, lastColumn = 0;
  std::string texts;
  bool same = true;
};

template <class Text>
void appendTexts(std::int32_t lastRow, std::int32_t lastColumn, Text&& text, std::string& out) {
  for (std::int32_t r = 1; r <= std::min(lastRow, 64); ++r) {
    for (std::int32_t c = 1; c <= std::min(lastColumn, 64); ++c) {
      text(r, c, out);
      out += '\t';
    }
    out += '\n';
  }
}

inline Reading readWhole(Workbook& wb, std::size_t index) {
  Reading o;
  try {
    auto ws = wb.loadSheet(index);
    o.lastRow = ws->lastRow();
    o.lastColumn = ws->lastColumn();
    appendTexts(
        o.lastRow, o.lastColumn, [&](std::int32_t r, std::int32_t c, std::string& out) { ws->appendText(r, c, out); },
        o.texts);
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  return o;
}

// False where the reader gives no blocks.
inline bool readInBlocks(Workbook& wb, std::size_t index, Reading& o) {
  std::unique_ptr<SheetInBlocks> blocks;
  try {
    blocks = wb.loadSheetInBlocks(index);
  } catch (const std::exception&) {
    return false;
  }
  if (!blocks) return false;
  std::vector<std::unique_ptr<Worksheet>> taken;
  try {
    while (auto block = blocks->nextBlock()) taken.push_back(std::move(block));
    o.same = blocks->end(o.lastRow, o.lastColumn);
    // Block k holds the rows after block k-1's last.
    appendTexts(
        o.lastRow, o.lastColumn,
        [&](std::int32_t r, std::int32_t c, std::string& out) {
          for (const auto& b : taken)
            if (r <= b->lastRow()) return b->appendText(r, c, out);
        },
        o.texts);
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  return true;
}

inline void compareBlocksWithWhole(Workbook& wb, std::size_t index) {
  const Reading whole = readWhole(wb, index);
  Reading blocks;
  if (!readInBlocks(wb, index, blocks)) return;
  if (blocks.error != whole.error) __builtin_trap();
  if (!whole.error.empty()) return;
  if (blocks.lastRow != whole.lastRow || blocks.lastColumn != whole.lastColumn) __builtin_trap();
  if (blocks.same && blocks.texts != whole.texts) __builtin_trap();
}

}  // namespace oq::fuzz
