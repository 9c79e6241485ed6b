#pragma once
// One workbook of a batch, as the command line, the Python module and the
// cluster program convert it: where its output goes, when it is refused, how its
// failures read in a terminal, and the conversion itself. No Qt here, so that
// every front end gives the same files and the same lines.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/export/export_run.h"

namespace oq {

class BatchOutputs;

// One workbook of a run.
struct PlannedFile {
  std::string input;    // as typed, or as the folder scan found it
  std::string output;   // NAME.yml (the numbered files of a split mode derive from it)
  std::string refusal;  // not empty: not converted, for this reason ("FILE: reason")
};

// The output file of every input: in `outFolder`, or beside the input when it is
// null. An input whose output would be the workbook itself, or the output file of
// an earlier input of the run, is refused; the earlier input keeps its file.
// `extension`: that of the output format (outputExtension()).
std::vector<PlannedFile> planOutputs(const std::vector<std::string>& inputs, const std::string* outFolder,
                                     std::string_view extension = ".yml");

// A report of the engine in the words of a terminal: "FILE: reason", naming
// `file.input` when the report names no file of its own; one line.
std::string terminalReason(const ErrorReport& report, const PlannedFile& file);

// The reason an output folder cannot take files ("No such file or directory",
// "Not a directory", "Permission denied"), or null when it can.
const char* outputFolderProblem(const std::string& folder);

struct WorkbookJobOptions {
  bool quoteTyped = false;       // see ExportContext::quoteTyped
  bool typedValues = false;      // see ExportContext::typedValues
  ConversionOptions conversion;  // see ExportContext::conversion
  bool skipHidden = false;       // see ExportContext::skipHidden
  bool fillMerged = false;       // see ExportContext::fillMerged
  bool listWritten = false;      // keep the paths of the files written
  const std::atomic<bool>* stop = nullptr;
  // The number of the row or column at work, for a status line; may be null.
  std::atomic<long long>* item = nullptr;
  // The run the workbook belongs to, keeping track of whose file is whose
  // (the workbook is run->at(index)); null: the workbook alone.
  BatchOutputs* run = nullptr;
  std::size_t index = 0;
  // A workbook alone holds its output folder while it writes there (see
  // FolderLock), waiting for another run that does, or with `waitForFolder`
  // false refused at once. `lockFolder` false: the caller holds the folder for
  // a run of its own (the workers of one cluster run).
  bool lockFolder = true;
  bool waitForFolder = true;
  // The workbook's bytes, where it is held in memory (standard input, a
  // caller's buffer): the input then only names it.
  std::shared_ptr<const std::string> bytes;
};

struct WorkbookJobOutcome {
  std::vector<std::string> errors;  // "FILE: reason" lines, in the order reported
  long long filesWritten = 0;
  std::vector<std::string> written;  // only with listWritten: row mode writes millions
  bool interrupted = false;
};

// Converts one planned workbook with `mode`: a refused one only reports its
// refusal. The old output NAME.yml goes only once the new output is complete
// (nothing reported, not stopped), so a typo in a name, an unreadable file or
// a failed conversion leaves the earlier conversion alone.
WorkbookJobOutcome convertPlannedFile(const PlannedFile& file, const ExportMode& mode,
                                      const WorkbookJobOptions& options);

}  // namespace oq
