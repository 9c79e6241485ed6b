// orlanthe-quovaris-cli: converts workbooks, or every workbook of folder trees,
// into YAML files from a terminal, a script or a batch job, with the window's
// routines and output names.

#include <sched.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch.h"
#include "engine/export/export_run.h"
#include "services/folder_scan.h"

namespace {

using oq::cli::kProgram;

// Shown by --help above the list of options.
constexpr const char* kDescription =
    "Converts spreadsheet workbooks into YAML files. A PATH is a workbook or a folder;\n"
    "a folder is searched with its sub-folders for workbooks.";

// Shown by --help below the list of options; it sets out the modes, the output names and the exit
// statuses that main returns (0, 1, 2 and 130).
constexpr const char* kFooter =
    "Row 1 of every worksheet holds the keys (unless --header-row says otherwise);\n"
    "every later row becomes one item (a mapping from those keys to the texts the\n"
    "cells display).\n"
    "\n"
    "Modes (NAME is the workbook's file name without its last extension):\n"
    "  book    one file per workbook:   DIR/NAME.yml, every worksheet's rows\n"
    "  sheet   one file per worksheet:  DIR/NAME_1.yml, DIR/NAME_2.yml, ...\n"
    "  row     one file per data row:   DIR/NAME_1.yml, ... numbered across the workbook\n"
    "  column  one file per column:     DIR/NAME_1.yml, ... numbered across the workbook\n"
    "A file appears under its name only once it is complete, with the permissions\n"
    "of the file it replaces. An old DIR/NAME.yml is removed once the workbook's new\n"
    "output is complete; a workbook that cannot be opened leaves it alone. A\n"
    "worksheet that cannot be read is left out and its failure line names it; the\n"
    "other sheets are written, and that output replaces an earlier one.\n"
    "Two workbooks with one NAME for one DIR, or a NAME that is a numbered file an\n"
    "earlier workbook wrote: the later one is not converted. While another run\n"
    "writes into a DIR, a run waits for it (or, with --no-wait, refuses).\n"
    "\n"
    "Folders: sub-folders are searched too (links to folders are not followed);\n"
    "names starting with \"~\" and dot-files their owner may write are skipped.\n"
    "\n"
    "Conversion options:\n"
    "  --header-row 3      keys from row 3; rows 1-2 left out, data from row 4\n"
    "  --header-row 0      no header row: the keys are the column letters A, B, ...\n"
    "  --skip-rows 2       the 2 rows under the header row left out\n"
    "  --sheets 'Sales*;3' only the worksheets named Sales... and the 3rd, in\n"
    "                      workbook order; an entry matching none is a failure line\n"
    "                      for that workbook, whose matching sheets still convert\n"
    "  --empty null        an empty cell as \"key: ~\" (JSON null); omit: no key\n"
    "  --skip-blank-rows   leave out items whose every value is empty (by default\n"
    "                      they are written, the keys with empty values)\n"
    "  --format jsonl      NAME.jsonl, one JSON object a line; json: NAME.json,\n"
    "                      one array of objects a file\n"
    "With --skip-hidden, --header-row and --skip-rows count the visible rows only.\n"
    "--values typed goes with them all: an empty cell is null (JSON null), or no\n"
    "key with --empty omit; a blank row is one whose cells hold no value.\n"
    "A header row or skipped rows beyond a sheet's last row: that sheet gives no\n"
    "items (its file in sheet mode holds no items), as a sheet of one row does.\n"
    "Sheet files, row files and column files stay numbered 1, 2, ... across the\n"
    "worksheets and rows converted.\n"
    "\n"
    "Examples:\n"
    "  orlanthe-quovaris-cli Sales.xlsx Budget.ods prices.csv\n"
    "  orlanthe-quovaris-cli --mode sheet --out ~/yaml ~/reports\n"
    "  orlanthe-quovaris-cli --ext 'xls;csv' --mode row Ledger.xls ~/exports\n"
    "  find /data -name '*.xlsx' -print0 | orlanthe-quovaris-cli --files-from - -0\n"
    "  curl -s https://example.org/Sales.xlsx | orlanthe-quovaris-cli --out - --name Sales.xlsx -\n"
    "  orlanthe-quovaris-cli --skip-hidden --mode sheet Report.xlsx   (visible parts only)\n"
    "  orlanthe-quovaris-cli --fill-merged Schedule.ods   (merged titles in every cell)\n"
    "\n"
    "Each failure is one line \"orlanthe-quovaris-cli: FILE: reason\" on standard error,\n"
    "and the next file is converted. Exit status: 0 when every file was converted,\n"
    "1 when any failed, 2 for a wrong command line or output folder, 130 when\n"
    "interrupted. See orlanthe-quovaris-cli(1).";

// Set by the signal handler, and passed to expandPaths and runBatch so that a folder scan or a
// conversion ends early; main also checks it after a failed read to return 130 rather than report
// the read's error.
std::atomic<bool> gStop{false};
// The last signal caught; the end of main reads it to choose between re-raising SIGINT and
// returning 130.
volatile std::sig_atomic_t gSignal = 0;

// Only records the signal and raises the stop; all reporting and clean-up happen later on the main
// path.
extern "C" void onSignal(int signal) {
  gSignal = signal;
  gStop.store(true);
}

// sa_flags stays zero, so SA_RESTART is not set and a blocking read interrupted by one of these
// signals returns EINTR; readStandardInput relies on that to notice a stop.
void catchSignals() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored on entry stays ignored (nohup, or `&` in a script).
    struct sigaction before {};
    // When the query fails, the handler is installed anyway.
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // A write past a file-size limit (ulimit -f) fails as a full disk does,
  // rather than ending the process with a cut temporary and no report.
  sigaction(SIGXFSZ, &ignore, nullptr);
  // A listing reader that goes away (-v | head) ends the run like a stop, so
  // that no half-written file stays; see the end of main.
  sigaction(SIGPIPE, &ignore, nullptr);
}

// Status 2 is the exit status for a wrong command line; every usage check in main returns through
// here.
int usageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(), kProgram);
  return 2;
}

// The cores this process may run on: a batch scheduler or taskset narrows them
// below the machine's count.
int defaultJobs() {
  // sched_getaffinity gives the cores this process is allowed to use; only when that fails or
  // counts none does it fall back to the machine's count.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  // hardware_concurrency may return 0 when the count is unknown, which becomes one job.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

// Appends the paths listed in `file` ("-": standard input), separated by
// `separator`; empty entries are skipped. False with the reason when it cannot
// be read.
bool readPathList(const std::string& file, char separator, std::vector<std::string>& paths, std::string& reason) {
  // Opened in binary mode, so that a NUL-separated list and names that are not UTF-8 arrive byte
  // for byte.
  std::FILE* in = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
  if (!in) {
    reason = std::strerror(errno);
    return false;
  }
  std::string entry;
  // Called at each separator and once at the end, so doubled separators give no empty paths. For
  // "a\n\nb" the entries are "a" and "b"; a last entry without a trailing separator is still
  // taken.
  auto take = [&] {
    if (!entry.empty()) paths.push_back(entry);
    entry.clear();
  };
  // An entry may span two reads: `entry` carries the partial text from one buffer into the next.
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (buffer[i] == separator)
        take();
      else
        entry += buffer[i];
    }
  }
  // errno is saved here, before fclose can change it, so that the reason names the read's own
  // error.
  const bool failed = std::ferror(in) != 0;
  const int error = errno;
  take();
  if (in != stdin) std::fclose(in);
  if (failed) reason = std::strerror(error);
  return !failed;
}

// --- A workbook on standard input, YAML on standard output --------------------

// The whole of standard input. False with the reason when it cannot be read, or
// a stop came meanwhile.
bool readStandardInput(std::string& bytes, std::string& reason) {
  try {
    // A 1 MiB heap buffer per read; the whole workbook builds up in `bytes`, whose growth may
    // throw bad_alloc, caught below.
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
      // The raw read, not stdio, so that an interruption shows up as EINTR and can be told from
      // end of input.
      const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (n > 0) {
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        return true;
      } else if (errno != EINTR || gStop.load()) {
        reason = std::strerror(errno);
        return false;
      }
    }
  } catch (const std::bad_alloc&) {
    reason = "not enough memory to hold the workbook";
    return false;
  }
}

// The folder the YAML file for standard output is written into first, so that
// what comes out is the whole file or nothing (the file is only complete once
// every sheet is read). Private to this run; removed with what it holds.
class StdoutFolder {
 public:
  StdoutFolder() = default;
  StdoutFolder(const StdoutFolder&) = delete;
  StdoutFolder& operator=(const StdoutFolder&) = delete;
  // path_ is empty when make was never called or failed, and then nothing is removed; errors of
  // the removal are ignored.
  ~StdoutFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  bool make(std::string& reason) {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X's in place, which is
    // why the pattern is a writable std::string.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orlanthe-quovaris-cli.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      // The reason names the parent folder, e.g. "/tmp: Permission denied", not the pattern with
      // its X's.
      reason = pattern.substr(0, pattern.rfind('/')) + ": " + std::strerror(errno);
      return false;
    }
    path_ = pattern;
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Copies the file to standard output. False with the reason when it cannot.
bool copyToStandardOutput(const std::string& file, std::string& reason) {
  // Runs only after the batch has finished, so the file it copies is the complete output.
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) {
    reason = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  std::size_t n;
  bool ok = true;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) ok = std::fwrite(buffer, 1, n, stdout) == n;
  // The flush is part of success: data still held in stdio's buffer could fail to be written.
  ok = ok && !std::ferror(in) && std::fflush(stdout) == 0;
  if (!ok) reason = std::strerror(errno);
  std::fclose(in);
  return ok;
}

// A number of 0 or more, in decimal digits alone, that fits an int32.
bool readCount(const std::string& text, std::int32_t& value) {
  // At most nine digits: the largest, 999999999, is below 2147483647, so stol never overflows and
  // the cast keeps the value. "0" is accepted; "-1", "+3", " 3" and "" are refused.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = static_cast<std::int32_t>(std::stol(text));
  return true;
}

}  // namespace

// The checks run in order, and each wrong command line returns 2 before any file is read or
// written; standard input is read only once every check has passed.
int main(int argc, char** argv) {
  // First of all: a stop that comes while the command line is read still ends
  // the run the usual way (status 130), not by the signal.
  catchSignals();
  CLI::App app{kDescription, kProgram};
  app.footer(kFooter);
  // Wide enough for the longest option names, such as "-T,--files-from FILE".
  app.get_formatter()->column_width(26);
  // OQ_VERSION is supplied at build time.
  app.set_version_flag("-V,--version", std::string(kProgram) + " " + OQ_VERSION);

  std::string modeName = "book";
  std::string outFolder;
  // The default folder search pattern; "xl*" style entries, separated by ";", as the --ext help
  // says.
  std::string extension = oq::kDefaultFolderExtensions;
  // Computed before parsing, so that the default shown and used is this process's core count.
  int jobs = defaultJobs();
  bool quiet = false;
  bool verbose = false;
  bool quoteTyped = false;
  std::string filesFrom;
  bool nulSeparated = false;
  bool printInputs = false;
  bool noWait = false;
  // Conversion options, as strings so that a wrong word gets its own message.
  std::string headerRow = "1", skipRows = "0", sheetList, emptyName = "keep", formatName = "yaml";
  bool skipBlankRows = false;
  std::vector<std::string> paths;
  // What the sheets' layout changes: hidden parts and merged areas.
  bool skipHidden = false;
  bool fillMerged = false;
  // What a cell gives: the text it shows, or its value typed.
  std::string valuesName = "text";
  app.add_option("--values", valuesName,
                 "text: the texts the cells show (the default); typed:\neach value as a YAML scalar of its type "
                 "(numbers,\ntrue/false, ISO 8601 dates and times, null)")
      ->type_name("text|typed");
  app.add_option("-m,--mode", modeName, "book, sheet, row or column, or 0 to 3 in that\norder (default: book)")
      ->type_name("MODE");
  app.add_option("-o,--out", outFolder,
                 "Folder for the YAML files (must exist); without it\neach file goes beside its workbook; \"-\": "
                 "standard\noutput (book mode, one workbook)")
      ->type_name("DIR");
  app.add_option("-e,--ext", extension,
                 "Extensions of the workbooks a folder is searched for,\nseparated by \";\", with wildcards * and "
                 "?\n(default: xl*;ods;fods)")
      ->type_name("PATTERN");
  app.add_option("-j,--jobs", jobs, "Workbooks converted side by side (default: one\nper core this process may use)")
      ->type_name("N");
  app.add_flag("--quote-typed", quoteTyped,
               "Double-quote every key and value a YAML reader would\ntake for a number, boolean, null or date");
  app.add_flag("--skip-hidden", skipHidden,
               "Leave out hidden worksheets, rows and columns (a\nhidden first row still gives the keys)");
  app.add_flag("--fill-merged", fillMerged,
               "Every cell of a merged area shows its top-left cell's\ntext (default: that cell alone)");
  app.add_option("-T,--files-from", filesFrom,
                 "Also convert the paths listed in FILE, one a line\n(\"-\": standard input)")
      ->type_name("FILE");
  app.add_flag("-0,--null", nulSeparated,
               "The --files-from list and the --print-inputs list are\nseparated by NUL characters");
  app.add_flag("--print-inputs", printInputs,
               "List the workbooks the run would convert, one a line,\non standard output, and convert nothing");
  app.add_flag("--no-wait", noWait,
               "Refuse the workbooks whose output folder another run\nis writing into, rather than wait for it");
  app.add_option("--header-row", headerRow,
                 "The row that gives the keys (default 1); 0: none,\nthe keys are the column letters")
      ->type_name("N");
  app.add_option("--skip-rows", skipRows, "Data rows left out under the header row (default 0)")->type_name("N");
  app.add_option("--sheets", sheetList,
                 "Only these worksheets: names (wildcards * and ?) or\npositions from 1, separated by \";\"")
      ->type_name("LIST");
  app.add_option("--empty", emptyName,
                 "An empty cell: keep (\"key: \", the default), omit\n(no key) or null (\"key: ~\")")
      ->type_name("WORD");
  app.add_flag("--skip-blank-rows", skipBlankRows, "Leave out items whose every value is empty (written\nby default)");
  app.add_option("--format", formatName, "yaml (default), json (an array a file) or jsonl\n(an object a line)")
      ->type_name("WORD");
  app.add_flag("-q,--quiet", quiet, "No progress and no summary; failures only");
  app.add_flag("-v,--verbose", verbose, "List every YAML file written on standard output");
  std::string stdinName;
  app.add_option("--name", stdinName,
                 "The file name the workbook on standard input (PATH\n\"-\") goes by: its output is named "
                 "after it, and\nits extension tells a text table (.csv)")
      ->type_name("NAME");
  app.add_option("PATH", paths, "Workbooks and folders to convert, in this order;\n\"-\": a workbook on standard input")
      ->type_name("");

  try {
    // Unknown options and wrong values throw; the handlers below turn them into exit statuses.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    // Only options can be extra: every other word is a PATH.
    std::string words = e.what();
    // The message's words after its first ": ", i.e. the unexpected arguments themselves.
    words = words.substr(words.find(": ") + 2);
    return usageError("unknown option " + words);
  } catch (const CLI::ConversionError&) {
    // --jobs is the only option bound to a number, so a failed conversion is taken to be its.
    return usageError("--jobs needs a number of 1 or more");
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }

  // A name or a digit 0 to 3 is accepted, as the help text of --mode says; null means neither.
  const oq::ExportMode* mode = oq::exportModeNamed(modeName);
  if (!mode) return usageError("unknown mode '" + modeName + "' (book, sheet, row or column, or 0 to 3)");
  // CLI11 accepts 0 or a negative number; only here is it refused.
  if (jobs < 1) return usageError("--jobs needs a number of 1 or more");
  if (valuesName != "text" && valuesName != "typed")
    return usageError("unknown values '" + valuesName + "' (text or typed)");
  oq::ConversionOptions conversion;
  if (!readCount(headerRow, conversion.headerRow))
    return usageError("--header-row needs a row number, or 0 for no header row");
  if (!readCount(skipRows, conversion.skipRows)) return usageError("--skip-rows needs a number of 0 or more");
  // Only when --sheets was given: absent, the sheets stay as ConversionOptions has them, while a
  // given list that yields no entries is an error.
  if (app.count("--sheets") > 0) {
    conversion.sheets = oq::splitSheetList(sheetList);
    if (conversion.sheets.empty()) return usageError("--sheets needs a worksheet name or number");
  }
  if (const auto empty = oq::emptyValuesNamed(emptyName))
    conversion.empty = *empty;
  else
    return usageError("unknown --empty '" + emptyName + "' (keep, omit or null)");
  conversion.skipBlankRows = skipBlankRows;
  if (const auto format = oq::outputFormatNamed(formatName))
    conversion.format = *format;
  else
    return usageError("unknown --format '" + formatName + "' (yaml, json or jsonl)");
  // -0 changes only the --files-from and --print-inputs lists, so alone it is refused.
  if (nulSeparated && filesFrom.empty() && !printInputs) return usageError("-0 needs --files-from or --print-inputs");
  // A workbook on standard input, and standard output for its YAML file.
  const auto stdinAt = std::find(paths.begin(), paths.end(), "-");
  const bool fromStdin = stdinAt != paths.end();
  const bool toStdout = app.count("--out") > 0 && outFolder == "-";
  if (fromStdin) {
    if (std::find(stdinAt + 1, paths.end(), "-") != paths.end())
      return usageError("\"-\" (standard input) can be given only once");
    // Standard input can hold either the workbook or the path list, not both.
    if (filesFrom == "-") return usageError("\"-\" and --files-from - cannot both read standard input");
    if (stdinName.empty()) return usageError("\"-\" needs --name NAME, the file name its output is named after");
    if (printInputs) return usageError("--print-inputs lists files; \"-\" is none");
    // A terminal on standard input would block waiting for a workbook typed by hand.
    if (::isatty(STDIN_FILENO) == 1)
      return usageError("\"-\" reads a workbook from standard input, which is a terminal");
  } else if (app.count("--name") > 0) {
    return usageError("--name names the workbook on standard input, given as PATH \"-\"");
  }
  // The name becomes the output file's name inside a folder, so a "/" or a "." / ".." entry is
  // refused; an empty --name "" is caught here as well.
  if (app.count("--name") > 0 &&
      (stdinName.empty() || stdinName.find('/') != std::string::npos || stdinName == "." || stdinName == ".."))
    return usageError("--name needs a file name without \"/\", such as Sales.xlsx");
  if (toStdout) {
    // Book mode is the first entry of kExportModes, the default; every other mode can write
    // several files.
    if (mode != &oq::kExportModes[0]) return usageError("--out - writes one file, which needs --mode book");
    // Both would write to standard output, mixing the listing with the YAML file.
    if (verbose) return usageError("--out - and --verbose both write to standard output");
  }
  // The listed paths are appended after those on the command line, so they convert last.
  if (!filesFrom.empty()) {
    std::string reason;
    if (!readPathList(filesFrom, nulSeparated ? '\0' : '\n', paths, reason)) {
      // The read was interrupted by a signal, which ends the run like any other stop.
      if (gStop.load()) return 130;
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, filesFrom.c_str(), reason.c_str());
      return 2;
    }
  } else if (paths.empty()) {
    // Without --files-from, at least one PATH is needed; an empty list file is not refused here.
    return usageError("no workbook or folder given");
  }
  if (extension.empty()) return usageError("--ext needs an extension, such as xlsx or xl*");

  // True also for "--out -": its output folder is then the private folder made just below.
  const bool toFolder = app.count("--out") > 0;
  StdoutFolder stdoutFolder;
  if (toStdout) {
    std::string reason;
    if (!stdoutFolder.make(reason)) {
      std::fprintf(stderr, "%s: cannot make a folder for the output: %s\n", kProgram, reason.c_str());
      return 2;
    }
    // planRun then places the single output file in that folder, and the copy step finds it there.
    outFolder = stdoutFolder.path();
  } else if (toFolder) {
    // Checked once here rather than failing every file the same way.
    if (const char* reason = oq::outputFolderProblem(outFolder)) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, outFolder.c_str(), reason);
      return 2;
    }
  }

  std::vector<std::string> problems, notes;
  // The scan of a large tree takes a while: a signal ends it too.
  std::vector<std::string> inputs;
  // Stays at the largest size_t, an index no input has, when nothing is read from standard input.
  std::size_t stdinIndex = static_cast<std::size_t>(-1);
  if (fromStdin) {
    // The folders before and after "-" are expanded separately so that the workbook from standard
    // input keeps its place in the run's order. With "a.xlsx - dir" and two workbooks in dir, the
    // inputs are a.xlsx, NAME and the two, and stdinIndex is 1.
    const std::vector<std::string> before(paths.begin(), stdinAt), after(stdinAt + 1, paths.end());
    inputs = oq::cli::expandPaths(before, extension, problems, notes, &gStop);
    stdinIndex = inputs.size();
    inputs.push_back(stdinName);
    const std::vector<std::string> rest = oq::cli::expandPaths(after, extension, problems, notes, &gStop);
    inputs.insert(inputs.end(), rest.begin(), rest.end());
  } else {
    inputs = oq::cli::expandPaths(paths, extension, problems, notes, &gStop);
  }
  // Folder problems always print; notes are dropped with --quiet. printablePath escapes bytes a
  // terminal could misread.
  for (const std::string& line : problems)
    std::fprintf(stderr, "%s: %s\n", kProgram, oq::cli::printablePath(line).c_str());
  if (!quiet)
    for (const std::string& line : notes)
      std::fprintf(stderr, "%s: %s\n", kProgram, oq::cli::printablePath(line).c_str());
  // The inputs are written as raw bytes, not through printablePath, so that the list can feed
  // another tool or --files-from without damage to the names.
  if (printInputs) {
    for (const std::string& input : inputs) {
      std::fwrite(input.data(), 1, input.size(), stdout);
      std::fputc(nulSeparated ? '\0' : '\n', stdout);
    }
    // A failed write to standard output, or any folder problem, gives status 1.
    if (std::fflush(stdout) != 0) return 1;
    return problems.empty() ? 0 : 1;
  }
  // Checked only after expansion, since one folder can give several workbooks or none; "--out -
  // dir" with three workbooks reports "3 are given".
  if (toStdout && inputs.size() != 1)
    return usageError("--out - writes one workbook's file; " + std::to_string(inputs.size()) + " are given");
  std::shared_ptr<const std::string> stdinBytes;
  if (fromStdin) {
    auto bytes = std::make_shared<std::string>();
    std::string reason;
    if (!readStandardInput(*bytes, reason)) {
      // A stop during the read returns 130 with no message, and nothing has been converted yet.
      if (gStop.load()) return 130;
      std::fprintf(stderr, "%s: %s: cannot read standard input: %s\n", kProgram,
                   oq::cli::printablePath(stdinName).c_str(), reason.c_str());
      return 1;
    }
    stdinBytes = std::move(bytes);
  }
  // The output extension follows --format, so planRun names the files NAME.yml, NAME.json or
  // NAME.jsonl.
  const auto files = oq::cli::planRun(inputs, toFolder ? &outFolder : nullptr, oq::outputExtension(conversion.format));

  oq::cli::BatchOptions options;
  options.mode = mode;
  options.jobs = jobs;
  options.quoteTyped = quoteTyped;
  options.skipHidden = skipHidden;
  options.fillMerged = fillMerged;
  options.conversion = conversion;
  options.typedValues = valuesName == "typed";
  options.quiet = quiet;
  options.verbose = verbose;
  // Progress is shown only when standard error is a terminal, so a log file gets no status lines.
  options.progress = ::isatty(STDERR_FILENO) == 1;
  options.wait = !noWait;
  options.stdinIndex = stdinIndex;
  options.stdinBytes = std::move(stdinBytes);
  // Messages go to standard error and the -v listing to standard output.
  oq::cli::BatchResult result = oq::cli::runBatch(*files, options, gStop, stderr, stdout);
  // Unreadable folders count as failures, so they alone give status 1 and show in the summary.
  result.failed += static_cast<int>(problems.size());
  // The single input's file is copied only when it exists, since a failed conversion leaves none
  // and has already been counted.
  if (toStdout && !result.interrupted) {
    const std::string& output = files->at(0).output;
    std::string reason;
    std::error_code ec;
    if (std::filesystem::exists(output, ec) && !copyToStandardOutput(output, reason)) {
      std::fprintf(stderr, "%s: standard output: %s\n", kProgram, reason.c_str());
      ++result.failed;
    }
  }
  // The summary comes after the copy, so that a failed copy is counted in it.
  if (!quiet) std::fprintf(stderr, "%s: %s\n", kProgram, oq::cli::summaryLine(result).c_str());
  std::fflush(stdout);
  std::fflush(stderr);

  // Both streams were flushed first. With SIGPIPE back at its default action, raising it ends the
  // process as a pipeline expects when its reader has gone.
  if (result.listingFailed) {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  if (result.interrupted) {
    // Ended by Ctrl-C the way a shell expects (status 130, and a loop around
    // the command stops too); a termination request or a hang-up gets the same
    // status.
    if (gSignal == SIGINT) {
      std::signal(SIGINT, SIG_DFL);
      std::raise(SIGINT);
    }
    return 130;
  }
  return result.failed > 0 ? 1 : 0;
}
