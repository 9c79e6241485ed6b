#pragma once
// The output of one export routine: the file being written, the size budget
// of all its files, and the blocks of rows formatted beside the writing. A
// failed write is reported once, at the step of the piece of the layout it
// struck.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "engine/export/block_formatter.h"
#include "engine/export/output_budget.h"
#include "engine/export/routine_report.h"
#include "engine/export/text_file.h"
#include "engine/export/write_trail.h"

namespace oq {

class RoutineOutput {
 public:
  // `outputPath`: where the budget asks for free space.
  RoutineOutput(RoutineReport& report, const std::string& outputPath);

  // Adds the lower bound of a part about to be written to the workbook's. Once
  // the output cannot fit on its disk: one report at the step the routine is
  // at naming `refused` (the first file of the sheet that does not fit), the
  // file being written goes, and false (the routine's writing ends).
  bool fits(std::uint64_t bytes, const std::string& refused);
  // The same for the rows of the routine's own file, which it names.
  bool fits(std::uint64_t bytes) { return fits(bytes, out_.path()); }
  OutputBudget& budget() { return budget_; }

  // A whole file holding the document start alone, beside the one being written.
  bool writeDocumentStartFile(const std::string& path);

  // Starts the routine's file with its "---" line. The first failing write ends
  // the routine's writing: one report, not one per cell, at the step of the
  // piece it struck.
  bool startFile(const std::string& path);
  bool flushIfFull() { return settle() && (trail_.flushIfFull(out_) || writeFailed()); }
  bool write(std::string_view text) { return settle() && (trail_.write(out_, text) || writeFailed()); }
  bool finishFile();
  // The run was stopped: the file being written goes, so that no half-written
  // file (a lone "---" and a marker) looks like a conversion.
  void abandonFile() {
    dropBlocks();
    out_.remove();
  }
  // The routine ends: the file being written stops short and is not put under
  // its name.
  void discardFile() {
    dropBlocks();
    out_.discard();
  }
  std::string& buffer() {
    waitForBlocks();
    return out_.buffer();
  }
  std::uint64_t fileSize() {
    waitForBlocks();
    return out_.size();
  }
  // Takes back what was written after `size` bytes (where an item begins).
  bool cutFileTo(std::uint64_t size) { return settle() && (trail_.truncate(out_, size) || writeFailed()); }
  // Every block handed to appendInBlocks() is out. False, after one report at
  // the step of the piece it struck, once one of their writes failed; throws,
  // at their step, what their formatting threw.
  bool settle();
  // Until no block handed over is formatted or written any more, before what
  // they refer to goes; a failure stays for the next use of the file to report.
  void quietBlocks() { blocks_.quiet(scratch_); }
  // The same at the end of a scope, also on the way out of one that throws.
  struct Settled {
    RoutineOutput& output;
    ~Settled() { output.quietBlocks(); }
  };
  // A file of the caller's own failed to be written: one report, as for the
  // routine's own, at the step of the piece `trail` says it struck.
  void reportFile(const OutputFile& file, const WriteTrail& trail);

  // Appends the text of rows [first, last] as format(from, to, out, scratch)
  // writes it, in blocks of about kBlockCells cells (`columns` a row) that a
  // helper thread and this one format side by side, a few blocks ahead of the
  // writing (cell texts cost more than the writing). Blocks go out in order.
  // False once a write failed (reported once) or the caller asked to stop (the
  // file is then removed). `rowProgress`: the rows are the items counted, and
  // at every yield until they are out the progress text shows the row being
  // written.
  //
  // The last few blocks may still be on their way when it returns, so that the
  // next rows' blocks follow them without a pause: what `format` refers to
  // must stay until the next call returns, or settle(), or any other use of
  // the file. Blocks of an earlier call are out by the time it returns.
  template <class Format>
  bool appendInBlocks(std::int32_t first, std::int32_t last, std::int32_t columns, Format&& format, bool rowProgress);

  // Runs part(k, scratch) for parts 0 to `parts` - 1 on the routine's helper
  // thread and this one, each part taken by whichever is free, each with room
  // of its thread's own to work in, handed over to run behind the parts before
  // without waiting for them: returns the number of the last part, for
  // waitParts(). What `part` refers to must stay until then (or quietBlocks()).
  // Parts kSlots or more apart never run side by side: a part is begun only
  // once the one that far before it is done.
  template <class Part>
  std::int64_t addParts(std::int32_t parts, Part&& part) {
    auto each = [part = std::forward<Part>(part)](std::int32_t k, std::string&, std::string& scratch) {
      part(k, scratch);
    };
    return blocks_.add(parts, std::move(each), false) + parts - 1;
  }
  static constexpr std::int32_t kPartsApart = BlockFormatter::kSlots;
  // Until part `last` of addParts() and all before it are done, this thread
  // taking parts meanwhile; throws what a part threw, and what was handed
  // over after is then given up.
  void waitParts(std::int64_t last) {
    try {
      blocks_.waitWritten(last, scratch_);
    } catch (...) {
      blocks_.drop();
      throw;
    }
  }

  // Before a yield: the progress text shows the first row of the oldest block
  // of rows not yet out, the row the writing is at.
  void showRowBeingWritten();

 private:
  // Cells a block of rows holds: large enough that handing a block over costs
  // nothing next to formatting it, small enough that the few blocks in flight
  // stay well under a megabyte each and a window waits a few milliseconds. A
  // block a reader hands over makes about four: two would leave one thread
  // idle while the other writes the last.
  static constexpr std::int32_t kBlockCells = 8192;

  bool writeFailed();
  // Waits for the blocks handed over; a failed write is kept for settle() to
  // report, a failed format thrown at its step.
  void waitForBlocks();
  void dropBlocks() {
    blocks_.drop();
    blocksFailed_ = false;
    rowRuns_.clear();
  }
  // Blocks of rows handed over, from the rows' `firstRow` on, `blockRows` a block.
  void addRowRun(std::int64_t firstBlock, std::int32_t blocks, std::int32_t firstRow, std::int32_t blockRows);
  // Forgets the runs whose blocks are all out; how many blocks are.
  std::int64_t rowRunsOut();
  // A formatting of blocks threw: it is reported at their step.
  void blocksThrew() {
    dropBlocks();
    report_.at(blocksStep_);
  }

  // Blocks of rows handed over whose rows the progress text counts.
  struct RowRun {
    std::int64_t firstBlock;  // as the block formatter numbers them
    std::int32_t blocks, firstRow, blockRows;
    bool shown = false;
  };

  RoutineReport& report_;
  OutputFile out_;
  WriteTrail trail_;
  OutputBudget budget_;
  std::string scratch_;
  BlockFormatter blocks_;
  bool blocksFailed_ = false;      // a write of theirs failed, not reported yet
  Step blocksStep_ = Step::kOpen;  // the step the blocks handed over were formatted at
  std::deque<RowRun> rowRuns_;
  std::int32_t rowShown_ = 0;
};

template <class Format>
bool RoutineOutput::appendInBlocks(std::int32_t first, std::int32_t last, std::int32_t columns, Format&& format,
                                   bool rowProgress) {
  if (first > last) return true;
  // Blocks of another step go out first, so that a failure is reported at its own.
  if (blocks_.pending() && report_.step() != blocksStep_ && !settle()) return false;
  // Blocks of even size: a run a little over one block gives two halves.
  const std::int32_t rows = last - first + 1;
  const std::int32_t mostRows = std::max<std::int32_t>(1, kBlockCells / std::max<std::int32_t>(1, columns));
  const std::int32_t blockRows = (rows - 1) / ((rows - 1) / mostRows + 1) + 1;
  const std::int32_t blocks = (rows - 1) / blockRows + 1;
  auto blockFirst = [first, blockRows](std::int32_t k) { return first + k * blockRows; };
  if (blocks == 1 && !blocks_.pending()) {
    // One block is not worth a thread.
    if (rowProgress) {
      rowRuns_.clear();
      rowShown_ = first;
      report_.showProgress(first);
      report_.rowsDone(first);
    }
    if (!report_.betweenBlocks()) {
      abandonFile();
      return false;
    }
    format(first, last, out_.buffer(), scratch_);
    return flushIfFull();
  }

  blocksStep_ = report_.step();
  const std::int64_t base = blocks_.add(
      blocks,
      [format = std::forward<Format>(format), blockFirst, last, blocks](std::int32_t k, std::string& out,
                                                                        std::string& scratch) {
        format(blockFirst(k), k + 1 == blocks ? last : blockFirst(k + 1) - 1, out, scratch);
      },
      true);
  if (rowProgress) addRowRun(base, blocks, first, blockRows);
  // The window sees the rows go by about as they are written: this thread keeps
  // at most a few blocks ahead of the writing.
  constexpr std::int64_t kAhead = BlockFormatter::kSlots / 2;
  try {
    for (std::int32_t k = 0; k < blocks; ++k) {
      showRowBeingWritten();
      if (!report_.betweenBlocks()) {
        abandonFile();
        return false;
      }
      if (!blocks_.waitWritten(base + k - kAhead, scratch_)) return settle();
    }
    // What the blocks before refer to may go once this returns.
    if (!blocks_.waitWritten(base - 1, scratch_)) return settle();
  } catch (...) {
    blocksThrew();
    throw;
  }
  return true;
}

}  // namespace oq
