#include "engine/export/routine.h"

#include <charconv>
#include <exception>

namespace oq {

namespace {
constexpr std::string_view kProgressPrefix = "Please wait.. processing.. ";
}  // namespace

Routine::Routine(std::string_view procedure, const std::string& outputPath, const ExportContext& context)
    : location_(errorLocation(kExportModule, procedure)), context_(context), budget_(outputPath, context.freeSpace) {
  progressText_ = kProgressPrefix;
  blocks_.writeTo([this](const std::string& text) { return out_.write(text); });
}

void Routine::report(int line, std::string description) {
  if (context_.reporter) context_.reporter->report({std::move(description), location_, line});
}

bool Routine::yield() {
  if (context_.stop && context_.stop->load(std::memory_order_relaxed)) cancelled_ = true;
  if (cancelled_) return false;
  if (!context_.yield || context_.yield()) return true;
  cancelled_ = true;
  return false;
}

bool Routine::stopped() {
  if (context_.stop && context_.stop->load(std::memory_order_relaxed)) cancelled_ = true;
  return cancelled_;
}

void Routine::showProgress(std::int32_t number) {
  if (!context_.progress) return;
  progressText_.resize(kProgressPrefix.size());
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  progressText_.append(digits, end);
  context_.progress->progressText(progressText_);
  context_.progress->busy();
}

std::unique_ptr<Workbook> Routine::open(const std::string& workbookPath) {
  try {
    auto workbook = whileYielding([&] { return OpenWorkbook(workbookPath, context_); });
    // Stopped while it opened: no file is started.
    if (stopped()) return nullptr;
    return workbook;
  } catch (const std::exception& e) {
    report(kOpenStep, e.what());
    return nullptr;
  }
}

std::unique_ptr<Worksheet> Routine::load(Workbook& workbook, std::size_t index, int line) {
  try {
    return whileYielding([&] { return workbook.loadSheet(index); });
  } catch (const std::exception& e) {
    sheetLeftOut(line, workbook, index, e.what());
    return nullptr;
  }
}

void Routine::sheetLeftOut(int line, const Workbook& workbook, std::size_t index, const std::string& reason) {
  sheetUnreadable();
  report(line, reason + " (worksheet \"" + workbook.sheetName(index) + "\" left out)");
}

bool Routine::fits(std::uint64_t bytes, int line) {
  if (budget_.add(bytes)) return true;
  report(line, budget_.refusal());
  abandonFile();
  return false;
}

bool Routine::writeDocumentStartFile(const std::string& path, int line) {
  fileStarting(path);
  OutputFile file;
  if (file.open(path)) file.buffer() += kDocumentStart;
  if (!file.close()) {
    reportFile(file, line);
    return false;
  }
  fileWritten(path);
  return true;
}

bool Routine::startFile(const std::string& path, int line) {
  if (!settle()) return false;
  fileStarting(path);
  if (!out_.open(path)) return writeFailed(line);
  out_.buffer() += kDocumentStart;
  return true;
}

bool Routine::finishFile(int line) {
  if (!settle()) return false;
  if (!out_.close()) return writeFailed(line);
  fileWritten(out_.path());
  return true;
}

void Routine::reportFile(const OutputFile& file, int line) {
  if (context_.reporter) context_.reporter->report({file.error(), location_, line, file.errorNumber()});
}

bool Routine::writeFailed(int line) {
  blocks_.drop();
  blocksFailed_ = false;
  if (context_.reporter) context_.reporter->report({out_.error(), location_, line, out_.errorNumber()});
  out_.discard();
  return false;
}

void Routine::waitForBlocks() {
  if (!blocks_.pending()) return;
  try {
    if (!blocks_.settle(scratch_)) blocksFailed_ = true;
  } catch (...) {
    blocks_.drop();
    line_ = blocksLine_;
    throw;
  }
  if (blocksFailed_) blocks_.drop();
}

bool Routine::settle() {
  waitForBlocks();
  if (!blocksFailed_) return true;
  blocksFailed_ = false;
  return writeFailed(blocksFlushLine_);
}

}  // namespace oq
