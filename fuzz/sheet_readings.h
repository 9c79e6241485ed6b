#pragma once
// A worksheet read whole and read in blocks must agree: the same failure, the
// same used range and, where the reader says the blocks were the sheet, the
// same texts, as a writer takes them from the blocks. Through a workbook's own
// entry points, or straight from a format's sheet parser.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/export/shaped_sheet.h"
#include "engine/sheet_blocks.h"
#include "engine/workbook.h"

namespace oq::fuzz {

struct Reading {
  std::string error;
  std::int32_t lastRow = 0, lastColumn = 0;
  std::string texts;
  bool same = true;
  bool operator==(const Reading&) const = default;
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

// What a writer takes from the blocks: the keys from the first block's first
// row; then from each block the rows after those written so far, a block that
// ends at or before them passed over; empty rows after the last.
inline void appendBlockTexts(const std::vector<std::unique_ptr<Worksheet>>& blocks, Reading& o) {
  appendTexts(
      o.lastRow, o.lastColumn,
      [&](std::int32_t r, std::int32_t c, std::string& out) {
        if (blocks.empty()) return;
        if (r == 1) return blocks.front()->appendText(r, c, out);
        std::int32_t written = 1;
        for (const auto& b : blocks) {
          if (b->lastRow() <= written) continue;
          if (r <= b->lastRow()) return b->appendText(r, c, out);
          written = b->lastRow();
        }
      },
      o.texts);
}

// Takes the blocks of a sheet parser in blocks of a few cells, so that the small
// sheets a fuzzer writes have many block edges.
class BlockCollector final : public BlockSink {
 public:
  explicit BlockCollector(std::size_t cells) : cells_(cells) {}
  std::size_t blockCells() const override { return cells_; }
  void declare(std::int32_t) override {}
  bool take(std::unique_ptr<Worksheet> block) override {
    blocks.push_back(std::move(block));
    return true;
  }
  void end(bool same) override { sameAsBlocks = same; }
  std::vector<std::unique_ptr<Worksheet>> blocks;
  bool sameAsBlocks = false;

 private:
  std::size_t cells_;
};

// A sheet parser's reading: parse(sink) parses the sheet, whole where sink is
// null, and returns what it built (only the used range when in blocks).
// The sheet with its hidden rows and columns left out and its merged areas
// filled, whatever its file says of them: the texts of a row or a column
// taken at once must be those of its cells taken one by one.
inline void checkShaped(std::unique_ptr<Worksheet> ws) {
  const std::unique_ptr<Worksheet> shaped = shapeSheet(std::move(ws), {true, true});
  const std::int32_t rows = std::min(shaped->lastRow(), 64), columns = std::min(shaped->lastColumn(), 64);
  std::string at, cell;
  std::vector<std::size_t> ends;
  std::vector<std::uint8_t> plain;
  auto same = [&](std::size_t i, std::int32_t r, std::int32_t c) {
    cell.clear();
    shaped->appendText(r, c, cell);
    const std::size_t begin = i ? ends[i - 1] : 0;
    if (at.compare(begin, ends[i] - begin, cell) != 0) __builtin_trap();
  };
  for (std::int32_t r = 1; r <= rows; ++r) {
    at.clear();
    shaped->appendRowTexts(r, columns, at, ends, &plain);
    for (std::int32_t c = 1; c <= columns; ++c) same(static_cast<std::size_t>(c - 1), r, c);
  }
  for (std::int32_t c = 1; c <= columns; ++c) {
    at.clear();
    shaped->appendColumnTexts(c, 1, rows, at, ends, &plain);
    for (std::int32_t r = 1; r <= rows; ++r) same(static_cast<std::size_t>(r - 1), r, c);
  }
}

template <class Parse>
Reading parsedWhole(Parse&& parse) {
  Reading o;
  try {
    std::unique_ptr<Worksheet> ws = parse(nullptr);
    o.lastRow = ws->lastRow();
    o.lastColumn = ws->lastColumn();
    appendTexts(
        o.lastRow, o.lastColumn, [&](std::int32_t r, std::int32_t c, std::string& out) { ws->appendText(r, c, out); },
        o.texts);
    checkShaped(std::move(ws));
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  return o;
}

template <class Parse>
Reading parsedInBlocks(std::size_t blockCells, Parse&& parse) {
  Reading o;
  BlockCollector sink(blockCells);
  try {
    std::unique_ptr<Worksheet> range = parse(&sink);
    o.lastRow = range->lastRow();
    o.lastColumn = range->lastColumn();
    o.same = sink.sameAsBlocks;
    appendBlockTexts(sink.blocks, o);
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  return o;
}

// Where the blocks claim to be the sheet, what a writer makes of them is what
// it makes of the whole sheet.
inline void compareWithWhole(const Reading& whole, const Reading& blocks) {
  if (blocks.error != whole.error) __builtin_trap();
  if (!whole.error.empty()) return;
  if (blocks.lastRow != whole.lastRow || blocks.lastColumn != whole.lastColumn) __builtin_trap();
  if (blocks.same && blocks.texts != whole.texts) __builtin_trap();
}

inline Reading readWhole(Workbook& wb, std::size_t index) {
  return parsedWhole([&](BlockSink*) { return wb.loadSheet(index); });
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
    appendBlockTexts(taken, o);
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  return true;
}

inline void compareBlocksWithWhole(Workbook& wb, std::size_t index) {
  const Reading whole = readWhole(wb, index);
  Reading blocks;
  if (!readInBlocks(wb, index, blocks)) return;
  compareWithWhole(whole, blocks);
}

}  // namespace oq::fuzz
