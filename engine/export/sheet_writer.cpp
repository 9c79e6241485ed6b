#include "engine/export/sheet_writer.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace oq {

namespace {

// A step of reading a sheet in blocks, as read(step): false once it failed, the
// failure (its data is bad) kept in `failure` as the one line to report. With
// a window, it is let in while the step waits for the reading.
struct ReadStep {
  Routine& routine;
  std::string& failure;
  bool& refused;  // the failure refuses the whole workbook
  template <class F>
  bool operator()(F&& step) const {
    try {
      routine.whileYielding([&] { step(); });
      return true;
    } catch (const WorkbookRefused& e) {
      failure = e.what();
      refused = true;
      return false;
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

// The sheet's data is bad: it leaves nothing, and `failure` is reported at the
// load step. True: the routine goes on with the next sheet, unless the failure
// refused the whole workbook.
bool unreadable(Routine& routine, SheetWriter& writer, const Workbook& workbook, std::size_t index,
                const std::string& failure, bool refused) {
  if (!writer.takeBack()) return false;
  routine.at(Step::kLoad);
  if (refused) {
    routine.workbookRefused(failure);
    return false;
  }
  routine.sheetLeftOut(workbook, index, failure);
  return true;
}

// A worksheet that its reader hands over in blocks is written while the rest
// of it is still read: the rows of each block with the keys of the sheet's
// first row and the last column the file declares (or else the first block
// reaches). Where the whole sheet turns out otherwise (another last column,
// rows out of order, merged areas, too small to give items), what was written
// for it is taken back and it is written from the whole sheet, as it would
// have been.
bool writeInBlocks(Routine& routine, SheetInBlocks& blocks, const Workbook& workbook, std::size_t index,
                   SheetWriter& writer) {
  std::string failure;
  bool refused = false;
  const ReadStep read{routine, failure, refused};
  std::int32_t columns = 0;  // 0 until the first block came; -1: nothing is written ahead
  std::int32_t written = 1;  // rows written so far; the first gives the keys
  std::unique_ptr<Worksheet> block, last;
  // The rows of a block may still be formatted after writer.rows() returned.
  const Routine::Settled settled{routine};
  for (; read([&] { block = blocks.nextBlock(); }) && block; last = std::move(block)) {
    if (columns == 0) {
      columns = assumedLastColumn(blocks, *block);
      const SheetWriter::Ahead ahead = columns > 1 ? writer.start(*block, columns) : SheetWriter::Ahead::kNo;
      if (ahead == SheetWriter::Ahead::kEnd) return false;
      if (ahead == SheetWriter::Ahead::kNo) columns = -1;
    }
    if (columns < 0 || block->lastRow() <= written) {
      // Nothing of it goes out, and the block before may still be on its way.
      routine.quietBlocks();
      continue;
    }
    if (!writer.rows(*block, written + 1, block->lastRow())) return false;
    written = block->lastRow();
    routine.sheetReaches(std::max(blocks.declaredLastRow(), written));
    routine.rowsDone(written);
  }
  // Stopped while the sheet was read: the reading ended early.
  if (routine.stopped()) {
    writer.stopped();
    return false;
  }
  std::int32_t lastRow = 0, lastColumn = 0;
  bool same = false;
  if (failure.empty()) read([&] { same = blocks.end(lastRow, lastColumn); });
  if (!failure.empty()) return unreadable(routine, writer, workbook, index, failure, refused);
  if (columns > 1 && same && lastColumn == columns && qualifies(lastRow, lastColumn)) {
    // All the cells were in the blocks written: the rows left, if any, are empty.
    if (written < lastRow && !writer.rows(*last, written + 1, lastRow)) return false;
    return writer.finish();
  }
  if (!writer.takeBack()) return false;
  if (!qualifies(lastRow, lastColumn)) return true;
  routine.sheetReaches(lastRow);
  std::unique_ptr<Worksheet> sheet;
  if (!read([&] { sheet = blocks.whole(); })) return unreadable(routine, writer, workbook, index, failure, refused);
  const Routine::Settled settledWhole{routine};
  return writer.whole(*sheet, lastRow, lastColumn);
}

}  // namespace

std::vector<std::string> headerTexts(const Worksheet& sheet, std::int32_t lastColumn, std::int32_t headerRow) {
  std::vector<std::string> texts(static_cast<std::size_t>(lastColumn));
  if (headerRow < 1) return texts;
  for (std::int32_t c = 1; c <= lastColumn; ++c) sheet.appendText(headerRow, c, texts[c - 1]);
  return texts;
}

bool writeSheet(Routine& routine, Workbook& workbook, std::size_t index, SheetWriter& writer) {
  routine.at(Step::kLoad);
  // Not sheetCount(): a reader that meets its worksheets as it reads them
  // would pass over the rest of the workbook for it.
  routine.atSheet(index, workbook.sheetsKnown());
  const ConversionOptions& options = routine.conversion();
  // Blocks are written ahead with the keys of row 1 and the window's layout;
  // any other conversion is written from the whole sheet.
  const bool inBlocks = options.rowsAsStored() && options.plainItems();
  const bool written = [&] {
    if (const auto blocks = inBlocks ? sheetInBlocks(routine, workbook, index) : nullptr)
      return writeInBlocks(routine, *blocks, workbook, index, writer);
    const auto sheet = routine.load(workbook, index);
    if (!sheet) return !routine.refused();
    const Routine::Settled settled{routine};
    const std::int32_t lastRow = sheet->lastRow();
    const std::int32_t lastColumn = sheet->lastColumn();
    routine.sheetReaches(lastRow);
    return !qualifies(lastRow, lastColumn, options.firstDataRow()) || writer.whole(*sheet, lastRow, lastColumn);
  }();
  if (written) routine.atSheet(index + 1, workbook.sheetsKnown());
  return written;
}

}  // namespace oq
