/*
 * Implements a ring of formatted blocks shared by the routine's thread and one helper thread.
 * add() numbers each run's blocks. Every thread that waits (waitWritten(), quiet(), help()) goes
 * through workOrWait(): it writes the next block in order once its slot is formatted, or else
 * claims the next block nobody has claimed. mutex_ guards all shared state and is released only
 * around the format and write callbacks.
 */
#include "engine/export/block_formatter.h"

#include <system_error>
#include <utility>

namespace oq {

BlockFormatter::~BlockFormatter() {
  // drop() waits until no thread holds a block, so the helper is idle in its wait when quit_ is
  // set.
  drop();
  if (!helper_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  helper_.join();
}

std::int64_t BlockFormatter::add(std::int32_t blocks, Format format, bool writes) {
  std::int64_t first;
  {
    std::lock_guard lock(mutex_);
    first = added_;
    runs_.push_back(Run{first, blocks, std::move(format), writes});
    added_ += blocks;
  }
  // A failed thread start sets noHelper_, so later runs do not retry and the routine's thread does
  // every block itself.
  if (blocks > 1 && !helper_.joinable() && !noHelper_) {
    try {
      helper_ = std::thread([this] { help(); });
    } catch (const std::system_error&) {
      noHelper_ = true;
    }
  }
  changed_.notify_all();
  return first;
}

BlockFormatter::Run& BlockFormatter::runOf(std::int64_t g) {
  for (Run& run : runs_)
    if (g < run.first + run.blocks) return run;
  return runs_.back();  // not reached: g is below added_
}

bool BlockFormatter::waitWritten(std::int64_t g, std::string& scratch) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (writtenUpTo_ > g) {
      // settled_ records what the routine's thread has seen written; pending() compares against
      // it.
      if (writtenUpTo_ > settled_) settled_ = writtenUpTo_;
      return true;
    }
    if (error_) std::rethrow_exception(error_);
    if (writeFailed_) return false;
    workOrWait(lock, scratch);
  }
}

std::int64_t BlockFormatter::written() {
  std::lock_guard lock(mutex_);
  return writtenUpTo_;
}

void BlockFormatter::quiet(std::string& scratch) {
  std::unique_lock lock(mutex_);
  while (writtenUpTo_ < added_) {
    if (error_ || writeFailed_) {
      // After a failure nothing more is claimed or written, so this only waits for threads still
      // inside a block.
      changed_.wait(lock, [&] { return working_ == 0; });
      return;
    }
    workOrWait(lock, scratch);
  }
}

void BlockFormatter::drop() {
  std::unique_lock lock(mutex_);
  dropping_ = true;
  changed_.wait(lock, [&] { return working_ == 0; });
  runs_.clear();
  // Counters jump to added_: with added_ at 20, the next block is 20 in slot 4, and a stale
  // done_[4] of 12 cannot match it.
  next_ = writtenUpTo_ = settled_ = added_;
  error_ = nullptr;
  writeFailed_ = false;
  dropping_ = false;
}

void BlockFormatter::workOrWait(std::unique_lock<std::mutex>& lock, std::string& scratch) {
  ++working_;
  const bool worked = work(lock, scratch);
  --working_;
  if (worked)
    changed_.notify_all();
  else
    changed_.wait(lock);
}

bool BlockFormatter::work(std::unique_lock<std::mutex>& lock, std::string& scratch) {
  // Writing first: it frees a slot for the next block to be formatted.
  if (writable()) {
    writeNext(lock);
    return true;
  }
  if (claimable()) {
    formatNext(lock, scratch);
    return true;
  }
  return false;
}

void BlockFormatter::help() {
  std::string scratch;
  std::unique_lock lock(mutex_);
  while (!quit_) {
    workOrWait(lock, scratch);
  }
}

void BlockFormatter::formatNext(std::unique_lock<std::mutex>& lock, std::string& scratch) {
  const std::int64_t g = next_++;
  Run& run = runOf(g);  // stays: a run goes only once its blocks are out
  // The slot is free: claiming needs next_ below writtenUpTo_ + kSlots, so with 3 written, block
  // 10 reuses slot 2 after block 2 went out.
  std::string& out = slots_[slotOf(g)];
  lock.unlock();
  std::exception_ptr error;
  try {
    out.clear();
    run.format(static_cast<std::int32_t>(g - run.first), out, scratch);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  if (error && !error_) error_ = error;
  done_[slotOf(g)] = g;
}

void BlockFormatter::writeNext(std::unique_lock<std::mutex>& lock) {
  const std::int64_t g = writtenUpTo_;
  Run& run = runOf(g);
  bool ok = true;
  if (run.writes) {
    // writing_ keeps another thread from writing this same block while the lock is released.
    writing_ = true;
    lock.unlock();
    std::exception_ptr error;
    try {
      ok = write_(slots_[slotOf(g)]);
    } catch (...) {
      ok = false;
      error = std::current_exception();
    }
    lock.lock();
    writing_ = false;
    if (error && !error_) error_ = error;
  }
  if (!ok) {
    writeFailed_ = true;
    return;
  }
  writtenUpTo_ = g + 1;
  // A run is popped only after its last block is written, so Run references other threads hold
  // from runOf() stay valid.
  if (writtenUpTo_ == run.first + run.blocks) runs_.pop_front();
}

}  // namespace oq
