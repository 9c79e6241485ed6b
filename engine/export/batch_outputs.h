#pragma once
// A run over many workbooks without a window (the command line, a script):
// which output file belongs to which workbook, so that no workbook of the run
// removes or overwrites a file another one wrote, whatever the mode and
// however many workbooks are converted side by side.
//
// Workbooks of one run share an output folder or sit beside their outputs, so
// their base names (NAME.yml) differ but a numbered file of one (Report_1.yml
// of Report.xlsx) may bear the base name of another (Report_1.xlsx). Numbered
// files of different base names never meet, so that is the one way two
// workbooks touch one file: the later workbook would remove it as its old
// output, or write it in whole-workbook mode. Such a later workbook is refused
// when an earlier one wrote the file; it waits for that earlier one first, so
// the outcome does not depend on which was quicker.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/export/export_run.h"
#include "engine/export/folder_lock.h"
#include "engine/export/workbook_job.h"

namespace oq {

class BatchOutputs {
 public:
  using Workbook = PlannedFile;

  // The workbooks in run order with their outputs. One whose output would be
  // the workbook itself, or the output of an earlier one, is refused.
  explicit BatchOutputs(std::vector<std::pair<std::string, std::string>> inputsAndOutputs);
  // A run whose workbooks join one at a time, as a window's list grows while
  // it converts.
  BatchOutputs() = default;
  BatchOutputs(const BatchOutputs&) = delete;
  BatchOutputs& operator=(const BatchOutputs&) = delete;

  // Adds a workbook after the others, refused as the constructor would refuse
  // it; returns its index. Workbooks already handed out keep their places.
  std::size_t add(std::string input, std::string output);

  std::size_t size() const;
  const Workbook& at(std::size_t index) const;

  // Why convert() would refuse workbook `index` if it began now ("" when it
  // would not): its output is the workbook, or an earlier one's output, or a
  // file an earlier one wrote. A caller that removes old outputs itself asks
  // first, so that it never removes another workbook's file.
  std::string refusal(std::size_t index);

  // Says that workbook `index` is under way, before a later one may start;
  // convert() says so too. A caller handing workbooks to several threads calls
  // it as it hands them out, in order.
  void begin(std::size_t index);

  struct Outcome {
    bool failed = false;       // something was reported
    bool interrupted = false;  // stopped through context.stop
  };

  // How a workbook waits for its output folder while another run writes
  // there (see FolderLock): `wait` false refuses it instead; `waiting` is
  // called with the folder as the wait begins and every few milliseconds
  // after (false gives up). `lock` false: the caller holds the folders itself.
  struct FolderLocking {
    bool lock = true;
    bool wait = true;
    std::function<bool(const std::string& folder)> waiting;
  };
  void setFolderLocking(FolderLocking locking) { locking_ = std::move(locking); }

  // Converts workbook `index` with the mode's routine, reporting through the
  // context's reporter (its other hooks are called as well). The workbook's
  // old output NAME.yml is removed only once its new output is complete (no
  // report, not stopped), and never when a workbook of this run wrote it.
  // Safe to call from several threads for different workbooks.
  Outcome convert(std::size_t index, const ExportMode& mode, ExportContext context);

 private:
  struct Entry {
    Workbook book;
    std::string folderKey;               // the output folder as the file system knows it, with its final "/"
    std::optional<std::size_t> waitFor;  // an earlier workbook whose numbered files may bear its name
    std::optional<std::size_t> writer;   // the workbook of this run that wrote its NAME.yml
    std::int64_t lastNumber = 0;         // the highest N of the NAME_N.yml files it wrote
    bool begun = false;
    bool done = false;
  };

  void finish(std::size_t index);
  std::string writtenByAnother(std::size_t index);

  FolderLocking locking_;
  // A deque, so that an entry being converted stays where it is while others join.
  std::deque<Entry> books_;
  std::unordered_map<std::string, std::size_t> byOutput_;  // folderKey + name -> owner
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace oq
