#pragma once
// A zip member inflated on a thread of its own while its parser reads it.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/xml/xml_scanner.h"
#include "engine/zip/zip_archive.h"

namespace oq::package {

// Inflates a member on a thread of its own, a few pieces ahead of the scanner,
// so that inflating and scanning overlap; the scanner reads the pieces where
// they were inflated. Falls back to inflating on demand when no thread can be had.
class MemberSource final : public xml::XmlSource {
 public:
  MemberSource(std::unique_ptr<zip::MemberReader> member, std::size_t piece) : member_(std::move(member)) {
    for (Slot& s : slots_) s.bytes.resize(kRoom + (piece ? piece : 1));
    try {
      worker_ = std::thread([this] { produce(); });
    } catch (const std::system_error&) {
      // Inflated on demand.
    }
  }
  ~MemberSource() override {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  std::size_t read(char* dst, std::size_t capacity) override {
    if (!worker_.joinable()) return member_->read(dst, capacity);
    Slot& s = slots_[next_ % kSlots];
    if (!wait(s)) return 0;
    std::size_t n = std::min(capacity, s.size - s.taken);
    std::memcpy(dst, s.bytes.data() + kRoom + s.taken, n);
    s.taken += n;
    if (s.taken == s.size) {
      release(s);
      ++next_;
    }
    return n;
  }

  bool lends() const override { return true; }
  Piece nextPiece() override {
    // The piece lent the time before last is given back.
    if (held_.size() == 2) {
      release(*held_.front());
      held_.erase(held_.begin());
    }
    Slot& s = slots_[next_ % kSlots];
    if (!worker_.joinable()) {
      if (s.full) return {};
      s.size = member_->read(s.bytes.data() + kRoom, s.bytes.size() - kRoom);
      s.full = s.size > 0;
    } else if (!wait(s)) {
      return {};
    }
    if (!s.full) return {};
    ++next_;
    held_.push_back(&s);
    return {s.bytes.data() + kRoom, s.size, kRoom};
  }

 private:
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kRoom = 64 * 1024;  // before each piece, for a token cut off
  struct Slot {
    std::vector<char> bytes;  // kRoom bytes of room, then the inflated bytes
    std::size_t size = 0, taken = 0;
    bool full = false;  // guarded by mutex_ while the worker runs
  };

  // Until the worker has filled `s`; false at the end of the member.
  bool wait(Slot& s) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return s.full || ended_; });
    if (s.full) return true;
    if (failure_) std::rethrow_exception(failure_);
    return false;
  }
  void release(Slot& s) {
    {
      std::lock_guard lock(mutex_);
      s.full = false;
    }
    changed_.notify_all();
  }

  void produce() {
    for (std::size_t i = 0;; ++i) {
      Slot& s = slots_[i % kSlots];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !s.full || stop_; });
        if (stop_) return;
      }
      std::size_t n = 0;
      std::exception_ptr failure;
      try {
        n = member_->read(s.bytes.data() + kRoom, s.bytes.size() - kRoom);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        if (n > 0) {
          s.size = n;
          s.taken = 0;
          s.full = true;
        } else {
          failure_ = failure;
          ended_ = true;
        }
      }
      changed_.notify_all();
      if (n == 0) return;
    }
  }

  std::unique_ptr<zip::MemberReader> member_;
  Slot slots_[kSlots];
  std::size_t next_ = 0;     // the slot read from next
  std::vector<Slot*> held_;  // lent out, oldest first
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false, ended_ = false;
  std::exception_ptr failure_;
  std::thread worker_;
};

}  // namespace oq::package
