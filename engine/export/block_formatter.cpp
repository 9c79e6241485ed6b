#include "engine/export/block_formatter.h"

#include <system_error>
#include <utility>

namespace oq {

BlockFormatter::~BlockFormatter() {
  if (!helper_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  helper_.join();
}

void BlockFormatter::begin(std::int32_t blocks, Format format, Write write) {
  {
    std::lock_guard lock(mutex_);
    blocks_ = blocks;
    format_ = std::move(format);
    write_ = std::move(write);
    writeFailed_ = false;
    next_ = 0;
    writtenUpTo_ = 0;
    done_.fill(-1);
    error_ = nullptr;
    running_ = true;
  }
  if (!helper_.joinable() && !noHelper_) {
    try {
      helper_ = std::thread([this] { help(); });
    } catch (const std::system_error&) {
      noHelper_ = true;
    }
  }
  changed_.notify_all();
}

const std::string& BlockFormatter::waitFor(std::int32_t k, std::string& scratch) {
  std::unique_lock lock(mutex_);
  while (done_[slotOf(k)] != k) {
    if (error_) std::rethrow_exception(error_);
    if (claimable()) {
      formatNext(lock, scratch);
    } else {
      changed_.wait(lock);
    }
  }
  if (error_) std::rethrow_exception(error_);
  return slots_[slotOf(k)];
}

void BlockFormatter::written(std::int32_t k) {
  {
    std::lock_guard lock(mutex_);
    writtenUpTo_ = k + 1;
  }
  changed_.notify_all();
}

bool BlockFormatter::waitWritten(std::int32_t k, std::string& scratch) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (writtenUpTo_ > k) return true;
    if (error_) std::rethrow_exception(error_);
    if (writeFailed_) return false;
    if (!work(lock, scratch)) changed_.wait(lock);
  }
}

void BlockFormatter::end() {
  std::unique_lock lock(mutex_);
  running_ = false;
  changed_.wait(lock, [&] { return !helperBusy_; });
  format_ = nullptr;
  write_ = nullptr;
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
    helperBusy_ = true;
    const bool worked = work(lock, scratch);
    helperBusy_ = false;
    if (worked)
      changed_.notify_all();
    else
      changed_.wait(lock);
  }
}

void BlockFormatter::writeNext(std::unique_lock<std::mutex>& lock) {
  const std::int32_t k = writtenUpTo_;
  writing_ = true;
  lock.unlock();
  bool ok = false;
  std::exception_ptr error;
  try {
    ok = write_(slots_[slotOf(k)]);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  writing_ = false;
  if (error && !error_) error_ = error;
  if (ok)
    writtenUpTo_ = k + 1;
  else
    writeFailed_ = true;
  changed_.notify_all();
}

void BlockFormatter::formatNext(std::unique_lock<std::mutex>& lock, std::string& scratch) {
  const std::int32_t k = next_++;
  std::string& out = slots_[slotOf(k)];
  lock.unlock();
  std::exception_ptr error;
  try {
    out.clear();
    format_(k, out, scratch);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  if (error && !error_) error_ = error;
  done_[slotOf(k)] = k;
  changed_.notify_all();
}

}  // namespace oq
