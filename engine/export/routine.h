#pragma once
// One export routine: its report context (the step, how far it is, its
// reports) and its output (the files, the blocks of rows) side by side, and
// what needs both: the workbook read while a window keeps answering.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/export/export.h"
#include "engine/export/routine_output.h"
#include "engine/export/routine_report.h"

namespace oq {

// The layout of every output file: "---", then items opened by the marker,
// their key lines indented under the first, CR LF line ends.
inline constexpr std::string_view kDocumentStart = "---\r\n";
inline constexpr std::string_view kItemMarker = "-  ";
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kKeyIndent = "   ";

class Routine : public RoutineReport, public RoutineOutput {
 public:
  // `steps`: the lines its reports name; it must outlive the routine.
  Routine(std::string_view procedure, const std::string& outputPath, const RoutineSteps& steps,
          const ExportContext& context)
      : RoutineReport(procedure, steps, context), RoutineOutput(*this, outputPath) {}

  // Opening a workbook or reading a large worksheet takes a while. With a window
  // to keep answering, the read runs beside it and the routine yields until the
  // read is done; without one it runs here and costs no thread.
  template <class Read>
  auto whileYielding(Read&& read) -> decltype(read()) {
    if (!watched()) return read();
    auto pending = std::async(std::launch::async, std::forward<Read>(read));
    // A short read is not worth a yield: the window does not notice 50 ms.
    if (pending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      while (pending.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (cancelled()) continue;
        showRowBeingWritten();
        yield();
      }
    }
    return pending.get();
  }

  // A workbook that cannot be opened is one report at its open step; the routine then
  // writes nothing at all, so no file suggests a conversion that did not happen.
  std::unique_ptr<Workbook> open(const std::string& workbookPath);
  // Whether the workbook has worksheet `index`: a reader may have to pass over
  // data to learn it (the tables of a content read once), which the window
  // sits out with its turns.
  bool hasSheet(Workbook& workbook, std::size_t index) {
    return whileYielding([&] { return workbook.hasSheet(index); });
  }
  // A worksheet whose data cannot be read is reported once (at the step the
  // routine is at, the one that reads its used range) and skipped.
  std::unique_ptr<Worksheet> load(Workbook& workbook, std::size_t index);
  // A worksheet's reading refused the whole workbook (WorkbookRefused): one
  // report at the step the routine is at, the file being written goes, and
  // the routine's writing ends, the files it finished staying as when a write
  // fails.
  void workbookRefused(const std::string& reason) {
    refused_ = true;
    report(reason);
    abandonFile();
  }
  bool refused() const { return refused_; }

  // The worksheets the options' list names, in workbook order; each entry that
  // names none is reported at the open step.
  std::vector<std::size_t> chosenSheets(const Workbook& workbook);
  // A lower bound of a sheet's output: `layout`, the fewest bytes of its
  // items apart from their texts, and the texts the sheet shows from row
  // `first` on where every one of them is written.
  std::uint64_t outputBound(std::uint64_t layout, const Worksheet& rows, std::int32_t first) const;

  // Runs a routine's body; a failure nobody expected (memory, a reader fault) is
  // reported at the step it happened in, and the closing steps still run.
  template <class Body>
  void run(Body&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      report(e.what());
    }
    discardFile();
  }

 private:
  bool refused_ = false;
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

}  // namespace oq
