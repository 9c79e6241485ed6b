#include "engine/export/routine_output.h"

#include "engine/export/item_text.h"

namespace oq {

namespace {

// The step a piece of the layout is written at.
Step stepOfPiece(LayoutPiece piece) {
  switch (piece) {
    case LayoutPiece::kDocumentStart: return Step::kDocumentStart;
    case LayoutPiece::kItemMarker: return Step::kItemMarker;
    case LayoutPiece::kKeyLine: return Step::kKeyLine;
    case LayoutPiece::kEmptyLine: return Step::kEmptyLine;
  }
  return Step::kDocumentStart;
}

}  // namespace

RoutineOutput::RoutineOutput(RoutineReport& report, const std::string& outputPath)
    : report_(report), budget_(outputPath, report.context().freeSpace) {
  blocks_.writeTo([this](const std::string& text) { return trail_.write(out_, text); });
}

std::int64_t RoutineOutput::rowRunsOut() {
  const std::int64_t written = blocks_.written();
  while (!rowRuns_.empty() && rowRuns_.front().firstBlock + rowRuns_.front().blocks <= written) rowRuns_.pop_front();
  return written;
}

void RoutineOutput::addRowRun(std::int64_t firstBlock, std::int32_t blocks, std::int32_t firstRow,
                              std::int32_t blockRows) {
  rowRunsOut();
  rowRuns_.push_back({firstBlock, blocks, firstRow, blockRows});
  // With no rows before them on their way, the writing begins at their first
  // (the text starts again on every worksheet).
  if (rowRuns_.size() > 1) return;
  rowRuns_.back().shown = true;
  rowShown_ = firstRow;
  report_.showProgress(firstRow);
  report_.rowsDone(firstRow);
}

void RoutineOutput::showRowBeingWritten() {
  if (rowRuns_.empty()) return;
  const std::int64_t written = rowRunsOut();
  // Every row out: the text stays at the last row shown.
  if (rowRuns_.empty()) return;
  RowRun& run = rowRuns_.front();
  const std::int64_t k = std::max<std::int64_t>(0, written - run.firstBlock);
  const auto row = static_cast<std::int32_t>(run.firstRow + k * run.blockRows);
  // A run's first row is shown once whatever was shown before (the text starts
  // again on every worksheet).
  if (run.shown && row == rowShown_) return;
  run.shown = true;
  rowShown_ = row;
  report_.showProgress(row);
  report_.rowsDone(row);
}

bool RoutineOutput::fits(std::uint64_t bytes, const std::string& refused) {
  if (budget_.add(bytes)) return true;
  report_.report(budget_.refusal(refused));
  abandonFile();
  return false;
}

bool RoutineOutput::writeDocumentStartFile(const std::string& path) {
  report_.fileStarting(path);
  OutputFile file;
  WriteTrail trail;
  const OutputFormat format = report_.conversion().format;
  bool written = file.open(path);
  if (written) {
    file.buffer() += documentStart(format);
    file.buffer() += documentEnd(format, false);
    written = trail.close(file);
  }
  if (!written) {
    reportFile(file, trail);
    return false;
  }
  report_.fileWritten(path);
  return true;
}

bool RoutineOutput::startFile(const std::string& path) {
  if (!settle()) return false;
  report_.fileStarting(path);
  trail_.restart();
  if (!out_.open(path)) return writeFailed();
  out_.buffer() += documentStart(report_.conversion().format);
  return true;
}

bool RoutineOutput::finishFile() {
  if (!settle()) return false;
  if (!trail_.close(out_)) return writeFailed();
  report_.fileWritten(out_.path());
  return true;
}

void RoutineOutput::reportFile(const OutputFile& file, const WriteTrail& trail) {
  report_.reportAt(stepOfPiece(trail.failed()), file.error(), file.errorNumber());
}

bool RoutineOutput::writeFailed() {
  dropBlocks();
  reportFile(out_, trail_);
  out_.discard();
  return false;
}

void RoutineOutput::waitForBlocks() {
  if (!blocks_.pending()) return;
  try {
    if (!blocks_.settle(scratch_)) blocksFailed_ = true;
  } catch (...) {
    blocksThrew();
    throw;
  }
  if (blocksFailed_) blocks_.drop();
}

bool RoutineOutput::settle() {
  waitForBlocks();
  if (!blocksFailed_) return true;
  blocksFailed_ = false;
  return writeFailed();
}

}  // namespace oq
