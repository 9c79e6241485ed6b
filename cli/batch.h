#pragma once
// One run of the command-line converter: the workbooks named on the command line
// (folders expanded), their output files, and the conversion of them side by
// side with what a terminal user sees.

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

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
// A folder part that cannot be listed adds a line "FILE: reason" to `problems`;
// a folder without any matching file adds one to `notes`.
std::vector<std::string> expandPaths(const std::vector<std::string>& paths, const std::string& extension,
                                     std::vector<std::string>& problems, std::vector<std::string>& notes);

struct BatchOptions {
  const ExportMode* mode = &kExportModes[0];
  int jobs = 1;
  bool quoteTyped = false;  // see ExportContext::quoteTyped
  bool quiet = false;     // no progress, no summary
  bool verbose = false;   // every output file written, one per line on `listing`
  bool progress = false;  // a status line on `messages` (a terminal)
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
BatchResult runBatch(const std::vector<PlannedFile>& files, const BatchOptions& options,
                     std::atomic<bool>& stop, std::FILE* messages, std::FILE* listing);

// The closing line: "12 files converted, 1 failed, 30 output files written in 0.4 s".
std::string summaryLine(const BatchResult& result);

}  // namespace oq::cli
