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

void BlockFormatter::begin(std::int32_t blocks, Format format) {
  {
    std::lock_guard lock(mutex_);
    blocks_ = blocks;
    format_ = std::move(format);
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

void BlockFormatter::end() {
  std::unique_lock lock(mutex_);
  running_ = false;
  changed_.wait(lock, [&] { return !helperBusy_; });
  format_ = nullptr;
}

void BlockFormatter::help() {
  std::string scratch;
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (claimable()) {
      helperBusy_ = true;
      formatNext(lock, scratch);
      helperBusy_ = false;
      changed_.notify_all();
    } else {
      changed_.wait(lock);
    }
  }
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
