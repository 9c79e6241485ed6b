#pragma once
// One run of the command-line converter: the workbooks named on the command line
// (folders expanded), their output files, and the conversion of them side by
// side with what a terminal user sees.

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/export/batch_outputs.h"
#include "engine/export/export_run.h"
#include "engine/export/workbook_job.h"

namespace oq::cli {

inline constexpr const char* kProgram = "orlanthe-quovaris-cli";

using oq::PlannedFile;
using oq::planOutputs;
using oq::terminalReason;

// The inputs a run converts: each path that is a folder (links followed) is
// replaced by the workbooks of its tree whose names match `extension` (as the
// window's folder button takes it: "xl*" gives "*.xl*"); any other path stays.
// A folder that cannot be read (the named one or any below it) adds a line
// "cannot read folder PATH: reason", and a folder part that cannot be listed
// one "FILE: reason", to `problems`; a folder without any matching file adds
// one to `notes`. Names are kept as the file system's bytes, also where they
// are not UTF-8. Once `stop` is set the scan ends where it is.
std::vector<std::string> expandPaths(const std::vector<std::string>& paths, const std::string& extension,
                                     std::vector<std::string>& problems, std::vector<std::string>& notes,
                                     const std::atomic<bool>* stop = nullptr);

// The run's workbooks with their output files: in `outFolder`, or beside the
// input when it is null. An input whose output would be the workbook itself, or
// the output file of an earlier input of the run, is refused; the earlier input
// keeps its file.
// `extension`: that of the output format (outputExtension()).
std::unique_ptr<BatchOutputs> planRun(const std::vector<std::string>& inputs, const std::string* outFolder,
                                      std::string_view extension = ".yml");

struct BatchOptions {
  const ExportMode* mode = &kExportModes[0];
  int jobs = 1;
  bool quoteTyped = false;       // see ExportContext::quoteTyped
  bool typedValues = false;      // see ExportContext::typedValues
  ConversionOptions conversion;  // see ExportContext::conversion
  bool skipHidden = false;       // see ExportContext::skipHidden
  bool fillMerged = false;       // see ExportContext::fillMerged
  bool quiet = false;            // no progress, no summary
  bool verbose = false;          // every output file written, one per line on `listing`
  bool progress = false;         // a status line on `messages` (a terminal)
  // Another run writing into an output folder: wait for it (saying so on
  // `messages` when `progress`), or refuse the workbooks bound there.
  bool wait = true;
  // The workbook read from standard input: the file at this index of the run
  // is read from these bytes, its input being only the name it goes by.
  std::size_t stdinIndex = static_cast<std::size_t>(-1);
  std::shared_ptr<const std::string> stdinBytes;
};

struct BatchResult {
  int converted = 0;
  int failed = 0;
  int notConverted = 0;  // left when the run was stopped
  long long filesWritten = 0;
  double seconds = 0;
  bool interrupted = false;
  bool listingFailed = false;  // the -v listing could not be written
};

// Converts the files, `options.jobs` at a time. Error lines ("kProgram: FILE:
// reason") and the -v listing come out file by file in the order of `files`,
// whatever the number of jobs. Setting `stop` (from a signal handler) ends the
// run at the next cell of every file being converted; their half-written files
// are removed and no further file is started. The run sets it itself when the
// listing cannot be written (its reader went away: `-v | head`).
BatchResult runBatch(BatchOutputs& files, const BatchOptions& options, std::atomic<bool>& stop, std::FILE* messages,
                     std::FILE* listing);

// The closing line: "12 files converted, 1 failed, 30 output files written in 0.4 s".
std::string summaryLine(const BatchResult& result);

// A path as a terminal shows it: bytes that are not UTF-8, and control
// characters, written as \xHH; everything else as it stands.
std::string printablePath(std::string_view path);

}  // namespace oq::cli
