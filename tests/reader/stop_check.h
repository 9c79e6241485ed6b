#pragma once
// The check every reader's stop on a sheet without cells shares: a reading in
// blocks stopped before its first block ends without a block, and without a
// range that would let a taker go on to read the sheet whole.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "engine/workbook.h"

namespace oq::test {

// Sheet 0 of `wb` holds no cells, but enough bytes that a reading which
// counted only cells would run long after the stop.
inline void expectAStopEndsTheReadingInBlocks(Workbook& wb) {
  auto blocks = wb.loadSheetInBlocks(0);
  ASSERT_TRUE(blocks);
  std::atomic<bool> stop{true};
  blocks->stopWhen(&stop);
  EXPECT_EQ(blocks->nextBlock(), nullptr);
  std::int32_t lastRow = -1, lastColumn = -1;
  EXPECT_FALSE(blocks->end(lastRow, lastColumn));
  EXPECT_EQ(lastRow, -1);
  blocks.reset();
  EXPECT_EQ(wb.loadSheet(0)->lastRow(), 0);
}

}  // namespace oq::test
