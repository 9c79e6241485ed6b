/*
 * Plans the output file of each input of a batch, then converts one planned workbook and speaks
 * the engine's language to a terminal. planOutputs refuses inputs whose output is the workbook
 * itself or one already claimed by an earlier input. convertPlannedFile builds an ExportContext
 * whose reporter collects terminal lines and whose progress sink reduces progress texts to a
 * number. It may hold the output folder's lock and, after a clean run that never started the main
 * output, deletes the old output.
 */
#include "engine/export/workbook_job.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <system_error>

#include "engine/export/batch_outputs.h"
#include "engine/export/folder_lock.h"
#include "engine/export/output_paths.h"
#include "engine/export/text_file.h"

namespace oq {

namespace {

namespace fs = std::filesystem;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The output file as the file system knows it, so that out/Book.yml and
// ./out//Book.yml, or a folder reached through a link, count as one file.
std::string sameFileKey(const std::string& output) {
  std::error_code ec;
  // weakly_canonical resolves the part of the path that exists, links included, and keeps the rest
  // lexically. On any error the path as given becomes the key.
  fs::path p = fs::weakly_canonical(fs::absolute(output, ec), ec);
  return ec ? output : p.string();
}

// Collects a file's reports as terminal lines.
class LineReporter final : public ErrorReporter {
 public:
  LineReporter(const PlannedFile& file, std::vector<std::string>& lines) : file_(file), lines_(lines) {}
  void report(const ErrorReport& report) override { lines_.push_back(terminalReason(report, file_)); }

 private:
  const PlannedFile& file_;
  std::vector<std::string>& lines_;
};

// Turns the routines' "Please wait.. processing.. 7" into the number alone.
class ItemCounter final : public ProgressSink {
 public:
  explicit ItemCounter(std::atomic<long long>& item) : item_(item) {}
  void progressText(std::string_view text) override {
    long long n = 0, scale = 1;
    // Reads only the trailing run of digits, from the end: "processing.. 12" gives 12, and a text
    // ending in a non-digit stores 0.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9'; --i) {
      n += (text[i - 1] - '0') * scale;
      scale *= 10;
    }
    item_.store(n, std::memory_order_relaxed);
  }
  void busy() override {}

 private:
  std::atomic<long long>& item_;
};

}  // namespace

std::vector<PlannedFile> planOutputs(const std::vector<std::string>& inputs, const std::string* outFolder,
                                     std::string_view extension) {
  std::vector<PlannedFile> files;
  files.reserve(inputs.size());
  std::map<std::string, std::size_t> owner;  // output file -> the input that writes it
  for (const std::string& input : inputs) {
    PlannedFile f;
    f.input = input;
    f.output = outFolder ? OutputPathInFolder(*outFolder, input, extension) : OutputPathBeside(input, extension);
    // `first` is false when an earlier input already has this key; it->second is then that input's
    // index in `files`.
    const auto [it, first] = owner.emplace(sameFileKey(f.output), files.size());
    // The self-overwrite refusal is checked first, so it replaces the duplicate-output one when
    // both apply.
    if (OutputIsWorkbook(f.input, f.output)) {
      f.refusal = f.output + ": " + std::string(kOutputIsWorkbook);
    } else if (!first) {
      f.refusal =
          input + ": not converted: its output " + f.output + " is already the output of " + files[it->second].input;
    }
    files.push_back(std::move(f));
  }
  return files;
}

std::string terminalReason(const ErrorReport& report, const PlannedFile& file) {
  std::string text = report.description;
  if (report.systemError != 0) {
    // The window's wording ("Path not found") gives way to the system's own.
    const std::string windowReason = fileErrorReason(report.systemError);
    // Only a trailing ": reason" that matches the window wording for this errno is replaced. The
    // ": " stays, so "/out/Book.yml: Path not found" becomes "/out/Book.yml: No such file or
    // directory".
    if (endsWith(text, ": " + windowReason)) {
      text.resize(text.size() - windowReason.size());
      text += std::generic_category().message(report.systemError);
    }
  }
  for (char& ch : text) {
    // Line breaks become spaces so the reason stays one terminal line.
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  const std::string outputStem = PathWithoutExtension(file.output);
  // A report that already names the input, or a file derived from the output's stem such as a
  // numbered split file, is kept as it is; any other report gets "INPUT: " in front.
  if (startsWith(text, file.input + ": ") || startsWith(text, outputStem)) return text;
  return file.input + ": " + text;
}

const char* outputFolderProblem(const std::string& folder) {
  std::error_code ec;
  const auto status = fs::status(folder, ec);
  if (!fs::exists(status)) return "No such file or directory";
  if (!fs::is_directory(status)) return "Not a directory";
  // Creating files in a folder takes both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return "Permission denied";
  return nullptr;
}

WorkbookJobOutcome convertPlannedFile(const PlannedFile& file, const ExportMode& mode,
                                      const WorkbookJobOptions& options) {
  WorkbookJobOutcome outcome;
  LineReporter reporter(file, outcome.errors);
  std::atomic<long long> unwatched{0};
  // Without a caller's counter, progress goes into a local one that nobody reads.
  ItemCounter counter(options.item ? *options.item : unwatched);
  ExportContext context;
  context.reporter = &reporter;
  context.progress = &counter;
  context.stop = options.stop;
  context.quoteTyped = options.quoteTyped;
  context.skipHidden = options.skipHidden;
  context.fillMerged = options.fillMerged;
  if (options.bytes)
    context.opener = [bytes = options.bytes](const std::string& name) {
      return openWorkbook(WorkbookInput{name, bytes});
    };
  context.conversion = options.conversion;
  context.typedValues = options.typedValues;
  context.fileWritten = [&](const std::string& path) {
    ++outcome.filesWritten;
    if (options.listWritten) outcome.written.push_back(path);
  };
  if (options.run) {
    // With a run, the run converts the workbook, and only its interrupted flag is taken here; the
    // refusal, folder lock and old-output removal below are skipped.
    outcome.interrupted = options.run->convert(options.index, mode, context).interrupted;
    return outcome;
  }
  if (!file.refusal.empty()) {
    outcome.errors.push_back(file.refusal);
    return outcome;
  }
  FolderLock folderLock;
  if (options.lockFolder) {
    const std::string folder = folderOfOutput(file.output);
    FolderLock::Options lockOptions;
    lockOptions.wait = options.waitForFolder;
    lockOptions.stop = options.stop;
    // The lock object stays alive until this function returns, across the whole conversion.
    folderLock = FolderLock(folder, lockOptions);
    if (folderLock.status() == FolderLock::Status::Busy) {
      outcome.errors.push_back(file.input + ": not converted: " + folderBusyReason(folder));
      return outcome;
    }
    if (folderLock.status() == FolderLock::Status::Stopped) {
      outcome.interrupted = true;
      return outcome;
    }
  }
  bool wroteOutput = false;
  // The comparison is exact: only a file started under the very path in file.output counts as the
  // main output.
  context.fileStarting = [&](const std::string& path) { wroteOutput |= path == file.output; };
  mode.routine(file.input, file.output, context);
  outcome.interrupted = options.stop && options.stop->load();
  // A clean run that wrote only other files, such as the numbered files of a split mode, removes a
  // stale NAME.yml. After any error or a stop, the old file stays.
  if (outcome.errors.empty() && !outcome.interrupted && !wroteOutput) DeleteFile(file.output);
  return outcome;
}

}  // namespace oq
