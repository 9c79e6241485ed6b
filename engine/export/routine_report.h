#pragma once
// What an export routine tells its caller: the step it is at (the line its
// reports name), how far through the workbook it is, its reports, and whether
// the caller wants it to stop. Nothing here writes a file.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/export/export.h"

namespace oq {

// The steps every routine goes through. Each routine numbers them its own way
// (RoutineSteps); the writers only say which one they are at.
enum class Step {
  kOpen,           // the workbook is opened, the worksheets are chosen
  kNextSheet,      // the yield before each worksheet (the whole-workbook routine)
  kLoad,           // a worksheet is read
  kBeginItem,      // an item (row, column) begins: the yield, the progress text
  kItem,           // its cells are read
  kDocumentStart,  // the pieces of a file are written: its "---" line,
  kItemMarker,     // an item marker,
  kKeyLine,        // a key line,
  kEmptyLine,      // the empty line after an item (or a column's items)
};

// The lines one routine's reports name, by step.
struct RoutineSteps {
  int nextSheet = 0;
  int load = 0;
  int beginItem = 0;
  int item = 0;
  int documentStart = 0;
  int itemMarker = 0;
  int keyLine = 0;
  int emptyLine = 0;
  int line(Step step) const;
};

inline constexpr int kOpenStep = 100;  // every routine: the workbook is opened

class RoutineReport {
 public:
  RoutineReport(std::string_view procedure, const RoutineSteps& steps, const ExportContext& context);

  // The one place the step changes: what is reported from now on, and a
  // failure nobody expected, names its line.
  void at(Step step) { step_ = step; }
  Step step() const { return step_; }

  // One report at the step the routine is at.
  void report(std::string description) { reportAt(step_, std::move(description)); }
  // One report at another step (a failed write, at the piece it struck).
  void reportAt(Step step, std::string description, int systemError = 0);

  // False once the window or the caller asked the run to stop.
  bool yield();
  // Between two blocks of work: a window is let in (so that it repaints and
  // answers Close while a sheet is written), a caller without one only asked
  // whether to stop. False once the run is to stop.
  bool betweenBlocks() { return watched() ? yield() : !stopped(); }
  // The same test without letting the window in.
  bool stopped();
  // Whether a yield or test above found the run stopped.
  bool cancelled() const { return cancelled_; }
  // True when a window watches the run: it is let in between blocks of work.
  // A caller without one (the command line) is only asked whether to stop.
  bool watched() const { return static_cast<bool>(context_.yield); }
  const std::atomic<bool>* stopRequest() const { return context_.stop; }

  // The steps that open every row or column file: yield, the progress text
  // with its number, the hourglass. False once the window asked to stop.
  bool beginItem(std::int32_t number) {
    at(Step::kBeginItem);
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

  // How many worksheets could not be read: when that is all of them, the
  // workbook writes no file (one holding "---" alone would pass for an empty
  // conversion).
  void sheetUnreadable() { ++unreadableSheets_; }
  std::size_t unreadableSheets() const { return unreadableSheets_; }
  // A worksheet whose data cannot be read is left out of the output, which
  // the other sheets still make: one report naming it.
  void sheetLeftOut(const Workbook& workbook, std::size_t index, const std::string& reason);

  void fileStarting(const std::string& path) {
    if (context_.fileStarting) context_.fileStarting(path);
  }
  void fileWritten(const std::string& path) {
    if (context_.fileWritten) context_.fileWritten(path);
  }

  const ExportContext& context() const { return context_; }
  bool quoteTyped() const { return context_.quoteTyped; }
  bool typedValues() const { return context_.typedValues; }
  const ConversionOptions& conversion() const { return context_.conversion; }

 private:
  std::string location_;
  const RoutineSteps& steps_;
  const ExportContext& context_;
  Step step_ = Step::kOpen;
  bool cancelled_ = false;
  std::size_t unreadableSheets_ = 0;
  std::string progressText_;
  std::size_t sheet_ = 0, sheets_ = 0;
  std::int32_t sheetLastRow_ = 0;
  std::int32_t rowDone_ = -1;
};

}  // namespace oq
