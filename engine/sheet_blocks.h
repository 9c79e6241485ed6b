#pragma once
// Worksheets handed over in blocks of rows while they are read, the same way for
// every format: what a parse builds its cells into (whole, or a block at a time),
// and the thread that runs a parse while its blocks are taken.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/cells.h"
#include "engine/workbook.h"

namespace oq {

// Takes the rows of a worksheet in blocks while it is parsed.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // The cells a block holds, about: enough that a block's rows keep a
  // writer's two threads busy, few enough that the blocks waiting stay near a
  // megabyte. A block ends at the first new row number beyond them.
  virtual std::size_t blockCells() const { return 32768; }
  // The last column the file declares for the sheet; before the first block.
  virtual void declare(std::int32_t lastColumn) = 0;
  // The last row the file declares, as a hint of the sheet's size.
  virtual void declareRows(std::int32_t /*lastRow*/) {}
  // A block of whole rows. May wait while the taker is behind; false once no
  // more blocks are wanted. Throws ParseCancelled once the taker has gone.
  virtual bool take(std::unique_ptr<Worksheet> block) = 0;
  // After the last block: whether the sheet is just the blocks' cells (all in
  // order, no merged areas clearing any).
  virtual void end(bool sameAsBlocks) = 0;
};

// Throws ParseCancelled once *cancel is set; a null cancel never is.
inline void checkCancel(const std::atomic<bool>* cancel) {
  if (cancel && cancel->load(std::memory_order_relaxed)) throw ParseCancelled{};
}

// Looks at the stop request every megabyte of a parse's input, so that a stretch
// without cells (long tags, comments, empty rows) cannot keep a stopped parse
// going. `at` is how far the parse has read.
class ByteCancelCheck {
 public:
  explicit ByteCancelCheck(const std::atomic<bool>* cancel) : cancel_(cancel) {}
  void at(std::uint64_t offset) {
    if (offset < next_) return;
    next_ = offset + kEvery;
    checkCancel(cancel_);
  }

 private:
  static constexpr std::uint64_t kEvery = std::uint64_t{1} << 20;
  const std::atomic<bool>* cancel_;
  std::uint64_t next_ = 0;
};

// Where the cells of a sheet read in blocks have got to: the last cell added,
// the range they cover, and whether each came after the one before; where one
// did not, the blocks are not the sheet and it is read again whole.
struct BlockOrder {
  std::int32_t lastRow = 0, lastColumn = 0, maxRow = 0, maxColumn = 0;
  bool inOrder = true;
  void add(std::int32_t row, std::int32_t column) {
    // Mostly the next cell of the same row: nothing else to change.
    if (row == lastRow && column > lastColumn) {
      lastColumn = column;
      maxRow = std::max(maxRow, row);  // lastRow may have been set from outside
      maxColumn = std::max(maxColumn, column);
      return;
    }
    if (row < lastRow || (row == lastRow && column <= lastColumn)) inOrder = false;
    lastRow = row;
    lastColumn = column;
    maxRow = std::max(maxRow, row);
    maxColumn = std::max(maxColumn, column);
  }
  void addRun(std::int32_t row, const cells::Cell* cells, std::size_t count) {
    BlockOrder o = *this;  // in registers for the loop
    for (std::size_t i = 0; i < count; ++i) o.add(row, cells[i].column);
    *this = o;
  }
};

// Builds a worksheet's cells: whole, or in blocks of whole rows handed over to a
// sink as they fill. A block is handed over only where a row after every row it
// holds begins, so that a row written in pieces (two elements or records of the
// same row number, one after the other) never straddles two blocks.
class SheetBuilder {
 public:
  // The cells a block of a sheet read on its own thread holds (see
  // BlockSink::blockCells()); another size, for tests and fuzzing, makes many
  // blocks of small inputs. 0 sets it back.
  static void setBlockCells(std::size_t cells) { defaultCells_ = cells ? cells : kBlockCells; }
  static std::size_t blockCellsOfReadings() { return defaultCells_; }

  SheetBuilder(std::shared_ptr<const cells::BookData> book, BlockSink* blocks, const std::atomic<bool>* cancel);

  bool inBlocks() const { return blocks_ != nullptr; }
  // Reserves space for about `cells` cells and `textBytes` of text, when the sheet is built whole.
  void reserve(std::size_t cells, std::size_t textBytes) {
    if (!blocks_) sheet_->reserve(cells, textBytes);
  }
  // The last column the file declares: the writer's guess before the first block.
  void declare(std::int32_t lastColumn) {
    if (blocks_ && lastColumn > 0) blocks_->declare(lastColumn);
  }
  // The last row the file declares, as a hint of the sheet's size.
  void declareRows(std::int32_t lastRow) {
    if (blocks_) blocks_->declareRows(lastRow);
  }
  // Before the cells of `row` and their texts go in. A block handed over here
  // holds every row before `row`: a cell of one of them after all (though no
  // cell of `row` came, a text kept for one the reader then dropped) means the
  // blocks are not the sheet.
  void startRow(std::int32_t row) {
    if (blocks_ && row > order_.lastRow && sheet_->cellCount() >= blockCells_) {
      handOver();
      order_.lastRow = row;
      order_.lastColumn = 0;
    }
  }
  // Inline: called once a cell in the readers' tightest loops.
  [[gnu::always_inline]] void add(std::int32_t row, const cells::Cell& c) {
    startRow(row);
    if ((++count_ & 0xFFFF) == 0) checkCancel(cancel_);
    if (blocks_) order_.add(row, c.column);
    sheet_->add(row, c);
  }
  // The same as add() of each in turn, for cells of one row.
  void addRun(std::int32_t row, const cells::Cell* cells, std::size_t count) {
    if (count == 0) return;
    startRow(row);
    const std::size_t before = count_;
    count_ += count;
    if ((before >> 16) != (count_ >> 16)) checkCancel(cancel_);
    if (blocks_) order_.addRun(row, cells, count);
    sheet_->addRun(row, cells, count);
  }
  // Keeps the text of a kText or kError cell of `row`, in the block that will
  // hold the cell; the result goes into Cell::ref.
  std::uint64_t text(std::int32_t row, std::string_view s) {
    startRow(row);
    return sheet_->addText(s);
  }
  // Bytes the cells of `row` (2 or later) show, for the block that holds them.
  void shownText(std::int32_t row, std::uint64_t bytes) {
    startRow(row);
    sheet_->addShownText(bytes);
  }
  // Counts the blocks handed over: a text kept before it changed is not in the
  // block being built.
  std::uint64_t generation() const { return generation_; }
  // The used range reaches at least this far, though no cell is there.
  void extendTo(std::int32_t row, std::int32_t column);
  // What layout() tells of a sheet built whole; blocks keep none of it, as
  // their taker writes every cell as it stands.
  void hideRows(std::int32_t first, std::int32_t last) {
    if (!blocks_) sheet_->hideRows(first, last);
  }
  void hideColumns(std::int32_t first, std::int32_t last) {
    if (!blocks_) sheet_->hideColumns(first, last);
  }
  void merged(const cells::Range& area) {
    if (!blocks_) sheet_->merged(area);
  }
  std::size_t cellCount() const { return count_; }

  // Whole: the sheet, its merged areas cleared but their top-left cells. In
  // blocks: the last block goes, and what is returned holds the used range only.
  std::unique_ptr<Worksheet> finish(std::vector<cells::Range> merges);

 private:
  void handOver();

  static constexpr std::size_t kBlockCells = 32768;
  static inline std::atomic<std::size_t> defaultCells_{kBlockCells};
  std::shared_ptr<const cells::BookData> book_;
  BlockSink* blocks_;
  std::size_t blockCells_;
  const std::atomic<bool>* cancel_;
  std::unique_ptr<cells::Sheet> sheet_;  // in blocks, the block being built
  std::size_t count_ = 0;
  std::uint64_t generation_ = 0;
  BlockOrder order_;  // in blocks
  std::int32_t floorRow_ = 0, floorColumn_ = 0;
};

// A worksheet parsed on a thread of its own, whole or in blocks. Blocks are
// handed over as they are read, at most a few waiting to be taken, so that the
// parse keeps only a little ahead of the writing and the sheet is never held
// whole. Where the whole sheet is wanted after all, it is parsed again. Must
// not outlive what the parse reads from.
class BlockReading final : public SheetInBlocks, private BlockSink {
 public:
  // Parses the sheet, checking *cancel now and then; its cells go to `blocks`
  // where one is given (and what it returns holds the used range only).
  using Parse = std::function<std::unique_ptr<Worksheet>(const std::atomic<bool>* cancel, BlockSink* blocks)>;

  // Throws std::system_error where no thread is to be had.
  BlockReading(std::size_t index, bool blocks, Parse parse, std::function<void()> whenWhole = {});
  ~BlockReading() override;

  std::size_t index() const { return index_; }
  bool givesBlocks() const { return inBlocks_; }

  std::unique_ptr<Worksheet> nextBlock() override;
  std::int32_t declaredLastColumn() const override { return declared_.load(); }
  std::int32_t declaredLastRow() const override { return declaredRows_.load(); }
  bool end(std::int32_t& lastRow, std::int32_t& lastColumn) override;
  std::unique_ptr<Worksheet> whole() override { return parse_(nullptr, nullptr); }
  void stopWhen(const std::atomic<bool>* stop) override { stop_ = stop; }

  // The whole sheet, no blocks wanted any more: read in blocks, it is read
  // again whole. Throws what the parse threw.
  std::unique_ptr<Worksheet> finish();

 private:
  void run();
  std::size_t blockCells() const override { return SheetBuilder::blockCellsOfReadings(); }
  void declare(std::int32_t lastColumn) override { declared_ = lastColumn; }
  void declareRows(std::int32_t lastRow) override { declaredRows_ = lastRow; }
  bool take(std::unique_ptr<Worksheet> block) override;
  void end(bool sameAsBlocks) override { same_ = sameAsBlocks; }

  static constexpr std::size_t kWaiting = 2;
  static constexpr std::chrono::milliseconds kStopPoll{10};
  const std::size_t index_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const bool inBlocks_;
  // Guarded by mutex_:
  std::vector<std::unique_ptr<Worksheet>> queue_;
  bool cancel_ = false;
  bool done_ = false;
  std::exception_ptr failure_;
  std::unique_ptr<Worksheet> sheet_;

  Parse parse_;
  std::function<void()> whenWhole_;
  std::atomic<bool> cancelled_{false};  // read by the parse now and then
  std::atomic<std::int32_t> declared_{0};
  std::atomic<std::int32_t> declaredRows_{0};
  bool same_ = false;  // written by the parse before done_
  // The taker's: the stop it watches, and whether it ended the reading.
  const std::atomic<bool>* stop_ = nullptr;
  bool stopped_ = false;
  std::thread thread_;
};

// A sheet in blocks on a thread of its own; null where no thread is to be had
// (the sheet is then read whole when asked for).
std::unique_ptr<SheetInBlocks> readInBlocks(std::size_t index, BlockReading::Parse parse);

}  // namespace oq
