#pragma once
// What one export routine shares with its siblings: the report location, the
// hooks of its context, the output file being written, the size budget and
// the formatting of blocks of rows beside the writing.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/export/block_formatter.h"
#include "engine/export/export.h"
#include "engine/export/output_budget.h"
#include "engine/export/text_file.h"
#include "engine/export/write_trail.h"

namespace oq {

// The layout of every output file: "---", then items opened by the marker,
// their key lines indented under the first, CR LF line ends.
inline constexpr std::string_view kDocumentStart = "---\r\n";
inline constexpr std::string_view kItemMarker = "-  ";
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kKeyIndent = "   ";

inline constexpr int kOpenStep = 100;  // every routine: the workbook is opened

class Routine {
 public:
  // `writes`: the steps a failed write is reported at, by the piece it struck.
  Routine(std::string_view procedure, const std::string& outputPath, const WriteSteps& writes,
          const ExportContext& context);

  void report(int line, std::string description);

  // False once the window or the caller asked the run to stop.
  bool yield();
  // Between two blocks of work: a window is let in (so that it repaints and
  // answers Close while a sheet is written), a caller without one only asked
  // whether to stop. False once the run is to stop.
  bool betweenBlocks() { return watched() ? yield() : !stopped(); }
  // The same test without letting the window in.
  bool stopped();

  // Opening a workbook or reading a large worksheet takes a while. With a window
  // to keep answering, the read runs beside it and the routine yields until the
  // read is done; without one it runs here and costs no thread.
  template <class Read>
  auto whileYielding(Read&& read) -> decltype(read()) {
    if (!context_.yield) return read();
    auto pending = std::async(std::launch::async, std::forward<Read>(read));
    // A short read is not worth a yield: the window does not notice 50 ms.
    if (pending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      while (pending.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (cancelled_) continue;
        showRowBeingWritten();
        yield();
      }
    }
    return pending.get();
  }

  // The steps that open every row or column file: yield, the progress text
  // with its number, the hourglass. False once the window asked to stop.
  bool beginItem(std::int32_t number, int line) {
    line_ = line;
    if (!yield()) return false;
    showProgress(number);
    return true;
  }
  void showProgress(std::int32_t number);

  // How far through the workbook the routine is, for a window's bar: worksheet
  // `sheet` of `sheets` begins, its used range reaching `lastRow` as far as
  // known (0: not known yet); then `row` of it is being written.
  void atSheet(std::size_t sheet, std::size_t sheets, std::int32_t lastRow = 0);
  void sheetReaches(std::int32_t lastRow) { sheetLastRow_ = lastRow; }
  void rowsDone(std::int32_t row);

  // A workbook that cannot be opened is one report at its open step; the routine then
  // writes nothing at all, so no file suggests a conversion that did not happen.
  std::unique_ptr<Workbook> open(const std::string& workbookPath);
  // Whether the workbook has worksheet `index`: a reader may have to pass over
  // data to learn it (the tables of a content read once), which the window
  // sits out with its turns.
  bool hasSheet(Workbook& workbook, std::size_t index) {
    return whileYielding([&] { return workbook.hasSheet(index); });
  }
  // A worksheet whose data cannot be read is reported once (at the step that
  // reads its used range) and skipped.
  std::unique_ptr<Worksheet> load(Workbook& workbook, std::size_t index, int line);
  // How many worksheets could not be read: when that is all of them, the
  // workbook writes no file (one holding "---" alone would pass for an empty
  // conversion).
  void sheetUnreadable() { ++unreadableSheets_; }
  // A worksheet whose data cannot be read is left out of the output, which
  // the other sheets still make: one report naming it, at `line`.
  void sheetLeftOut(int line, const Workbook& workbook, std::size_t index, const std::string& reason);
  std::size_t unreadableSheets() const { return unreadableSheets_; }
  // A worksheet's reading refused the whole workbook (WorkbookRefused): one
  // report at `line`, the file being written goes, and the routine's writing
  // ends, the files it finished staying as when a write fails.
  void workbookRefused(int line, const std::string& reason) {
    refused_ = true;
    report(line, reason);
    abandonFile();
  }
  bool refused() const { return refused_; }

  // Adds the lower bound of a part about to be written to the workbook's. Once
  // the output cannot fit on its disk: one report at `line` naming `refused`
  // (the first file of the sheet that does not fit), the file being written
  // goes, and false (the routine's writing ends).
  bool fits(std::uint64_t bytes, int line, const std::string& refused);
  // The same for the rows of the routine's own file, which it names.
  bool fits(std::uint64_t bytes, int line) { return fits(bytes, line, out_.path()); }
  OutputBudget& budget() { return budget_; }

  void fileStarting(const std::string& path) {
    if (context_.fileStarting) context_.fileStarting(path);
  }
  void fileWritten(const std::string& path) {
    if (context_.fileWritten) context_.fileWritten(path);
  }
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
    Routine& routine;
    ~Settled() { routine.quietBlocks(); }
  };
  // A file of the caller's own failed to be written: one report, as for the
  // routine's own, at the step of the piece `trail` says it struck.
  void reportFile(const OutputFile& file, const WriteTrail& trail);

  // True when a window watches the run: it is let in between blocks of work.
  // A caller without one (the command line) is only asked whether to stop.
  bool watched() const { return static_cast<bool>(context_.yield); }
  bool quoteTyped() const { return context_.quoteTyped; }
  const ConversionOptions& conversion() const { return context_.conversion; }
  // The worksheets to convert, in workbook order; each entry of the options'
  // list that names none is reported at the open step.
  std::vector<std::size_t> chosenSheets(const Workbook& workbook);
  // A lower bound of a sheet's output: `layout`, the fewest bytes of its
  // items apart from their texts, and the texts the sheet shows from row
  // `first` on where every one of them is written.
  std::uint64_t outputBound(std::uint64_t layout, const Worksheet& rows, std::int32_t first) const;
  bool typedValues() const { return context_.typedValues; }
  const std::atomic<bool>* stopRequest() const { return context_.stop; }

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

  // Runs part(0, scratch) to part(parts - 1, scratch) on the routine's helper
  // thread and this one, each part taken by whichever is free (or all on this
  // one), each with room of its thread's own to work in; throws what a part threw.
  template <class Part>
  void inParts(std::int32_t parts, Part&& part);
  // The same, handed over to run behind the parts before without waiting for
  // them: returns the number of the last part, for waitParts(). What `part`
  // refers to must stay until then (or quietBlocks()). Parts kSlots or more
  // apart never run side by side: a part is begun only once the one that far
  // before it is done.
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

  // Runs a routine's body; a failure nobody expected (memory, a reader fault) is
  // reported at the step it happened in, and the closing steps still run.
  template <class Body>
  void run(Body&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      report(line_, e.what());
    }
    // The file being written stops short: it is not put under its name.
    dropBlocks();
    out_.discard();
  }
  int line_ = kOpenStep;  // the step being run, for failures caught by run()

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
  // Before a yield: the progress text shows the first row of the oldest block
  // of rows not yet out, the row the writing is at.
  void showRowBeingWritten();
  // Blocks of rows handed over, from the rows' `firstRow` on, `blockRows` a block.
  void addRowRun(std::int64_t firstBlock, std::int32_t blocks, std::int32_t firstRow, std::int32_t blockRows);
  // Forgets the runs whose blocks are all out; how many blocks are.
  std::int64_t rowRunsOut();

  // Blocks of rows handed over whose rows the progress text counts.
  struct RowRun {
    std::int64_t firstBlock;  // as the block formatter numbers them
    std::int32_t blocks, firstRow, blockRows;
    bool shown = false;
  };

  std::string location_;
  const WriteSteps& writes_;
  const ExportContext& context_;
  OutputFile out_;
  WriteTrail trail_;
  OutputBudget budget_;
  std::size_t unreadableSheets_ = 0;
  bool refused_ = false;
  std::string scratch_;
  BlockFormatter blocks_;
  bool blocksFailed_ = false;  // a write of theirs failed, not reported yet
  int blocksLine_ = 0;         // the step the blocks handed over were formatted at
  std::deque<RowRun> rowRuns_;
  std::int32_t rowShown_ = 0;
  std::string progressText_;
  bool cancelled_ = false;
  std::size_t sheet_ = 0, sheets_ = 0;
  std::int32_t sheetLastRow_ = 0;
  std::int32_t rowDone_ = -1;
};

// The worksheets a conversion writes, one at a time in workbook order: every
// one as the reader meets it (a content read once is not passed over first
// to count its tables), or those the options' list names.
class SheetChoice {
 public:
  SheetChoice(Routine& routine, Workbook& workbook)
      : routine_(routine), workbook_(workbook), listed_(!routine.conversion().sheets.empty()) {
    if (listed_) chosen_ = routine.chosenSheets(workbook);
  }
  // The next worksheet's index; false after the last.
  bool next(std::size_t& index) {
    if (listed_) {
      if (at_ >= chosen_.size()) return false;
      index = chosen_[at_++];
    } else {
      if (!routine_.hasSheet(workbook_, at_)) return false;
      index = at_++;
    }
    ++given_;
    return true;
  }
  // How many next() gave.
  std::size_t given() const { return given_; }
  // A list of worksheets none of which is there.
  bool noneNamed() const { return listed_ && chosen_.empty(); }

 private:
  Routine& routine_;
  Workbook& workbook_;
  bool listed_;
  std::vector<std::size_t> chosen_;
  std::size_t at_ = 0;
  std::size_t given_ = 0;
};

template <class Format>
bool Routine::appendInBlocks(std::int32_t first, std::int32_t last, std::int32_t columns, Format&& format,
                             bool rowProgress) {
  if (first > last) return true;
  // Blocks of another step go out first, so that a failure is reported at its own.
  if (blocks_.pending() && line_ != blocksLine_ && !settle()) return false;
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
      showProgress(first);
      rowsDone(first);
    }
    if (!betweenBlocks()) {
      abandonFile();
      return false;
    }
    format(first, last, out_.buffer(), scratch_);
    return flushIfFull();
  }

  blocksLine_ = line_;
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
      if (!betweenBlocks()) {
        abandonFile();
        return false;
      }
      if (!blocks_.waitWritten(base + k - kAhead, scratch_)) return settle();
    }
    // What the blocks before refer to may go once this returns.
    if (!blocks_.waitWritten(base - 1, scratch_)) return settle();
  } catch (...) {
    dropBlocks();
    line_ = blocksLine_;
    throw;
  }
  return true;
}

template <class Part>
void Routine::inParts(std::int32_t parts, Part&& part) {
  if (parts <= 0) return;
  waitForBlocks();
  const std::int64_t base = blocks_.add(
      parts, [&](std::int32_t k, std::string&, std::string& scratch) { part(k, scratch); }, false);
  try {
    blocks_.waitWritten(base + parts - 1, scratch_);
  } catch (...) {
    blocks_.drop();
    throw;
  }
}

}  // namespace oq
