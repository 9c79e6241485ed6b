/*
 * Runs a batch conversion. Folder arguments are expanded into input files, and each input is
 * paired with its output path. The files are then converted on a pool of worker threads while the
 * calling thread prints the results. Workers take the next index under one mutex, call begin on
 * the planned outputs in that order, and store an Outcome for each file. The printing thread wakes
 * on a condition variable or every 100 ms, prints finished outcomes strictly in list order, and
 * shows a status line for the oldest file still at work. One stop flag is polled by the workers,
 * the folder-lock wait and the folder scan, and is set when the listing cannot be flushed.
 */
#include "cli/batch.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "cli/status_line.h"
#include "engine/export/output_paths.h"
#include "engine/export/text_file.h"
#include "engine/unicode.h"
#include "services/folder_scan.h"
#include "services/paths.h"

namespace oq::cli {

namespace {

namespace fs = std::filesystem;

std::string nativePath(const QString& path) { return NativeName(path).toStdString(); }
QString qtPath(const std::string& path) { return NameFromNative(QByteArray::fromStdString(path)); }

// One file's result as the printing thread sees it. done becomes true only once the worker has
// moved the outcome into place under the lock.
struct Outcome {
  std::vector<std::string> errors;
  long long filesWritten = 0;
  std::vector<std::string> written;  // only for the -v listing: row mode writes millions
  bool interrupted = false;
  bool done = false;
};

// What the workers and the printing thread share.
struct Shared {
  // Guards every member except the counters in items. Those are atomics so that a converting
  // worker can bump its own counter without taking the lock.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Outcome> outcomes;
  std::size_t started = 0;  // files handed to a worker, from the first
  // Falls to 0 once every worker thread has left its loop; the printer's exit test depends on it.
  int workersLeft = 0;
  // The file each worker is converting (or npos) and how far it is.
  std::vector<std::size_t> working;
  // One counter per worker slot, reset to 0 whenever the slot takes a new file and passed to the
  // converter as job.item.
  std::unique_ptr<std::atomic<long long>[]> items;
  // Output folders another run holds, to be told once each.
  std::set<std::string> waitedFor;
  std::vector<std::string> waitNotes;
};

void convertOne(BatchOutputs& files, std::size_t index, const BatchOptions& options, const std::atomic<bool>& stop,
                std::atomic<long long>& item, Outcome& outcome) {
  WorkbookJobOptions job;
  job.quoteTyped = options.quoteTyped;
  job.conversion = options.conversion;
  job.typedValues = options.typedValues;
  job.skipHidden = options.skipHidden;
  job.fillMerged = options.fillMerged;
  job.listWritten = options.verbose;
  // stop, item and files outlive the conversion, because runBatch joins every worker before it
  // returns.
  job.stop = &stop;
  job.item = &item;
  job.run = &files;
  job.index = index;
  // Only the file whose index equals stdinIndex receives the bytes read from standard input.
  if (index == options.stdinIndex) job.bytes = options.stdinBytes;
  WorkbookJobOutcome done = convertPlannedFile(files.at(index), *options.mode, job);
  // Each error line gets the program name as a prefix and has its control bytes escaped for the
  // terminal.
  for (std::string& line : done.errors) outcome.errors.push_back(std::string(kProgram) + ": " + printablePath(line));
  outcome.filesWritten = done.filesWritten;
  outcome.written = std::move(done.written);
  outcome.interrupted = done.interrupted;
}

std::string plural(long long n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

}  // namespace

// A path that is not a directory, including one that does not exist (is_directory then sets ec and
// returns false), passes through unchanged. A directory is scanned recursively for names matching
// the extension. Trailing slashes are trimmed, but a lone "/" is kept. A folder with no match adds
// a note, not a problem. Inputs keep the order of the arguments.
std::vector<std::string> expandPaths(const std::vector<std::string>& paths, const std::string& extension,
                                     std::vector<std::string>& problems, std::vector<std::string>& notes,
                                     const std::atomic<bool>* stop) {
  std::vector<std::string> inputs;
  const QString pattern = ExtensionPattern(QString::fromStdString(extension));
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      inputs.push_back(path);
      continue;
    }
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    TreeImportHooks hooks;
    hooks.stepFailed = [&](int, const std::string& description) { problems.push_back(folder + ": " + description); };
    hooks.unreadableFolder = [&](const QString& unreadable, const std::string& reason) {
      std::string text = nativePath(unreadable);
      while (text.size() > 1 && text.back() == '/') text.pop_back();
      problems.push_back("cannot read folder " + text + ": " + reason);
    };
    hooks.keepAllNames = true;
    if (stop) hooks.stopped = [stop] { return stop->load(std::memory_order_relaxed); };
    const int found = ImportFolderTree(
        qtPath(folder), pattern, [&](const QString& file) { inputs.push_back(nativePath(file)); }, hooks);
    // Checked after each folder's scan, so once stop is set the remaining arguments are dropped
    // and only the inputs gathered so far are returned.
    if (stop && stop->load()) break;
    if (found == 0) notes.push_back(path + ": no files named " + pattern.toStdString() + " here or below (see --ext)");
  }
  return inputs;
}

// Keeps the order of the inputs, so index i in the result refers to inputs[i].
std::unique_ptr<BatchOutputs> planRun(const std::vector<std::string>& inputs, const std::string* outFolder,
                                      std::string_view extension) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(inputs.size());
  for (const std::string& input : inputs)
    pairs.emplace_back(
        input, outFolder ? OutputPathInFolder(*outFolder, input, extension) : OutputPathBeside(input, extension));
  return std::make_unique<BatchOutputs>(std::move(pairs));
}

// Control bytes below 0x20 and DEL become \xNN in lowercase hex, so a tab reads "\x09". Other
// ASCII bytes are copied. A byte from 0x80 up is copied together with its whole sequence when
// utf8SequenceLength accepts it. Otherwise only that byte is escaped and the scan resumes at the
// next one.
std::string printablePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  auto escape = [&](unsigned char b) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  for (std::size_t i = 0; i < path.size();) {
    const auto b = static_cast<unsigned char>(path[i]);
    if (b < 0x20 || b == 0x7f) {
      escape(b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      out += path[i++];
      continue;
    }
    const std::size_t n = utf8SequenceLength(reinterpret_cast<const unsigned char*>(path.data()) + i, path.size() - i);
    const bool ok = n > 0;
    if (!ok) {
      escape(b);
      ++i;
      continue;
    }
    out.append(path.substr(i, n));
    i += n;
  }
  return out;
}

BatchResult runBatch(BatchOutputs& files, const BatchOptions& options, std::atomic<bool>& stop, std::FILE* messages,
                     std::FILE* listing) {
  const auto began = std::chrono::steady_clock::now();
  // At least one thread, and no more than the number of files. For example, jobs 8 with 3 files
  // gives 3 threads, and an empty list gives 1 thread that leaves at once.
  const int jobs = std::max(1, std::min<int>(options.jobs, static_cast<int>(std::max<std::size_t>(files.size(), 1))));
  const bool columns = options.mode->routine == &SaveEachCol;

  Shared shared;
  shared.outcomes.resize(files.size());
  shared.workersLeft = jobs;
  // The value size_t(-1) marks a slot that is not converting anything.
  shared.working.assign(static_cast<std::size_t>(jobs), std::size_t(-1));
  shared.items = std::make_unique<std::atomic<long long>[]>(static_cast<std::size_t>(jobs));

  auto work = [&](std::size_t slot) {
    std::atomic<long long>& item = shared.items[slot];
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(shared.mutex);
        // Stop is checked only between files. The file already under way sees stop through
        // job.stop.
        if (stop.load() || shared.started == files.size()) break;
        index = shared.started++;
        // In order, under the lock: a workbook that waits for an earlier one
        // knows that one is under way.
        files.begin(index);
        shared.working[slot] = index;
        item.store(0);
      }
      Outcome outcome;
      convertOne(files, index, options, stop, item, outcome);
      {
        std::lock_guard lock(shared.mutex);
        outcome.done = true;
        // Stored by index, so the order of printing does not depend on the order in which files
        // finish.
        shared.outcomes[index] = std::move(outcome);
        shared.working[slot] = std::size_t(-1);
      }
      shared.changed.notify_one();
    }
    {
      std::lock_guard lock(shared.mutex);
      --shared.workersLeft;
    }
    // Wakes the printer so that it sees workersLeft fall.
    shared.changed.notify_one();
  };

  BatchOutputs::FolderLocking locking;
  locking.wait = options.wait;
  // Called when another run holds an output folder. A note is queued once per folder, and only
  // when the status line is shown. Its result is false once stop is set.
  locking.waiting = [&](const std::string& folder) {
    if (options.progress && !options.quiet) {
      std::lock_guard lock(shared.mutex);
      if (shared.waitedFor.insert(folder).second) {
        shared.waitNotes.push_back(std::string(kProgram) + ": waiting: " + folderBusyReason(folder) +
                                   " (--no-wait refuses instead)");
        shared.changed.notify_one();
      }
    }
    return !stop.load();
  };
  files.setFolderLocking(std::move(locking));

  std::vector<std::thread> workers;
  for (int i = 0; i < jobs; ++i) workers.emplace_back(work, static_cast<std::size_t>(i));

  StatusLine status(messages, options.progress && !options.quiet);
  BatchResult result;
  std::size_t printed = 0;
  // The printer holds the lock except while it writes one outcome's lines, so workers never wait
  // on terminal output.
  std::unique_lock lock(shared.mutex);
  for (;;) {
    if (!shared.waitNotes.empty()) {
      status.clear();
      for (const std::string& note : shared.waitNotes) std::fprintf(messages, "%s\n", printablePath(note).c_str());
      std::fflush(messages);
      shared.waitNotes.clear();
    }
    // Every finished file in the order of the list, so that the lines do not
    // depend on which worker was quicker.
    while (printed < files.size() && shared.outcomes[printed].done) {
      Outcome outcome = std::move(shared.outcomes[printed]);
      lock.unlock();
      if (!outcome.errors.empty()) {
        status.clear();
        for (const std::string& line : outcome.errors) std::fprintf(messages, "%s\n", line.c_str());
        std::fflush(messages);
      }
      if (!outcome.written.empty()) {
        // The listing may share the terminal with the status line.
        status.clear();
        for (const std::string& path : outcome.written) std::fprintf(listing, "%s\n", printablePath(path).c_str());
        // The first failed flush of the listing is recorded and sets stop, so no further files are
        // started.
        if (std::fflush(listing) != 0 && !result.listingFailed) {
          result.listingFailed = true;
          stop = true;
        }
      }
      result.filesWritten += outcome.filesWritten;
      // Any error counts the file as failed, even when it was also interrupted.
      if (!outcome.errors.empty())
        ++result.failed;
      else if (outcome.interrupted)
        ++result.notConverted;
      else
        ++result.converted;
      ++printed;
      lock.lock();
    }
    // Ends once all workers are gone and the next file in order is either past the end or was
    // never finished. Files after that one are not printed and are counted below as not converted.
    if (shared.workersLeft == 0 && (printed == files.size() || !shared.outcomes[printed].done)) break;
    if (status.enabled()) {
      // The oldest file still at work: the one the listing waits for.
      std::size_t oldest = std::size_t(-1), slot = 0, others = 0;
      for (std::size_t s = 0; s < shared.working.size(); ++s) {
        if (shared.working[s] == std::size_t(-1)) continue;
        // others counts the busy slots besides the one that holds the oldest file.
        if (oldest != std::size_t(-1)) ++others;
        if (shared.working[s] < oldest) {
          oldest = shared.working[s];
          slot = s;
        }
      }
      if (oldest != std::size_t(-1)) {
        status.show(oldest + 1, files.size(), printablePath(FileNameOfPath(files.at(oldest).input)),
                    columns ? "column" : "row", shared.items[slot].load(), others, stop.load());
      }
    }
    // The 100 ms timeout lets the status line refresh its item count even while no worker
    // notifies.
    shared.changed.wait_for(lock, std::chrono::milliseconds(100));
  }
  lock.unlock();
  for (std::thread& t : workers) t.join();
  status.clear();

  result.interrupted = stop.load();
  // Every file not printed counts as not converted: files never started, and files after the first
  // unfinished one.
  result.notConverted += static_cast<int>(files.size() - printed);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return result;
}

// For example, 1 converted, 0 failed, 3 outputs and 2.04 s give "1 file converted, 0 failed, 3
// output files written in 2.0 s". An interrupted run adds a leading "interrupted: " and the count
// of files not converted.
std::string summaryLine(const BatchResult& r) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", r.seconds);
  std::string s;
  if (r.interrupted) s += "interrupted: ";
  s += plural(r.converted, "file", "files") + " converted, " + std::to_string(r.failed) + " failed, ";
  if (r.interrupted) s += std::to_string(r.notConverted) + " not converted, ";
  s += plural(r.filesWritten, "output file", "output files") + " written in " + seconds;
  return s;
}

}  // namespace oq::cli
