#include "engine/export/routine.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "engine/export/item_text.h"

namespace oq {

namespace {
constexpr std::string_view kProgressPrefix = "Please wait.. processing.. ";
}  // namespace

Routine::Routine(std::string_view procedure, const std::string& outputPath, const WriteSteps& writes,
                 const ExportContext& context)
    : location_(errorLocation(kExportModule, procedure)),
      writes_(writes),
      context_(context),
      budget_(outputPath, context.freeSpace) {
  progressText_ = kProgressPrefix;
  blocks_.writeTo([this](const std::string& text) { return trail_.write(out_, text); });
}

void Routine::report(int line, std::string description) {
  if (context_.reporter) context_.reporter->report({std::move(description), location_, line});
}

bool Routine::yield() {
  if (context_.stop && context_.stop->load(std::memory_order_relaxed)) cancelled_ = true;
  if (cancelled_) return false;
  if (!context_.yield || context_.yield()) return true;
  cancelled_ = true;
  return false;
}

bool Routine::stopped() {
  if (context_.stop && context_.stop->load(std::memory_order_relaxed)) cancelled_ = true;
  return cancelled_;
}

void Routine::showProgress(std::int32_t number) {
  if (!context_.progress) return;
  progressText_.resize(kProgressPrefix.size());
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  progressText_.append(digits, end);
  context_.progress->progressText(progressText_);
  context_.progress->busy();
}

std::int64_t Routine::rowRunsOut() {
  const std::int64_t written = blocks_.written();
  while (!rowRuns_.empty() && rowRuns_.front().firstBlock + rowRuns_.front().blocks <= written) rowRuns_.pop_front();
  return written;
}

void Routine::addRowRun(std::int64_t firstBlock, std::int32_t blocks, std::int32_t firstRow, std::int32_t blockRows) {
  rowRunsOut();
  rowRuns_.push_back({firstBlock, blocks, firstRow, blockRows});
  // With no rows before them on their way, the writing begins at their first
  // (the text starts again on every worksheet).
  if (rowRuns_.size() > 1) return;
  rowRuns_.back().shown = true;
  rowShown_ = firstRow;
  showProgress(firstRow);
  rowsDone(firstRow);
}

void Routine::showRowBeingWritten() {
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
  showProgress(row);
  rowsDone(row);
}

void Routine::atSheet(std::size_t sheet, std::size_t sheets, std::int32_t lastRow) {
  sheet_ = sheet;
  sheets_ = sheets;
  sheetLastRow_ = lastRow;
  rowDone_ = -1;
  rowsDone(0);
}

void Routine::rowsDone(std::int32_t row) {
  // Rows are told as they are handed over and as they are written: the bar
  // only moves on.
  if (!context_.progress || sheets_ == 0 || row <= rowDone_) return;
  rowDone_ = row;
  double inSheet = 0.0;
  if (sheetLastRow_ > 0) inSheet = std::min(1.0, double(std::max(row, 0)) / double(sheetLastRow_));
  context_.progress->workbookDone((double(sheet_) + inSheet) / double(sheets_));
}

std::unique_ptr<Workbook> Routine::open(const std::string& workbookPath) {
  try {
    auto workbook = whileYielding([&] { return OpenShapedWorkbook(workbookPath, context_); });
    // Stopped while it opened: no file is started.
    if (stopped()) return nullptr;
    return workbook;
  } catch (const std::exception& e) {
    report(kOpenStep, e.what());
    return nullptr;
  }
}

std::unique_ptr<Worksheet> Routine::load(Workbook& workbook, std::size_t index, int line) {
  try {
    return whileYielding([&] { return workbook.loadSheet(index); });
  } catch (const WorkbookRefused& e) {
    workbookRefused(line, e.what());
    return nullptr;
  } catch (const std::exception& e) {
    sheetLeftOut(line, workbook, index, e.what());
    return nullptr;
  }
}

void Routine::sheetLeftOut(int line, const Workbook& workbook, std::size_t index, const std::string& reason) {
  sheetUnreadable();
  report(line, reason + " (worksheet \"" + workbook.sheetName(index) + "\" left out)");
}

bool Routine::fits(std::uint64_t bytes, int line, const std::string& refused) {
  if (budget_.add(bytes)) return true;
  report(line, budget_.refusal(refused));
  abandonFile();
  return false;
}

std::vector<std::size_t> Routine::chosenSheets(const Workbook& workbook) {
  std::vector<std::size_t> chosen;
  if (context_.conversion.sheets.empty()) {
    for (std::size_t i = 0; i < workbook.sheetCount(); ++i) chosen.push_back(i);
    return chosen;
  }
  std::vector<std::string> unmatched;
  chosen = chooseSheets(workbook, context_.conversion.sheets, unmatched);
  for (const std::string& entry : unmatched) report(kOpenStep, "no worksheet matches \"" + entry + "\"");
  return chosen;
}

std::uint64_t Routine::outputBound(std::uint64_t layout, const Worksheet& rows, std::int32_t first) const {
  // Rows above the data (a lower header, skipped rows) show texts that are
  // not written at all.
  return context_.conversion.rowsAsStored() ? WithShownText(layout, rows, first) : layout;
}

bool Routine::writeDocumentStartFile(const std::string& path) {
  fileStarting(path);
  OutputFile file;
  WriteTrail trail;
  bool written = file.open(path);
  if (written) {
    file.buffer() += documentStart(context_.conversion.format);
    file.buffer() += documentEnd(context_.conversion.format, false);
    written = trail.close(file);
  }
  if (!written) {
    reportFile(file, trail);
    return false;
  }
  fileWritten(path);
  return true;
}

bool Routine::startFile(const std::string& path) {
  if (!settle()) return false;
  fileStarting(path);
  trail_.restart();
  if (!out_.open(path)) return writeFailed();
  out_.buffer() += documentStart(context_.conversion.format);
  return true;
}

bool Routine::finishFile() {
  if (!settle()) return false;
  if (!trail_.close(out_)) return writeFailed();
  fileWritten(out_.path());
  return true;
}

void Routine::reportFile(const OutputFile& file, const WriteTrail& trail) {
  if (context_.reporter)
    context_.reporter->report({file.error(), location_, writes_.at(trail.failed()), file.errorNumber()});
}

bool Routine::writeFailed() {
  dropBlocks();
  reportFile(out_, trail_);
  out_.discard();
  return false;
}

void Routine::waitForBlocks() {
  if (!blocks_.pending()) return;
  try {
    if (!blocks_.settle(scratch_)) blocksFailed_ = true;
  } catch (...) {
    dropBlocks();
    line_ = blocksLine_;
    throw;
  }
  if (blocksFailed_) blocks_.drop();
}

bool Routine::settle() {
  waitForBlocks();
  if (!blocksFailed_) return true;
  blocksFailed_ = false;
  return writeFailed();
}

}  // namespace oq
