/*
 * Carries one export routine's current step, its reports, its cancellation and its progress to the
 * hooks in ExportContext, and skips any hook that is absent. Each report names the line that the
 * routine's RoutineSteps give for a step. The progress text is a fixed prefix followed by an item
 * number. The bar's fraction combines the index of the current worksheet with the row reached
 * inside it. Cancellation latches: once the stop flag or the yield callback says stop, cancelled_
 * stays true.
 */
#include "engine/export/routine_report.h"

#include <algorithm>
#include <charconv>

namespace oq {

namespace {
constexpr std::string_view kProgressPrefix = "Please wait.. processing.. ";
}  // namespace

// kOpen has no field of its own and maps to kOpenStep, which every routine shares; the return
// after the switch covers a value outside the enum.
int RoutineSteps::line(Step step) const {
  switch (step) {
    case Step::kOpen: return kOpenStep;
    case Step::kNextSheet: return nextSheet;
    case Step::kLoad: return load;
    case Step::kBeginItem: return beginItem;
    case Step::kItem: return item;
    case Step::kDocumentStart: return documentStart;
    case Step::kItemMarker: return itemMarker;
    case Step::kKeyLine: return keyLine;
    case Step::kEmptyLine: return emptyLine;
  }
  return kOpenStep;
}

RoutineReport::RoutineReport(std::string_view procedure, const RoutineSteps& steps, const ExportContext& context)
    : location_(errorLocation(kExportModule, procedure)), steps_(steps), context_(context) {
  progressText_ = kProgressPrefix;
}

void RoutineReport::reportAt(Step step, std::string description, int systemError) {
  if (context_.reporter) context_.reporter->report({std::move(description), location_, steps_.line(step), systemError});
}

// The shared stop flag is read before the window's callback is asked; a false from that callback
// latches cancelled_, so later calls return false without calling it again.
bool RoutineReport::yield() {
  if (context_.stop && context_.stop->load(std::memory_order_relaxed)) cancelled_ = true;
  if (cancelled_) return false;
  if (!context_.yield || context_.yield()) return true;
  cancelled_ = true;
  return false;
}

bool RoutineReport::stopped() {
  if (context_.stop && context_.stop->load(std::memory_order_relaxed)) cancelled_ = true;
  return cancelled_;
}

void RoutineReport::showProgress(std::int32_t number) {
  if (!context_.progress) return;
  // Cuts the text back to the prefix, so that each call replaces the last number instead of
  // appending to it; 16 chars hold any int32.
  progressText_.resize(kProgressPrefix.size());
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  progressText_.append(digits, end);
  context_.progress->progressText(progressText_);
  context_.progress->busy();
}

void RoutineReport::atSheet(std::size_t sheet, std::size_t sheets, std::int32_t lastRow) {
  sheet_ = sheet;
  sheets_ = sheets;
  sheetLastRow_ = lastRow;
  // Reset to -1 so that rowsDone(0) for the new sheet passes the row <= rowDone_ test and puts the
  // bar at the sheet's start.
  rowDone_ = -1;
  rowsDone(0);
}

void RoutineReport::rowsDone(std::int32_t row) {
  // Rows are told as they are handed over and as they are written: the bar
  // only moves on.
  if (!context_.progress || sheets_ == 0 || row <= rowDone_) return;
  rowDone_ = row;
  double inSheet = 0.0;
  // Example: sheet 1 of 4, lastRow 200, row 50 gives (1 + 0.25) / 4 = 0.3125; with lastRow 0 the
  // bar stays at the sheet's start, and rows past lastRow are capped at 1.
  if (sheetLastRow_ > 0) inSheet = std::min(1.0, double(std::max(row, 0)) / double(sheetLastRow_));
  context_.progress->workbookDone((double(sheet_) + inSheet) / double(sheets_));
}

void RoutineReport::sheetLeftOut(const Workbook& workbook, std::size_t index, const std::string& reason) {
  sheetUnreadable();
  report(reason + " (worksheet \"" + workbook.sheetName(index) + "\" left out)");
}

}  // namespace oq
