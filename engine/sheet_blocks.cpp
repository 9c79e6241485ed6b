#include "engine/sheet_blocks.h"

#include <system_error>

namespace oq {

SheetBuilder::SheetBuilder(std::shared_ptr<const cells::BookData> book, BlockSink* blocks,
                           const std::atomic<bool>* cancel)
    : book_(std::move(book)),
      blocks_(blocks),
      blockCells_(blocks ? blocks->blockCells() : 0),
      cancel_(cancel),
      sheet_(std::make_unique<cells::Sheet>(book_)) {
  if (blocks_) sheet_->reserve(blockCells_ + blockCells_ / 4, 0);
}

void SheetBuilder::extendTo(std::int32_t row, std::int32_t column) {
  if (!blocks_) return sheet_->extendTo(row, column);
  floorRow_ = std::max(floorRow_, row);
  floorColumn_ = std::max(floorColumn_, column);
  // A block's last row is how far the writer has gone once it is written: it
  // takes the columns alone, which only widen its guess of the sheet's.
  sheet_->extendTo(0, column);
}

void SheetBuilder::handOver() {
  auto block = std::move(sheet_);
  block->finish({});
  sheet_ = std::make_unique<cells::Sheet>(book_);
  sheet_->reserve(blockCells_ + blockCells_ / 4, 0);
  ++generation_;
  // Not wanted any more: the sheet is read again whole.
  if (!blocks_->take(std::move(block))) throw ParseCancelled{};
}

std::unique_ptr<Worksheet> SheetBuilder::finish(std::vector<cells::Range> merges) {
  if (!blocks_) {
    sheet_->finish(std::move(merges));
    return std::move(sheet_);
  }
  if (sheet_->cellCount() > 0) handOver();
  blocks_->end(order_.inOrder && merges.empty());
  auto range = std::make_unique<cells::Sheet>(book_);
  range->extendTo(std::max(order_.maxRow, floorRow_), std::max(order_.maxColumn, floorColumn_));
  range->finish({});
  return range;
}

BlockReading::BlockReading(std::size_t index, bool blocks, Parse parse, std::function<void()> whenWhole)
    : index_(index), inBlocks_(blocks), parse_(std::move(parse)), whenWhole_(std::move(whenWhole)) {
  thread_ = std::thread([this] { run(); });
}

BlockReading::~BlockReading() {
  {
    std::lock_guard lock(mutex_);
    cancel_ = true;
  }
  cancelled_ = true;
  changed_.notify_all();
  thread_.join();
}

std::unique_ptr<Worksheet> BlockReading::nextBlock() {
  std::unique_lock lock(mutex_);
  // Nothing wakes the wait when the run is stopped: the stop is looked at
  // every few milliseconds while the parse has no block to give.
  while (queue_.empty() && !done_) {
    if (stop_ && stop_->load(std::memory_order_relaxed)) {
      stopped_ = true;
      cancel_ = true;
      cancelled_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return done_; });
      queue_.clear();
      return nullptr;
    }
    changed_.wait_for(lock, kStopPoll);
  }
  if (queue_.empty()) {
    if (failure_) std::rethrow_exception(failure_);
    return nullptr;
  }
  auto block = std::move(queue_.front());
  queue_.erase(queue_.begin());
  changed_.notify_all();
  return block;
}

bool BlockReading::end(std::int32_t& lastRow, std::int32_t& lastColumn) {
  bool dropped = false;
  {
    std::unique_lock lock(mutex_);
    // Blocks not taken yet would hold the parse up: they go, and with them
    // the claim that the blocks taken were the sheet.
    while (!done_) {
      dropped = dropped || !queue_.empty();
      queue_.clear();
      changed_.notify_all();
      changed_.wait(lock);
    }
    dropped = dropped || !queue_.empty();
    if (failure_) std::rethrow_exception(failure_);
  }
  if (!sheet_ || stopped_) return false;  // cancelled or stopped: there is no range to tell
  lastRow = sheet_->lastRow();
  lastColumn = sheet_->lastColumn();
  if (whenWhole_) whenWhole_();
  return same_ && !dropped;
}

std::unique_ptr<Worksheet> BlockReading::finish() {
  std::unique_lock lock(mutex_);
  if (inBlocks_) {
    cancel_ = true;
    cancelled_ = true;
    queue_.clear();
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return done_; });
  if (inBlocks_) {
    lock.unlock();
    return parse_(nullptr, nullptr);
  }
  if (failure_) std::rethrow_exception(failure_);
  return std::move(sheet_);
}

void BlockReading::run() {
  std::exception_ptr failure;
  std::unique_ptr<Worksheet> sheet;
  try {
    sheet = parse_(&cancelled_, inBlocks_ ? this : nullptr);
  } catch (const ParseCancelled&) {
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    sheet_ = std::move(sheet);
    failure_ = failure;
    done_ = true;
  }
  changed_.notify_all();
}

bool BlockReading::take(std::unique_ptr<Worksheet> block) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < kWaiting || cancel_; });
  if (cancel_) throw ParseCancelled{};
  queue_.push_back(std::move(block));
  changed_.notify_all();
  return true;
}

std::unique_ptr<SheetInBlocks> readInBlocks(std::size_t index, BlockReading::Parse parse) {
  try {
    return std::make_unique<BlockReading>(index, true, std::move(parse));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace oq
