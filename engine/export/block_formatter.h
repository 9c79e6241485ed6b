#pragma once
// Formats the blocks of a run of rows on the routine's thread and one helper,
// whichever is free, and writes them out in order from either.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace oq {

// A fixed ring of texts: a block is formatted only once the one kSlots before
// it is written, so memory stays a few blocks whatever the sheet's size. One
// helper serves every run of a routine (a sheet read in blocks makes many
// short runs), started with the first run that has two blocks; without a
// thread to be had, the routine's thread does all the work. The first failure
// of a block's formatting is thrown to the routine's thread.
//
// Writing a block costs the file system's copy of its bytes: done by whichever
// thread finds the next block in order ready, it no longer waits for the one
// thread that would otherwise both write every block and format its share.
class BlockFormatter {
 public:
  static constexpr std::int32_t kSlots = 4;
  // Formats block k into `out` (cleared), with room of its thread's own to work in.
  using Format = std::function<void(std::int32_t k, std::string& out, std::string& scratch)>;
  // Writes a block's text out; false once that failed (nothing is written after).
  using Write = std::function<bool(const std::string& text)>;

  BlockFormatter() = default;
  BlockFormatter(const BlockFormatter&) = delete;
  BlockFormatter& operator=(const BlockFormatter&) = delete;
  ~BlockFormatter();

  // Starts a run of `blocks` blocks; end() must follow before the next, and
  // before anything `format` or `write` refers to goes away. With a `write`, the
  // blocks are written here, and the caller waits with waitWritten().
  void begin(std::int32_t blocks, Format format, Write write = {});
  // Block k's text once it is formatted; this thread formats blocks itself
  // while it waits, whenever one is free.
  const std::string& waitFor(std::int32_t k, std::string& scratch);
  // Block k is out: its slot may take the block kSlots after it.
  void written(std::int32_t k);
  // Until block k (and every one before it) is written, this thread formatting
  // or writing blocks itself while it waits; false once a write failed.
  bool waitWritten(std::int32_t k, std::string& scratch);
  // Ends the run, however it went: once the helper has let go of its block (and
  // of the file it may be writing to).
  void end();

 private:
  static std::size_t slotOf(std::int32_t k) { return static_cast<std::size_t>(k % kSlots); }
  bool claimable() const { return running_ && !error_ && next_ < blocks_ && next_ < writtenUpTo_ + kSlots; }
  bool writable() const {
    return running_ && write_ && !writing_ && !writeFailed_ && writtenUpTo_ < blocks_ &&
           done_[slotOf(writtenUpTo_)] == writtenUpTo_;
  }
  // Writes the next block in order where it is ready, or else formats the next
  // one nobody claimed; false where there is neither.
  bool work(std::unique_lock<std::mutex>& lock, std::string& scratch);
  void help();
  void formatNext(std::unique_lock<std::mutex>& lock, std::string& scratch);
  void writeNext(std::unique_lock<std::mutex>& lock);

  std::array<std::string, kSlots> slots_;    // kept from run to run with their room
  std::array<std::int32_t, kSlots> done_{};  // the block each slot holds, once formatted
  std::int32_t blocks_ = 0;
  std::int32_t next_ = 0;  // the first block nobody has claimed
  std::int32_t writtenUpTo_ = 0;
  Format format_;
  Write write_;
  std::exception_ptr error_;
  bool writing_ = false;  // a thread is writing block writtenUpTo_
  bool writeFailed_ = false;
  bool running_ = false;
  bool helperBusy_ = false;
  bool quit_ = false;
  bool noHelper_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread helper_;
};

}  // namespace oq
