#pragma once
// Formats blocks of rows on the routine's thread and one helper, whichever is
// free, and writes them out in order from either.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace oq {

// Blocks come in runs (the rows of one block a reader handed over, cut in a
// few), numbered on from run to run. A fixed ring of texts: a block is
// formatted only once the one kSlots before it is written, so memory stays a
// few blocks whatever the sheet's size. A run may be added before the one
// before it is out, so that neither thread waits for the other's last block
// at the end of every run. One helper serves every run of a routine, started
// with the first run that has two blocks; without a thread to be had, the
// routine's thread does all the work.
//
// Writing a block costs the file system's copy of its bytes: done by whichever
// thread finds the next block in order ready. The first failure of a block's
// formatting is thrown to the routine's thread; after it, or after a failed
// write, nothing more is written until drop().
class BlockFormatter {
 public:
  static constexpr std::int32_t kSlots = 8;
  // Formats block k of its run into `out` (cleared), with room of its thread's own to work in.
  using Format = std::function<void(std::int32_t k, std::string& out, std::string& scratch)>;
  // Writes a block's text out; false once that failed.
  using Write = std::function<bool(const std::string& text)>;

  BlockFormatter() { done_.fill(-1); }
  BlockFormatter(const BlockFormatter&) = delete;
  BlockFormatter& operator=(const BlockFormatter&) = delete;
  ~BlockFormatter();

  // Where the blocks of runs that write go.
  void writeTo(Write write) { write_ = std::move(write); }
  // Adds a run of `blocks` blocks behind the others and returns the number of
  // its first block. Its blocks are written (`writes`) or only formatted, in
  // order; what `format` refers to must stay until waitWritten() of its last
  // block (or settle(), or drop()) returned.
  std::int64_t add(std::int32_t blocks, Format format, bool writes);
  // Until block g, and every one before it, is out; this thread formats or
  // writes blocks itself while it waits. False once a write failed.
  bool waitWritten(std::int64_t g, std::string& scratch);
  // Until every block added is out.
  bool settle(std::string& scratch) { return waitWritten(added_ - 1, scratch); }
  // Until no block is formatted or written any more: every one is out, or a
  // failure stopped them (kept for waitWritten() to tell).
  void quiet(std::string& scratch);
  // Whether blocks were added that are not out yet (for the routine's thread).
  bool pending() const { return added_ > settled_; }
  // How many blocks are out so far, counted as add() numbers them.
  std::int64_t written();
  // Gives up the blocks not out yet, once the helper has let go of its own
  // (and of the file it may be writing to); the next run starts afresh.
  void drop();

 private:
  struct Run {
    std::int64_t first;
    std::int32_t blocks;
    Format format;
    bool writes;
  };
  static std::size_t slotOf(std::int64_t g) { return static_cast<std::size_t>(g % kSlots); }
  Run& runOf(std::int64_t g);
  bool claimable() const { return !error_ && !dropping_ && next_ < added_ && next_ < writtenUpTo_ + kSlots; }
  bool writable() const {
    return !writing_ && !writeFailed_ && !error_ && !dropping_ && writtenUpTo_ < added_ &&
           done_[slotOf(writtenUpTo_)] == writtenUpTo_;
  }
  // Writes the next block in order where it is ready, or else formats the next
  // one nobody claimed; false where there is neither.
  bool work(std::unique_lock<std::mutex>& lock, std::string& scratch);
  // Works once where there is work, or else waits for a change.
  void workOrWait(std::unique_lock<std::mutex>& lock, std::string& scratch);
  void help();
  void formatNext(std::unique_lock<std::mutex>& lock, std::string& scratch);
  void writeNext(std::unique_lock<std::mutex>& lock);

  Write write_;
  std::array<std::string, kSlots> slots_;  // kept from run to run with their room
  std::array<std::int64_t, kSlots> done_;  // the block each slot holds, once formatted
  std::deque<Run> runs_;                   // the runs not out yet, oldest first
  std::int64_t added_ = 0;                 // blocks added so far
  std::int64_t next_ = 0;                  // the first block nobody has claimed
  std::int64_t writtenUpTo_ = 0;           // blocks out so far
  std::int64_t settled_ = 0;               // the routine's thread saw every block before it out
  std::int32_t working_ = 0;               // threads formatting or writing a block
  std::exception_ptr error_;
  bool writing_ = false;  // a thread is writing block writtenUpTo_
  bool writeFailed_ = false;
  bool dropping_ = false;
  bool quit_ = false;
  bool noHelper_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread helper_;
};

}  // namespace oq
