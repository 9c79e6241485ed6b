#include "engine/export/batch_outputs.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "engine/export/output_paths.h"
#include "engine/export/text_file.h"

namespace oq {

namespace {

namespace fs = std::filesystem;

// The folder of `output` as the file system knows it, so that out/Book.yml
// and ./out//Book.yml, or a folder reached through a link, count as one.
std::string folderKey(const std::string& output) {
  std::string folder = parentFolder(output);
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  std::string key = ec ? folder : p.string();
  if (key.empty() || key.back() != '/') key += '/';
  return key;
}

// "Report" for "Report_12": the base name whose numbered file a name would
// be; empty when it is none (numbers run from 1, without leading zeros).
std::string numberedFrom(std::string_view stem) {
  const auto underscore = stem.rfind('_');
  if (underscore == std::string_view::npos || underscore == 0 || underscore + 1 == stem.size()) return {};
  if (stem[underscore + 1] == '0') return {};
  for (std::size_t i = underscore + 1; i < stem.size(); ++i)
    if (stem[i] < '0' || stem[i] > '9') return {};
  return std::string(stem.substr(0, underscore));
}

// 12 for "Report_12" when its base name is `base`; 0 for any other name.
std::int64_t numberAfter(std::string_view stem, std::string_view base) {
  if (stem.size() <= base.size() + 1 || stem.size() > base.size() + 19 || numberedFrom(stem) != base) return 0;
  std::int64_t n = 0;
  for (const char ch : stem.substr(base.size() + 1)) n = n * 10 + (ch - '0');
  return n;
}

// Counts the reports of one workbook and hands them on.
class CountingReporter final : public ErrorReporter {
 public:
  explicit CountingReporter(ErrorReporter* next) : next_(next) {}
  void report(const ErrorReport& report) override {
    ++count;
    if (next_) next_->report(report);
  }
  int count = 0;

 private:
  ErrorReporter* next_;
};

}  // namespace

BatchOutputs::BatchOutputs(std::vector<std::pair<std::string, std::string>> inputsAndOutputs) {
  for (auto& [input, output] : inputsAndOutputs) add(std::move(input), std::move(output));
}

std::size_t BatchOutputs::add(std::string input, std::string output) {
  Entry e;
  e.book.input = std::move(input);
  e.book.output = std::move(output);
  e.folderKey = folderKey(e.book.output);
  std::lock_guard lock(mutex_);
  const std::size_t index = books_.size();
  const auto [it, first] = byOutput_.emplace(e.folderKey + FileNameOfPath(e.book.output), index);
  if (OutputIsWorkbook(e.book.input, e.book.output)) {
    e.book.refusal = e.book.output + ": " + std::string(kOutputIsWorkbook);
  } else if (!first) {
    e.book.refusal = e.book.input + ": not converted: its output " + e.book.output + " is already the output of " +
                     books_[it->second].book.input;
  }
  // Only earlier workbooks are known yet, and only an earlier one is waited for.
  const std::string name = FileNameOfPath(e.book.output);
  const std::string from = numberedFrom(PathWithoutExtension(name));
  if (!from.empty()) {
    const auto owner = byOutput_.find(e.folderKey + from + name.substr(PathWithoutExtension(name).size()));
    if (owner != byOutput_.end() && owner->second < index) {
      e.waitFor = owner->second;
      // Joining late: the earlier workbook may have written this name already.
      if (books_[owner->second].lastNumber >= numberAfter(PathWithoutExtension(name), from)) e.writer = owner->second;
    }
  }
  books_.push_back(std::move(e));
  return index;
}

std::size_t BatchOutputs::size() const {
  std::lock_guard lock(mutex_);
  return books_.size();
}

const BatchOutputs::Workbook& BatchOutputs::at(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return books_[index].book;
}

std::string BatchOutputs::writtenByAnother(std::size_t index) {
  std::lock_guard lock(mutex_);
  const Entry& self = books_[index];
  if (!self.writer || *self.writer >= index) return {};
  return self.book.input + ": not converted: its output " + self.book.output + " is a file that " +
         books_[*self.writer].book.input + " wrote in this run";
}

std::string BatchOutputs::refusal(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    if (!books_[index].book.refusal.empty()) return books_[index].book.refusal;
  }
  return writtenByAnother(index);
}

void BatchOutputs::begin(std::size_t index) {
  std::lock_guard lock(mutex_);
  books_[index].begun = true;
}

void BatchOutputs::finish(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    books_[index].done = true;
  }
  changed_.notify_all();
}

BatchOutputs::Outcome BatchOutputs::convert(std::size_t index, const ExportMode& mode, ExportContext context) {
  begin(index);
  Entry& self = [&]() -> Entry& {
    std::lock_guard lock(mutex_);
    return books_[index];
  }();
  CountingReporter reporter(context.reporter);
  context.reporter = &reporter;
  Outcome outcome;
  auto stopped = [&] { return context.stop && context.stop->load(); };
  auto refuse = [&](const std::string& reason) {
    reporter.report({reason, errorLocation(kExportModule, "Batch"), 0});
    finish(index);
    outcome.failed = true;
    return outcome;
  };
  if (!self.book.refusal.empty()) return refuse(self.book.refusal);

  if (self.waitFor) {
    // The earlier workbook decides whether this one's name is taken: wait
    // until it is done (one that never began is not waited for).
    std::unique_lock lock(mutex_);
    const Entry& earlier = books_[*self.waitFor];
    while (earlier.begun && !earlier.done && !stopped()) changed_.wait_for(lock, std::chrono::milliseconds(100));
    if (stopped()) {
      lock.unlock();
      finish(index);
      outcome.interrupted = true;
      return outcome;
    }
  }
  if (const std::string written = writtenByAnother(index); !written.empty()) return refuse(written);

  // Another run writing into the folder finishes first (or this one is refused).
  FolderLock folderLock;
  if (locking_.lock) {
    const std::string folder = folderOfOutput(self.book.output);
    FolderLock::Options options;
    options.wait = locking_.wait;
    options.stop = context.stop;
    if (locking_.waiting) options.waiting = [&] { return locking_.waiting(folder); };
    folderLock = FolderLock(folder, options);
    if (folderLock.status() == FolderLock::Status::Busy)
      return refuse(self.book.input + ": not converted: " + folderBusyReason(folder));
    if (folderLock.status() == FolderLock::Status::Stopped) {
      finish(index);
      outcome.interrupted = true;
      return outcome;
    }
  }

  // Every file of this workbook lies in its output's folder: the folder's key
  // is found once, a file's key is that and its name.
  auto starting = std::move(context.fileStarting);
  const std::string base = PathWithoutExtension(FileNameOfPath(self.book.output));
  context.fileStarting = [&, starting](const std::string& path) {
    const std::string name = FileNameOfPath(path);
    const std::int64_t number = numberAfter(PathWithoutExtension(name), base);
    {
      std::lock_guard lock(mutex_);
      const auto it = byOutput_.find(self.folderKey + name);
      if (it != byOutput_.end()) {
        Entry& owner = books_[it->second];
        if (!owner.writer) owner.writer = index;
      }
      self.lastNumber = std::max(self.lastNumber, number);
    }
    if (starting) starting(path);
  };
  mode.routine(self.book.input, self.book.output, context);
  outcome.failed = reporter.count > 0;
  outcome.interrupted = stopped();

  if (!outcome.failed && !outcome.interrupted) {
    // Under the lock: a workbook beside this one that is about to write this
    // name has either said so already, or writes it after the removal.
    std::lock_guard lock(mutex_);
    if (!self.writer) DeleteFile(self.book.output);
  }
  finish(index);
  return outcome;
}

}  // namespace oq
