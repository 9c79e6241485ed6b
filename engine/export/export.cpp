#include "engine/export/export.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/export/output_budget.h"
#include "engine/export/output_paths.h"
#include "engine/export/text_file.h"
#include "engine/export/yaml_text.h"

namespace oq {

namespace {

constexpr std::string_view kDocumentStart = "---\r\n";
constexpr std::string_view kItemMarker = "-  ";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kKeyIndent = "   ";
constexpr std::string_view kProgressPrefix = "Please wait.. processing.. ";

// The steps of the routines, by the line their reports name: each routine's
// are set down once here, and the writers below take them as a table.
constexpr int kOpenStep = 100;  // every routine: the workbook is opened

// A sheet's rows as the items of one file: the whole-workbook and sheet routines.
struct ItemSteps {
  int startFile;  // the file is started
  int load;       // the sheet is read
  int beginItem;  // an item (row) begins: the yield, the progress text
  int item;       // its cells are written
  int flush;      // the file is flushed, and closed at the end
};
constexpr ItemSteps kBookSteps{106, 112, 120, 134, 140};
constexpr int kBookNextSheet = 110;  // the yield before each sheet
constexpr ItemSteps kSheetSteps{112, 114, 122, 136, 142};

// A file an item: the row and column routines.
struct FileSteps {
  int load;       // the sheet is read
  int beginItem;  // an item (row, column) begins: the yield, the progress text
  int startFile;  // its file is started
  int item;       // its cells are written
  int flush;      // the file is flushed
  int finish;     // the file is closed
};
constexpr FileSteps kRowSteps{108, 116, 126, 136, 142, 142};
constexpr FileSteps kColumnSteps{108, 116, 126, 136, 138, 142};

// Cells a block of rows holds without a window: large enough that handing a
// block over costs nothing next to formatting it, small enough that the few
// blocks in flight stay well under a megabyte each.
constexpr std::int32_t kBlockCells = 16384;

// Formats the blocks of a run of rows on this thread and a helper, whichever
// is free, for the writer to take in order. A fixed ring of texts: a block is
// formatted only once the one kSlots before it is written, so memory stays a
// few blocks whatever the sheet's size. One helper serves every run of the
// routine (a sheet read in blocks makes many short runs), started with the
// first run that has two blocks; without a thread to be had, this thread
// formats every block. The first failure of a block's formatting is thrown to
// the writer.
class BlockFormatter {
 public:
  static constexpr std::int32_t kSlots = 4;
  // Formats block k into `out` (cleared), with room of its thread's own to work in.
  using Format = std::function<void(std::int32_t k, std::string& out, std::string& scratch)>;

  BlockFormatter() = default;
  BlockFormatter(const BlockFormatter&) = delete;
  BlockFormatter& operator=(const BlockFormatter&) = delete;
  ~BlockFormatter() {
    if (!helper_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    helper_.join();
  }

  // Starts a run of `blocks` blocks; end() must follow before the next, and
  // before anything `format` refers to goes away.
  void begin(std::int32_t blocks, Format format) {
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

  // Block k's text once it is formatted; this thread formats blocks itself
  // while it waits, whenever one is free.
  const std::string& waitFor(std::int32_t k, std::string& scratch) {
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

  // Block k is out: its slot may take the block kSlots after it.
  void written(std::int32_t k) {
    {
      std::lock_guard lock(mutex_);
      writtenUpTo_ = k + 1;
    }
    changed_.notify_all();
  }

  // Ends the run, however it went: once the helper has let go of its block.
  void end() {
    std::unique_lock lock(mutex_);
    running_ = false;
    changed_.wait(lock, [&] { return !helperBusy_; });
    format_ = nullptr;
  }

 private:
  static std::size_t slotOf(std::int32_t k) { return static_cast<std::size_t>(k % kSlots); }
  bool claimable() const { return running_ && !error_ && next_ < blocks_ && next_ < writtenUpTo_ + kSlots; }

  void help() {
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

  void formatNext(std::unique_lock<std::mutex>& lock, std::string& scratch) {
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

  std::array<std::string, kSlots> slots_;    // kept from run to run with their room
  std::array<std::int32_t, kSlots> done_{};  // the block each slot holds, once formatted
  std::int32_t blocks_ = 0;
  std::int32_t next_ = 0;  // the first block nobody has claimed
  std::int32_t writtenUpTo_ = 0;
  Format format_;
  std::exception_ptr error_;
  bool running_ = false;
  bool helperBusy_ = false;
  bool quit_ = false;
  bool noHelper_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread helper_;
};

// What one export routine shares with its siblings: the report location, the
// current output file and the hooks of the context.
class Routine {
 public:
  Routine(std::string_view procedure, const std::string& outputPath, const ExportContext& context)
      : location_(errorLocation(kExportModule, procedure)), context_(context), budget_(outputPath, context.freeSpace) {
    progressText_ = kProgressPrefix;
  }

  void report(int line, std::string description) {
    if (context_.reporter) context_.reporter->report({std::move(description), location_, line});
  }

  // False once the window or the caller asked the run to stop.
  bool yield() {
    if (context_.stop && context_.stop->load(std::memory_order_relaxed)) cancelled_ = true;
    if (cancelled_) return false;
    if (!context_.yield || context_.yield()) return true;
    cancelled_ = true;
    return false;
  }
  // Between two blocks of work: a window is let in (so that it repaints and
  // answers Close while a sheet is written), a caller without one only asked
  // whether to stop. False once the run is to stop.
  bool betweenBlocks() { return watched() ? yield() : !stopped(); }
  // The same test without letting the window in.
  bool stopped() {
    if (context_.stop && context_.stop->load(std::memory_order_relaxed)) cancelled_ = true;
    return cancelled_;
  }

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
        if (!cancelled_) yield();
      }
    }
    return pending.get();
  }

  // The steps that open every item (row) or column file: yield, the progress
  // text with its number, the hourglass. False once the window asked to stop.
  bool beginItem(std::int32_t number, int line) {
    line_ = line;
    if (!yield()) return false;
    showProgress(number);
    return true;
  }
  void showProgress(std::int32_t number) {
    if (!context_.progress) return;
    progressText_.resize(kProgressPrefix.size());
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    progressText_.append(digits, end);
    context_.progress->progressText(progressText_);
    context_.progress->busy();
  }

  // A workbook that cannot be opened is one report at its open step; the routine then
  // writes nothing at all, so no file suggests a conversion that did not happen.
  std::unique_ptr<Workbook> open(const std::string& workbookPath) {
    try {
      auto workbook = whileYielding([&] { return OpenWorkbook(workbookPath, context_); });
      // Stopped while it opened: no file is started.
      if (stopped()) return nullptr;
      return workbook;
    } catch (const std::exception& e) {
      report(kOpenStep, e.what());
      return nullptr;
    }
  }

  // A worksheet whose data cannot be read is reported once (at the step that
  // reads its used range) and skipped.
  std::unique_ptr<Worksheet> load(Workbook& workbook, std::size_t index, int line) {
    try {
      return whileYielding([&] { return workbook.loadSheet(index); });
    } catch (const std::exception& e) {
      sheetUnreadable();
      report(line, e.what());
      return nullptr;
    }
  }
  // How many worksheets could not be read: when that is all of them, the
  // workbook writes no file (one holding "---" alone would pass for an empty
  // conversion).
  void sheetUnreadable() { ++unreadableSheets_; }
  std::size_t unreadableSheets() const { return unreadableSheets_; }

  // Adds the lower bound of a part about to be written to the workbook's. Once
  // the output cannot fit on its disk: one report at `line`, the file being
  // written goes, and false (the routine's writing ends).
  bool fits(std::uint64_t bytes, int line) {
    if (budget_.add(bytes)) return true;
    report(line, budget_.refusal());
    abandonFile();
    return false;
  }
  OutputBudget& budget() { return budget_; }

  void fileStarting(const std::string& path) {
    if (context_.fileStarting) context_.fileStarting(path);
  }
  // A whole file holding the document start alone, beside the one being written.
  bool writeDocumentStartFile(const std::string& path, int line) {
    fileStarting(path);
    OutputFile file;
    if (file.open(path)) file.buffer() += kDocumentStart;
    if (!file.close()) {
      reportFile(file, line);
      return false;
    }
    fileWritten(path);
    return true;
  }

  // Starts a file with its "---" line. The first failing write ends the routine's
  // writing: one report, not one per cell.
  bool startFile(const std::string& path, int line) {
    fileStarting(path);
    if (!out_.open(path)) return writeFailed(line);
    out_.buffer() += kDocumentStart;
    return true;
  }
  bool flushIfFull(int line) { return out_.flushIfFull() || writeFailed(line); }
  bool write(std::string_view text, int line) { return out_.write(text) || writeFailed(line); }
  bool finishFile(int line) {
    if (!out_.close()) return writeFailed(line);
    if (context_.fileWritten) context_.fileWritten(out_.path());
    return true;
  }
  // The run was stopped: the file being written goes, so that no half-written
  // file (a lone "---" and a marker) looks like a conversion.
  void abandonFile() { out_.remove(); }

  std::string& buffer() { return out_.buffer(); }
  // A file of the caller's own failed to be written: one report, as for the routine's own.
  void reportFile(const OutputFile& file, int line) {
    if (context_.reporter) context_.reporter->report({file.error(), location_, line, file.errorNumber()});
  }
  void fileWritten(const std::string& path) {
    if (context_.fileWritten) context_.fileWritten(path);
  }
  std::uint64_t fileSize() const { return out_.size(); }
  // Takes back what was written after `size` bytes.
  bool cutFileTo(std::uint64_t size, int line) { return out_.truncate(size) || writeFailed(line); }

  // True when a window watches the run: it then gets its yields and progress
  // steps cell by cell and row by row, and the routine stays on its one thread.
  // A caller without a window (the command line) gets progress and the stop
  // test once a block of rows.
  bool watched() const { return static_cast<bool>(context_.yield); }
  bool quoteTyped() const { return context_.quoteTyped; }
  const std::atomic<bool>* stopRequest() const { return context_.stop; }

  // Appends the text of rows [first, last] as format(from, to, out, scratch)
  // writes it, in blocks of about kBlockCells cells (`columns` a row) that a
  // helper thread and this one format side by side, a few blocks ahead of the
  // writing (cell texts cost more than the writing). Blocks go out in order.
  // False once a write failed (reported at `flushLine`) or the caller asked to
  // stop (the file is then removed). `rowProgress`: the rows are the items counted.
  template <class Format>
  bool appendInBlocks(std::int32_t first, std::int32_t last, std::int32_t columns, Format&& format, int flushLine,
                      bool rowProgress) {
    if (first > last) return true;
    // Blocks of even size: a run a little over one block gives two halves.
    const std::int32_t rows = last - first + 1;
    const std::int32_t mostRows = std::max<std::int32_t>(1, kBlockCells / std::max<std::int32_t>(1, columns));
    const std::int32_t blockRows = (rows - 1) / ((rows - 1) / mostRows + 1) + 1;
    const std::int32_t blocks = (rows - 1) / blockRows + 1;
    auto blockFirst = [&](std::int32_t k) { return first + k * blockRows; };
    auto blockLast = [&](std::int32_t k) { return k + 1 == blocks ? last : first + (k + 1) * blockRows - 1; };
    if (blocks == 1) {
      // One block is not worth a thread.
      if (!betweenBlocks()) {
        abandonFile();
        return false;
      }
      if (rowProgress) showProgress(first);
      format(first, last, out_.buffer(), scratch_);
      return flushIfFull(flushLine);
    }

    blocks_.begin(blocks, [&](std::int32_t k, std::string& out, std::string& scratch) {
      format(blockFirst(k), blockLast(k), out, scratch);
    });
    struct End {
      BlockFormatter& blocks;
      ~End() { blocks.end(); }
    } end{blocks_};
    for (std::int32_t k = 0; k < blocks; ++k) {
      if (!betweenBlocks()) {
        abandonFile();
        return false;
      }
      if (rowProgress) showProgress(blockFirst(k));
      if (!write(blocks_.waitFor(k, scratch_), flushLine)) return false;
      blocks_.written(k);
    }
    return true;
  }

  // Runs part(0, scratch) and part(1, scratch) side by side, on the routine's
  // helper thread and this one (or one after the other on this one), each with
  // room of its thread's own to work in; throws what a part threw.
  template <class Part>
  void inTwo(Part&& part) {
    blocks_.begin(2, [&](std::int32_t k, std::string&, std::string& scratch) { part(k, scratch); });
    struct End {
      BlockFormatter& blocks;
      ~End() { blocks.end(); }
    } end{blocks_};
    for (std::int32_t k = 0; k < 2; ++k) {
      blocks_.waitFor(k, scratch_);
      blocks_.written(k);
    }
  }

  // Appends the displayed text of one cell, quoted when it would not read back.
  void appendCell(const Worksheet& sheet, std::int32_t row, std::int32_t column) {
    std::string& buf = out_.buffer();
    const std::size_t from = buf.size();
    sheet.appendText(row, column, buf);
    if (buf.size() != from || context_.quoteTyped) quoteTailIfNeeded(buf, from, scratch_, context_.quoteTyped);
  }

  // Runs a routine's body; a failure nobody expected (memory, a reader fault) is
  // reported at the step it happened in, and the closing steps still run.
  template <class Body>
  void run(Body&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      report(line_, e.what());
      // The file being written stops short: it is not put under its name.
    }
    out_.discard();
  }
  int line_ = kOpenStep;  // the step being run, for failures caught by run()

 private:
  bool writeFailed(int line) {
    if (context_.reporter) context_.reporter->report({out_.error(), location_, line, out_.errorNumber()});
    out_.discard();
    return false;
  }

  std::string location_;
  const ExportContext& context_;
  OutputFile out_;
  OutputBudget budget_;
  std::size_t unreadableSheets_ = 0;
  std::string scratch_;
  BlockFormatter blocks_;
  std::string progressText_;
  bool cancelled_ = false;
};

bool qualifies(std::int32_t lastRow, std::int32_t lastColumn) { return lastRow > 1 && lastColumn > 1; }

// The fewest bytes `rows` row items take with these key lines, whatever the
// cells hold: the marker, every key line with its line end, the empty line
// (and `perItem` more each, such as a file's "---" line).
std::uint64_t rowItemsBound(std::int64_t rows, const std::vector<std::string>& keyLines, std::uint64_t perItem = 0) {
  std::uint64_t item = kItemMarker.size() + kLineEnd.size() + perItem;
  for (const std::string& k : keyLines) item += k.size() + kLineEnd.size();
  return SaturatingProduct(static_cast<std::uint64_t>(std::max<std::int64_t>(rows, 0)), item);
}

std::vector<std::string> headerTexts(const Worksheet& sheet, std::int32_t lastColumn) {
  std::vector<std::string> texts(static_cast<std::size_t>(lastColumn));
  for (std::int32_t c = 1; c <= lastColumn; ++c) sheet.appendText(1, c, texts[c - 1]);
  return texts;
}

// For each column, the text that opens its key line inside a row item: the
// indentation (none for column 1, which follows the item marker) and the key.
// Built once per worksheet, so a cell costs a few appends.
std::vector<std::string> rowItemKeyLines(const Worksheet& sheet, std::int32_t lastColumn, bool quoteTyped) {
  std::vector<std::string> keys = uniqueKeys(headerTexts(sheet, lastColumn));
  std::vector<std::string> lines(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) lines[i] = kKeyIndent;
    appendKeyIntro(lines[i], keys[i], kKeyIndent, quoteTyped);
  }
  return lines;
}

// One row as one item: the marker, a key line per column, the empty line.
bool appendRowItem(Routine& routine, const Worksheet& sheet, std::int32_t row,
                   const std::vector<std::string>& keyLines) {
  std::string& buf = routine.buffer();
  buf += kItemMarker;
  for (std::int32_t c = 1; c <= static_cast<std::int32_t>(keyLines.size()); ++c) {
    if (!routine.yield()) return false;
    buf += keyLines[c - 1];
    routine.appendCell(sheet, row, c);
    buf += kLineEnd;
  }
  buf += kLineEnd;
  return true;
}

// Rows [first, last] as items into `out`, as appendRowItem writes them; for
// callers without a window to yield to. Touches nothing but its arguments, so
// that two threads can format different rows of one sheet at once. A row's
// texts are fetched in one call into `scratch` and written out from there.
void formatRowItems(const Worksheet& sheet, std::int32_t first, std::int32_t last,
                    const std::vector<std::string>& keyLines, bool quoteTyped, std::string& out, std::string& scratch) {
  const auto columns = static_cast<std::int32_t>(keyLines.size());
  // What goes before each cell's text: the line end of the cell before it (or
  // the item marker) and the key line, one append a cell.
  std::vector<std::string> before(keyLines.size());
  for (std::size_t c = 0; c < keyLines.size(); ++c) {
    before[c] = c == 0 ? kItemMarker : kLineEnd;
    before[c] += keyLines[c];
  }
  std::vector<std::size_t> ends;
  // Texts the sheet knows to be plain (numbers, booleans) go out unlooked-at;
  // typed ones are quoted, so then every text is looked at.
  std::vector<std::uint8_t> plain;
  for (std::int32_t r = first; r <= last; ++r) {
    scratch.clear();
    sheet.appendRowTexts(r, columns, scratch, ends, quoteTyped ? nullptr : &plain);
    std::size_t from = 0;
    for (std::size_t c = 0; c < before.size(); ++c) {
      out += before[c];
      const std::size_t to = ends[c];
      if (!quoteTyped && plain[c])
        out.append(scratch.data() + from, to - from);
      else if (to != from || quoteTyped)
        appendScalar(out, std::string_view(scratch.data() + from, to - from), quoteTyped);
      from = to;
    }
    out += "\r\n\r\n";  // the last cell's line end and the empty line
  }
}

// The data rows of a sheet from `first` on as items: row by row with yields and
// progress for a window, in blocks on two threads without one.
bool appendRowItems(Routine& routine, const Worksheet& sheet, std::int32_t first, std::int32_t lastRow,
                    const std::vector<std::string>& keyLines, const ItemSteps& steps) {
  if (first <= lastRow && !routine.fits(rowItemsBound(lastRow - first + 1, keyLines), steps.beginItem)) return false;
  if (!routine.watched()) {
    routine.line_ = steps.item;
    return routine.appendInBlocks(
        first, lastRow, static_cast<std::int32_t>(keyLines.size()),
        [&](std::int32_t first, std::int32_t last, std::string& out, std::string& scratch) {
          formatRowItems(sheet, first, last, keyLines, routine.quoteTyped(), out, scratch);
        },
        steps.flush, true);
  }
  for (std::int32_t r = first; r <= lastRow; ++r) {
    if (!routine.beginItem(r, steps.beginItem)) {
      routine.abandonFile();
      return false;
    }
    routine.line_ = steps.item;
    if (!appendRowItem(routine, sheet, r, keyLines)) {
      routine.abandonFile();
      return false;
    }
    if (!routine.flushIfFull(steps.flush)) return false;
  }
  return true;
}

// A step of reading a sheet in blocks, as read(step): false once it failed, the
// failure (its data is bad) kept in `failure` as the one line to report. With
// a window, it is let in while the step waits for the reading.
struct Step {
  Routine& routine;
  std::string& failure;
  template <class F>
  bool operator()(F&& step) const {
    try {
      routine.whileYielding([&] { step(); });
      return true;
    } catch (const std::exception& e) {
      failure = e.what();
      return false;
    }
  }
};

// The last column a sheet read in blocks is taken to reach until its end: what
// its file declares, or else what its first block reaches.
std::int32_t assumedLastColumn(const SheetInBlocks& blocks, const Worksheet& first) {
  return blocks.declaredLastColumn() > 0 ? blocks.declaredLastColumn() : first.lastColumn();
}

// The keys of rows written from blocks, taken from the first block: the last
// column assumed (-1 where the sheet gives no items to write ahead) and a key
// line a column.
struct BlockKeys {
  std::int32_t columns = 0;  // 0 until the first block came
  std::vector<std::string> lines;

  void takeFrom(const Routine& routine, const SheetInBlocks& blocks, const Worksheet& first) {
    columns = assumedLastColumn(blocks, first);
    if (columns > 1)
      lines = rowItemKeyLines(first, columns, routine.quoteTyped());
    else
      columns = -1;
  }
};

// Without a window, a worksheet that its reader hands over in blocks is written
// while the rest of it is still read. The items of each block are formatted
// with the keys of the sheet's first row and the last column the file declares
// (or else the first block reaches). Where the whole sheet turns out otherwise
// (another last column, rows out of order, merged areas, too small to give
// items), what was written for it is taken back and it is written from the
// whole sheet, as it would have been. A sheet that cannot be read is reported
// at its load step and leaves nothing. False once the routine is to end.
bool appendSheetInBlocks(Routine& routine, SheetInBlocks& blocks, const ItemSteps& steps) {
  const std::uint64_t mark = routine.fileSize();
  // What is taken back is not asked for twice.
  const std::uint64_t budgetMark = routine.budget().mark();
  std::string failure;
  const Step read{routine, failure};
  auto failed = [&] {
    routine.budget().restore(budgetMark);
    routine.sheetUnreadable();
    if (!routine.cutFileTo(mark, steps.flush)) return false;
    routine.report(steps.load, failure);
    return true;
  };
  BlockKeys keys;
  std::int32_t written = 1;  // rows written so far; the first gives the keys
  std::unique_ptr<Worksheet> block, last;
  for (; read([&] { block = blocks.nextBlock(); }) && block; last = std::move(block)) {
    if (keys.columns == 0) keys.takeFrom(routine, blocks, *block);
    if (keys.columns < 0 || block->lastRow() <= written) continue;
    if (!routine.fits(rowItemsBound(block->lastRow() - written, keys.lines), steps.beginItem)) return false;
    routine.line_ = steps.item;
    const Worksheet& rows = *block;
    if (!routine.appendInBlocks(
            written + 1, block->lastRow(), static_cast<std::int32_t>(keys.lines.size()),
            [&](std::int32_t first, std::int32_t last, std::string& out, std::string& scratch) {
              formatRowItems(rows, first, last, keys.lines, routine.quoteTyped(), out, scratch);
            },
            steps.flush, true))
      return false;
    written = block->lastRow();
  }
  // Stopped while the sheet was read: the reading ended early, the file goes.
  if (routine.stopped()) {
    routine.abandonFile();
    return false;
  }
  std::int32_t lastRow = 0, lastColumn = 0;
  bool same = false;
  if (failure.empty()) read([&] { same = blocks.end(lastRow, lastColumn); });
  if (!failure.empty()) return failed();
  // All the cells were in the blocks written: the rows left, if any, are empty.
  if (keys.columns > 1 && same && lastColumn == keys.columns && qualifies(lastRow, lastColumn))
    return written >= lastRow || appendRowItems(routine, *last, written + 1, lastRow, keys.lines, steps);
  if (routine.fileSize() != mark && !routine.cutFileTo(mark, steps.flush)) return false;
  routine.budget().restore(budgetMark);
  if (!qualifies(lastRow, lastColumn)) return true;
  std::unique_ptr<Worksheet> sheet;
  if (!read([&] { sheet = blocks.whole(); })) return failed();
  keys.lines = rowItemKeyLines(*sheet, lastColumn, routine.quoteTyped());
  return appendRowItems(routine, *sheet, 2, lastRow, keys.lines, steps);
}

// The sheet in blocks, where the reader can.
std::unique_ptr<SheetInBlocks> sheetInBlocks(Routine& routine, Workbook& workbook, std::size_t index) {
  try {
    auto blocks = workbook.loadSheetInBlocks(index);
    if (blocks) blocks->stopWhen(routine.stopRequest());
    return blocks;
  } catch (const std::exception&) {
    return nullptr;  // read whole, which reports the failure
  }
}

// The items of one column file, for callers without a window: each a line
// with the column's key and the cell's text.
class ColumnItems {
 public:
  ColumnItems(const std::string& itemStart, bool quoteTyped) : itemStart_(itemStart), quoteTyped_(quoteTyped) {
    nextItemStart_ = kLineEnd;
    nextItemStart_ += itemStart;
  }
  // Rows [first, last] of `column` as items into `out`: the texts in one call
  // into `scratch`, then the line end of the item before and the key, one
  // append an item. Touches nothing but its arguments, for two threads at once.
  void append(const Worksheet& sheet, std::int32_t column, std::int32_t first, std::int32_t last, std::string& out,
              std::string& scratch) const {
    if (first > last) return;
    std::vector<std::size_t> ends;
    std::vector<std::uint8_t> plain;  // as formatRowItems uses it
    scratch.clear();
    sheet.appendColumnTexts(column, first, last, scratch, ends, quoteTyped_ ? nullptr : &plain);
    std::size_t from = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      out += i == 0 ? itemStart_ : nextItemStart_;
      if (!quoteTyped_ && plain[i])
        out.append(scratch.data() + from, ends[i] - from);
      else if (ends[i] != from || quoteTyped_)
        appendScalar(out, std::string_view(scratch.data() + from, ends[i] - from), quoteTyped_);
      from = ends[i];
    }
    out += kLineEnd;
  }

 private:
  const std::string& itemStart_;
  bool quoteTyped_;
  std::string nextItemStart_;
};

// What opens every item of column c's file: the marker and the column's key.
// Every item there has that one key, so keys cannot collide inside an item;
// only an empty header needs a name.
std::string columnItemStart(const std::vector<std::string>& headers, std::int32_t c, bool quoteTyped) {
  std::string start(kItemMarker);
  const std::string& header = headers[static_cast<std::size_t>(c - 1)];
  appendKeyIntro(start, header.empty() ? columnLetters(c) : header, kKeyIndent, quoteTyped);
  return start;
}

// The fewest bytes the column files with these item starts take for `rows`
// rows, whatever the cells hold (`wholeFiles`: with each file's "---" line
// and closing line end).
std::uint64_t columnFilesBound(std::int64_t rows, const std::vector<std::string>& itemStarts, bool wholeFiles) {
  std::uint64_t bound = 0;
  for (const std::string& start : itemStarts) {
    const std::uint64_t file =
        SaturatingProduct(static_cast<std::uint64_t>(std::max<std::int64_t>(rows, 0)), start.size() + kLineEnd.size());
    bound += std::min(file, std::uint64_t(1) << 62);
    if (wholeFiles) bound += kDocumentStart.size() + kLineEnd.size();
  }
  return bound;
}

bool writeColumnFiles(Routine& routine, const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn,
                      const std::string& outputPath, std::int32_t& itemNumber) {
  const auto headers = headerTexts(sheet, lastColumn);
  {
    std::vector<std::string> starts;
    starts.reserve(static_cast<std::size_t>(lastColumn));
    for (std::int32_t c = 1; c <= lastColumn; ++c) starts.push_back(columnItemStart(headers, c, routine.quoteTyped()));
    if (!routine.fits(columnFilesBound(lastRow - 1, starts, true), kColumnSteps.startFile)) return false;
  }
  for (std::int32_t c = 1; c <= lastColumn; ++c) {
    if (!routine.beginItem(c, kColumnSteps.beginItem)) return false;
    const std::string itemStart = columnItemStart(headers, c, routine.quoteTyped());
    routine.line_ = kColumnSteps.startFile;
    if (!routine.startFile(numberedOutputPath(outputPath, itemNumber++), kColumnSteps.startFile)) return false;
    if (!routine.watched()) {
      routine.line_ = kColumnSteps.item;
      ColumnItems items(itemStart, routine.quoteTyped());
      const bool written = routine.appendInBlocks(
          2, lastRow, 1,
          [&](std::int32_t first, std::int32_t last, std::string& out, std::string& scratch) {
            items.append(sheet, c, first, last, out, scratch);
          },
          kColumnSteps.flush, false);
      if (!written) return false;
    }
    std::string& buf = routine.buffer();
    for (std::int32_t r = 2; r <= lastRow && routine.watched(); ++r) {
      routine.line_ = kColumnSteps.item;
      if (!routine.yield()) {
        routine.abandonFile();
        return false;
      }
      buf += itemStart;
      routine.appendCell(sheet, r, c);
      buf += kLineEnd;
      if (!routine.flushIfFull(kColumnSteps.flush)) return false;
    }
    buf += kLineEnd;
    routine.line_ = kColumnSteps.finish;
    if (!routine.finishFile(kColumnSteps.finish)) return false;
  }
  return true;
}

// Column files without a window, from a worksheet read in blocks: the files of
// all its columns are written at once as the blocks come (the columns shared
// between two threads), and closed in order at its end. Their keys come from
// the first block's first row and their number from the last column the file
// declares (or else the first block reaches). Where the whole sheet turns out
// otherwise, they are removed and written from the whole sheet one after the
// other, as they would have been. A stop, a failing write or a sheet that
// cannot be read leaves none of them. False once the routine is to end.
bool writeColumnsInBlocks(Routine& routine, SheetInBlocks& blocks, const std::string& outputPath,
                          std::int32_t& itemNumber) {
  // Beyond this many files at once, the sheet is written from whole.
  constexpr std::int32_t kFilesAtOnce = 256;
  std::string failure;
  const Step read{routine, failure};
  std::vector<std::unique_ptr<OutputFile>> files;
  const std::uint64_t budgetMark = routine.budget().mark();
  auto removeAll = [&] {
    for (auto& f : files) f->remove();
    routine.budget().restore(budgetMark);
  };
  auto unreadable = [&] {
    removeAll();
    routine.sheetUnreadable();
    routine.report(kColumnSteps.load, failure);
    return true;
  };
  std::unique_ptr<Worksheet> block, last;
  if (!read([&] { block = blocks.nextBlock(); })) return unreadable();
  std::int32_t columns = 0;
  if (block) columns = assumedLastColumn(blocks, *block);
  std::vector<std::string> itemStarts;
  std::vector<ColumnItems> items;
  if (columns > 1 && columns <= kFilesAtOnce) {
    const auto headers = headerTexts(*block, columns);
    for (std::int32_t c = 1; c <= columns; ++c) {
      itemStarts.push_back(columnItemStart(headers, c, routine.quoteTyped()));
      files.push_back(std::make_unique<OutputFile>());
      const std::string path = numberedOutputPath(outputPath, itemNumber + c - 1);
      routine.fileStarting(path);
      if (!files.back()->open(path)) {
        routine.reportFile(*files.back(), kColumnSteps.startFile);
        files.pop_back();
        removeAll();
        return false;
      }
      files.back()->buffer() += kDocumentStart;
    }
    items.reserve(itemStarts.size());
    for (const std::string& start : itemStarts) items.emplace_back(start, routine.quoteTyped());
  }
  // Column files [from, to) get rows [first, last]; false once one fails.
  auto format = [&](std::int32_t from, std::int32_t to, const Worksheet& rows, std::int32_t first, std::int32_t last,
                    std::string& scratch) {
    for (std::int32_t c = from; c < to; ++c) {
      items[static_cast<std::size_t>(c)].append(rows, c + 1, first, last, files[c]->buffer(), scratch);
      if (!files[c]->flushIfFull()) return false;
    }
    return true;
  };
  auto failedFile = [&](int line) {
    for (auto& f : files)
      if (!f->error().empty()) {
        routine.reportFile(*f, line);
        break;
      }
    removeAll();
    return false;
  };
  std::string scratch;
  std::int32_t written = 1;  // rows written so far; the first gives the keys
  for (; block; last = std::move(block), read([&] { block = blocks.nextBlock(); })) {
    if (files.empty() || block->lastRow() <= written) continue;
    if (!routine.betweenBlocks()) {
      removeAll();
      return false;
    }
    if (!routine.fits(columnFilesBound(block->lastRow() - written, itemStarts, written == 1), kColumnSteps.startFile)) {
      removeAll();
      return false;
    }
    routine.showProgress(block->lastRow());
    const std::int32_t half = columns / 2;
    bool ok[2] = {true, true};
    routine.inTwo([&](std::int32_t k, std::string& room) {
      ok[k] = k == 0 ? format(0, half, *block, written + 1, block->lastRow(), room)
                     : format(half, columns, *block, written + 1, block->lastRow(), room);
    });
    if (!ok[0] || !ok[1]) return failedFile(kColumnSteps.flush);
    written = block->lastRow();
  }
  // Stopped while the sheet was read: the reading ended early, the files go.
  if (routine.stopped()) {
    removeAll();
    return false;
  }
  if (!failure.empty()) return unreadable();
  std::int32_t lastRow = 0, lastColumn = 0;
  bool same = false;
  if (!read([&] { same = blocks.end(lastRow, lastColumn); })) return unreadable();
  if (!files.empty() && same && lastColumn == columns && qualifies(lastRow, lastColumn)) {
    // All the cells were in the blocks written: the rows left, if any, are empty.
    if (written < lastRow && !format(0, columns, *last, written + 1, lastRow, scratch))
      return failedFile(kColumnSteps.flush);
    for (auto& f : files) {
      f->buffer() += kLineEnd;
      if (!f->close()) {
        routine.reportFile(*f, kColumnSteps.finish);
        for (auto& rest : files)
          if (rest->isOpen()) rest->remove();
        return false;
      }
      routine.fileWritten(f->path());
    }
    itemNumber += columns;
    return true;
  }
  removeAll();
  if (!qualifies(lastRow, lastColumn)) return true;
  std::unique_ptr<Worksheet> sheet;
  if (!read([&] { sheet = blocks.whole(); })) return unreadable();
  return writeColumnFiles(routine, *sheet, lastRow, lastColumn, outputPath, itemNumber);
}

// The row files of a whole sheet from row 2 on, numbered from itemNumber on.
// False once the routine is to end.
bool writeRowFiles(Routine& routine, const Worksheet& sheet, std::int32_t lastRow,
                   const std::vector<std::string>& keyLines, const std::string& outputPath, std::int32_t& itemNumber) {
  for (std::int32_t r = 2; r <= lastRow; ++r) {
    if (!routine.beginItem(r, kRowSteps.beginItem)) return false;
    routine.line_ = kRowSteps.startFile;
    if (!routine.startFile(numberedOutputPath(outputPath, itemNumber++), kRowSteps.startFile)) return false;
    routine.line_ = kRowSteps.item;
    if (!appendRowItem(routine, sheet, r, keyLines)) {
      routine.abandonFile();
      return false;
    }
    routine.line_ = kRowSteps.finish;
    if (!routine.finishFile(kRowSteps.finish)) return false;
  }
  return true;
}

// Row files from a worksheet read in blocks: each data row's file is written
// as its block comes, keyed by the first block's first row over the last
// column the file declares (or else the first block reaches). They are told
// written once they stand; where the whole sheet turns out otherwise, they
// are removed and written again from the whole sheet, as they would have
// been. A sheet that cannot be read leaves none of them. False once the
// routine is to end.
bool writeRowFilesInBlocks(Routine& routine, SheetInBlocks& blocks, const std::string& outputPath,
                           std::int32_t& itemNumber) {
  std::string failure;
  const Step read{routine, failure};
  const std::int32_t firstNumber = itemNumber;
  // What is taken back is not asked for twice.
  const std::uint64_t budgetMark = routine.budget().mark();
  auto tell = [&] {
    for (std::int32_t n = firstNumber; n < itemNumber; ++n) routine.fileWritten(numberedOutputPath(outputPath, n));
  };
  auto removeAll = [&] {
    for (std::int32_t n = firstNumber; n < itemNumber; ++n) {
      std::error_code ec;
      std::filesystem::remove(numberedOutputPath(outputPath, n), ec);
    }
    itemNumber = firstNumber;
    routine.budget().restore(budgetMark);
  };
  BlockKeys keys;
  OutputFile file;
  std::string scratch;
  // Rows [first, last] of `rows`, a file each; false (those before told) once the routine is to end.
  auto writeRows = [&](const Worksheet& rows, std::int32_t first, std::int32_t last) {
    for (std::int32_t r = first; r <= last; ++r) {
      if (!routine.beginItem(r, kRowSteps.beginItem)) {
        tell();
        return false;
      }
      const std::string path = numberedOutputPath(outputPath, itemNumber);
      routine.fileStarting(path);
      if (!file.open(path)) {
        routine.reportFile(file, kRowSteps.startFile);
        tell();
        return false;
      }
      file.buffer() += kDocumentStart;
      formatRowItems(rows, r, r, keys.lines, routine.quoteTyped(), file.buffer(), scratch);
      if (!file.close()) {
        routine.reportFile(file, kRowSteps.finish);
        tell();
        return false;
      }
      ++itemNumber;
    }
    return true;
  };
  std::int32_t written = 1;  // rows written so far; the first gives the keys
  std::unique_ptr<Worksheet> block, last;
  for (; read([&] { block = blocks.nextBlock(); }) && block; last = std::move(block)) {
    if (keys.columns == 0) keys.takeFrom(routine, blocks, *block);
    if (keys.columns < 0 || block->lastRow() <= written) continue;
    if (!routine.fits(rowItemsBound(block->lastRow() - written, keys.lines, kDocumentStart.size()),
                      kRowSteps.startFile)) {
      tell();
      return false;
    }
    if (!writeRows(*block, written + 1, block->lastRow())) return false;
    written = block->lastRow();
  }
  // Stopped while the sheet was read: the reading ended early; the files
  // written stay, as finished ones do.
  if (routine.stopped()) {
    tell();
    return false;
  }
  std::int32_t lastRow = 0, lastColumn = 0;
  bool same = false;
  if (failure.empty()) read([&] { same = blocks.end(lastRow, lastColumn); });
  auto unreadable = [&] {
    removeAll();
    routine.sheetUnreadable();
    routine.report(kRowSteps.load, failure);
    return true;
  };
  if (!failure.empty()) return unreadable();
  if (keys.columns > 1 && same && lastColumn == keys.columns && qualifies(lastRow, lastColumn)) {
    // All the cells were in the blocks written: the rows left, if any, are empty.
    if (written < lastRow && !writeRows(*last, written + 1, lastRow)) return false;
    tell();
    return true;
  }
  removeAll();
  if (!qualifies(lastRow, lastColumn)) return true;
  std::unique_ptr<Worksheet> sheet;
  if (!read([&] { sheet = blocks.whole(); })) return unreadable();
  keys.lines = rowItemKeyLines(*sheet, lastColumn, routine.quoteTyped());
  if (!routine.fits(rowItemsBound(lastRow - 1, keys.lines, kDocumentStart.size()), kRowSteps.startFile)) return false;
  return writeRowFiles(routine, *sheet, lastRow, keys.lines, outputPath, itemNumber);
}

}  // namespace

std::unique_ptr<Workbook> OpenWorkbook(const std::string& workbookPath, const ExportContext& context) {
  return context.opener ? context.opener(workbookPath) : openWorkbook(workbookPath);
}

void SaveEachBook(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context) {
  Routine routine("SaveEachBook", outputPath, context);
  routine.run([&] {
    const auto workbook = routine.open(workbookPath);
    if (!workbook) return;
    routine.line_ = kBookSteps.startFile;
    if (!routine.startFile(outputPath, kBookSteps.startFile)) return;
    for (std::size_t i = 0; i < workbook->sheetCount(); ++i) {
      routine.line_ = kBookNextSheet;
      if (!routine.yield()) return routine.abandonFile();
      routine.line_ = kBookSteps.load;
      if (const auto blocks = sheetInBlocks(routine, *workbook, i)) {
        if (!appendSheetInBlocks(routine, *blocks, kBookSteps)) return;
        continue;
      }
      const auto sheet = routine.load(*workbook, i, kBookSteps.load);
      if (!sheet) continue;
      const std::int32_t lastRow = sheet->lastRow();
      const std::int32_t lastColumn = sheet->lastColumn();
      if (!qualifies(lastRow, lastColumn)) continue;
      const auto keyLines = rowItemKeyLines(*sheet, lastColumn, routine.quoteTyped());
      if (!appendRowItems(routine, *sheet, 2, lastRow, keyLines, kBookSteps)) return;
    }
    routine.line_ = kBookSteps.flush;
    if (workbook->sheetCount() > 0 && routine.unreadableSheets() == workbook->sheetCount())
      return routine.abandonFile();
    routine.finishFile(kBookSteps.flush);
  });
}

void SaveEachSheet(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context) {
  Routine routine("SaveEachSheet", outputPath, context);
  routine.run([&] {
    const auto workbook = routine.open(workbookPath);
    if (!workbook) return;
    std::int32_t itemNumber = 1;
    // The files of unreadable worksheets before the first readable one: written
    // (holding "---" alone, as the numbering needs) once a worksheet could be
    // read, and not at all when none can.
    std::vector<std::int32_t> heldBack;
    bool anyRead = false;
    for (std::size_t i = 0; i < workbook->sheetCount(); ++i, ++itemNumber) {
      if (routine.stopped()) return;
      routine.line_ = kSheetSteps.startFile;
      // The file comes before the size test: every worksheet has its file and
      // its number, also one that gives no items.
      if (!routine.startFile(numberedOutputPath(outputPath, itemNumber), kSheetSteps.startFile)) return;
      routine.line_ = kSheetSteps.load;
      const std::size_t unreadableBefore = routine.unreadableSheets();
      if (const auto blocks = sheetInBlocks(routine, *workbook, i)) {
        if (!appendSheetInBlocks(routine, *blocks, kSheetSteps)) return;
      } else if (const auto sheet = routine.load(*workbook, i, kSheetSteps.load)) {
        const std::int32_t lastRow = sheet->lastRow();
        const std::int32_t lastColumn = sheet->lastColumn();
        if (qualifies(lastRow, lastColumn)) {
          const auto keyLines = rowItemKeyLines(*sheet, lastColumn, routine.quoteTyped());
          if (!appendRowItems(routine, *sheet, 2, lastRow, keyLines, kSheetSteps)) return;
        }
      }
      if (!anyRead) {
        if (routine.unreadableSheets() != unreadableBefore) {
          routine.abandonFile();
          heldBack.push_back(itemNumber);
          continue;
        }
        anyRead = true;
        for (const std::int32_t n : heldBack)
          if (!routine.writeDocumentStartFile(numberedOutputPath(outputPath, n), kSheetSteps.startFile)) return;
      }
      routine.line_ = kSheetSteps.flush;
      if (!routine.finishFile(kSheetSteps.flush)) return;
    }
  });
}

void SaveEachRow(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context) {
  Routine routine("SaveEachRow", outputPath, context);
  routine.run([&] {
    const auto workbook = routine.open(workbookPath);
    if (!workbook) return;
    std::int32_t itemNumber = 1;
    for (std::size_t i = 0; i < workbook->sheetCount(); ++i) {
      routine.line_ = kRowSteps.load;
      if (const auto blocks = sheetInBlocks(routine, *workbook, i)) {
        if (!writeRowFilesInBlocks(routine, *blocks, outputPath, itemNumber)) return;
        continue;
      }
      const auto sheet = routine.load(*workbook, i, kRowSteps.load);
      if (!sheet) continue;
      const std::int32_t lastRow = sheet->lastRow();
      const std::int32_t lastColumn = sheet->lastColumn();
      if (!qualifies(lastRow, lastColumn)) continue;
      const auto keyLines = rowItemKeyLines(*sheet, lastColumn, routine.quoteTyped());
      if (!routine.fits(rowItemsBound(lastRow - 1, keyLines, kDocumentStart.size()), kRowSteps.startFile)) return;
      if (!writeRowFiles(routine, *sheet, lastRow, keyLines, outputPath, itemNumber)) return;
    }
  });
}

void SaveEachCol(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context) {
  Routine routine("SaveEachCol", outputPath, context);
  routine.run([&] {
    const auto workbook = routine.open(workbookPath);
    if (!workbook) return;
    std::int32_t itemNumber = 1;
    for (std::size_t i = 0; i < workbook->sheetCount(); ++i) {
      routine.line_ = kColumnSteps.load;
      if (const auto blocks = sheetInBlocks(routine, *workbook, i)) {
        if (!writeColumnsInBlocks(routine, *blocks, outputPath, itemNumber)) return;
        continue;
      }
      const auto sheet = routine.load(*workbook, i, kColumnSteps.load);
      if (!sheet) continue;
      const std::int32_t lastRow = sheet->lastRow();
      const std::int32_t lastColumn = sheet->lastColumn();
      if (!qualifies(lastRow, lastColumn)) continue;
      if (!writeColumnFiles(routine, *sheet, lastRow, lastColumn, outputPath, itemNumber)) return;
    }
  });
}

}  // namespace oq
