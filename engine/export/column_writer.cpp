#include "engine/export/column_writer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/export/item_text.h"
#include "engine/export/output_paths.h"
#include "engine/export/typed_scalar.h"
#include "engine/export/yaml_text.h"

namespace oq {

namespace {

// Beyond this many files at once, a sheet's columns are written one after the other.
constexpr std::int32_t kFilesAtOnce = 256;
// Rows of a column written between two looks at whether to stop, where items
// are written one by one.
constexpr std::int32_t kColumnBlock = 4096;

// Beside typed values a key that reads back as a number or a date would pass
// for one of them: typed output quotes such keys.
bool quotesKeys(const Routine& routine) { return routine.quoteTyped() || routine.typedValues(); }

// What opens every item of column c's file: the marker and the column's key.
// Every item there has that one key, so keys cannot collide inside an item;
// only an empty header needs a name.
std::string columnItemStart(const std::vector<std::string>& headers, std::int32_t c, bool quoteTyped) {
  std::string start(kItemMarker);
  const std::string& header = headers[static_cast<std::size_t>(c - 1)];
  appendKeyIntro(start, header.empty() ? columnLetters(c) : header, kKeyIndent, quoteTyped);
  return start;
}

// The fewest bytes the column files with the first `reach` of these item
// starts take for `rows` rows, whatever the cells hold (`wholeFiles`: with
// each file's "---" line and closing line end).
std::uint64_t columnFilesBound(std::int64_t rows, const std::vector<std::string>& itemStarts, std::int32_t reach,
                               bool wholeFiles) {
  std::uint64_t bound = 0;
  const auto columns = std::min(itemStarts.size(), static_cast<std::size_t>(std::max(reach, 0)));
  for (std::size_t c = 0; c < columns; ++c) {
    const std::string& start = itemStarts[c];
    const std::uint64_t file =
        SaturatingProduct(static_cast<std::uint64_t>(std::max<std::int64_t>(rows, 0)), start.size() + kLineEnd.size());
    bound += std::min(file, std::uint64_t(1) << 62);
    if (wholeFiles) bound += kDocumentStart.size() + kLineEnd.size();
  }
  return bound;
}

}  // namespace

// The items of one column file: each a line with the column's key and the
// cell's text.
class ColumnFiles::Items {
 public:
  // `typed`: the cells' typed values rather than their texts.
  Items(const std::string& itemStart, bool quoteTyped, bool typed)
      : itemStart_(itemStart), quoteTyped_(quoteTyped && !typed), typed_(typed) {
    nextItemStart_ = kLineEnd;
    nextItemStart_ += itemStart;
  }
  // Rows [first, last] of `column` as items into `out`: the texts in one call
  // into `scratch`, then each item's line end of the item before, key and
  // text. Touches nothing but its arguments, for two threads at once.
  void append(const Worksheet& sheet, std::int32_t column, std::int32_t first, std::int32_t last, std::string& out,
              std::string& scratch) const {
    if (first > last) return;
    std::vector<std::size_t> ends;
    std::vector<std::uint8_t> plain;  // as RowItemFormat::append uses it
    std::string quoted;
    scratch.clear();
    // Typed values come as scalars ready to be written.
    if (typed_) {
      ValueScratch values;
      appendColumnYamlValues(sheet, column, first, last, scratch, ends, values);
    } else {
      sheet.appendColumnTexts(column, first, last, scratch, ends, quoteTyped_ ? nullptr : &plain);
    }
    const std::size_t textBytes = scratch.size();
    scratch.append(kPlainScanPadding, '\0');
    // The items written straight into room made for them as they stand; a
    // text that is quoted grows, and the room is made again behind it.
    const std::size_t items = ends.size();
    const std::size_t next = nextItemStart_.size();
    std::size_t at = out.size();
    out.resize(at + itemStart_.size() + (items - 1) * next + textBytes + kLineEnd.size() + kPlainScanPadding);
    char* p = out.data() + at;
    std::size_t from = 0;
    for (std::size_t i = 0; i < items; ++i) {
      const std::string& start = i == 0 ? itemStart_ : nextItemStart_;
      std::memcpy(p, start.data(), start.size());
      p += start.size();
      const std::size_t to = ends[i];
      const std::string_view text(scratch.data() + from, to - from);
      if (typed_ || (!quoteTyped_ && (plain[i] || isPaddedPlainScalarSafe(text)))) {
        p = copyPadded(p, text.data(), text.size());
      } else if (!text.empty() || quoteTyped_) {
        // Made apart and the room grown only by what it lacks: growing it to
        // the whole rest of the block for each quoted text would fill that
        // rest again each time, many times over in a column of such texts.
        quoted.clear();
        appendScalar(quoted, text, quoteTyped_);
        at = static_cast<std::size_t>(p - out.data());
        const std::size_t rest = (items - 1 - i) * next + (textBytes - to) + kLineEnd.size() + kPlainScanPadding;
        if (at + quoted.size() + rest > out.size()) {
          out.resize(at + quoted.size() + rest + rest / 4);
          p = out.data() + at;
        }
        std::memcpy(p, quoted.data(), quoted.size());
        p += quoted.size();
      }
      from = to;
    }
    std::memcpy(p, kLineEnd.data(), kLineEnd.size());
    p += kLineEnd.size();
    out.resize(static_cast<std::size_t>(p - out.data()));
  }

 private:
  std::string itemStart_;
  bool quoteTyped_;
  bool typed_;
  std::string nextItemStart_;
};

ColumnFiles::ColumnFiles(Routine& routine, const std::string& outputPath, std::int32_t& itemNumber)
    : routine_(routine), outputPath_(outputPath), itemNumber_(itemNumber), budgetMark_(routine.budget().mark()) {}

ColumnFiles::~ColumnFiles() = default;

SheetWriter::Ahead ColumnFiles::start(const Worksheet& first, std::int32_t columns) {
  if (columns > kFilesAtOnce) return Ahead::kNo;
  const auto headers = headerTexts(first, columns);
  reach_ = first.lastColumn();
  // Sized once: the trails must not move while other threads write their files.
  trails_.resize(static_cast<std::size_t>(columns));
  for (std::int32_t c = 1; c <= columns; ++c) {
    // Each column's file begins as the column would: the yield, its number as
    // the progress text, the hourglass.
    if (!routine_.beginItem(c)) {
      removeAll();
      return Ahead::kEnd;
    }
    itemStarts_.push_back(columnItemStart(headers, c, quotesKeys(routine_)));
    files_.push_back(std::make_unique<OutputFile>());
    const std::string path = numberedOutputPath(outputPath_, itemNumber_ + c - 1);
    routine_.at(Step::kDocumentStart);
    routine_.fileStarting(path);
    if (!files_.back()->open(path)) {
      routine_.reportFile(*files_.back(), trails_[files_.size() - 1]);
      files_.pop_back();
      removeAll();
      return Ahead::kEnd;
    }
    files_.back()->buffer() += kDocumentStart;
  }
  items_.reserve(itemStarts_.size());
  for (const std::string& start : itemStarts_)
    items_.emplace_back(start, routine_.quoteTyped(), routine_.typedValues());
  return Ahead::kYes;
}

bool ColumnFiles::rows(const Worksheet& rows, std::int32_t first, std::int32_t last) {
  if (!routine_.betweenBlocks()) {
    removeAll();
    return false;
  }
  // Files are written ahead for the columns the sheet declares, but only those
  // its cells reach count: a declared range is no promise of output.
  reach_ = std::max(reach_, rows.lastColumn());
  routine_.at(Step::kDocumentStart);
  if (!routine_.fits(
          routine_.outputBound(columnFilesBound(last - first + 1, itemStarts_, reach_, first == 2), rows, first),
          firstPath())) {
    removeAll();
    return false;
  }
  // A column file a part, taken by whichever thread is free: columns cost
  // unalike (a date against a count), so halves would leave one thread waiting.
  // The block's parts go behind the block before's, still being written, so
  // that neither thread waits for the other's last column at each block's
  // end; a column's parts of two blocks never run side by side, as the files
  // are far enough apart (or else the block before is let finish first).
  // After a failed write the rest are let be: the files all go.
  const auto parts = static_cast<std::int32_t>(files_.size());
  if (parts < RoutineOutput::kPartsApart) routine_.waitParts(pending_);
  const std::int64_t added = routine_.addParts(parts, [this, &rows, first, last](std::int32_t k, std::string& scratch) {
    if (failed_.load(std::memory_order_relaxed)) return;
    const auto c = static_cast<std::size_t>(k);
    items_[c].append(rows, k + 1, first, last, files_[c]->buffer(), scratch);
    if (!trails_[c].flushIfFull(*files_[c])) failed_ = true;
  });
  // The block before may go once this returns.
  routine_.waitParts(pending_);
  pending_ = added;
  return !failed_ || failedFile();
}

// Every part handed over is done: false, the files gone, where a write failed.
bool ColumnFiles::settle() {
  routine_.waitParts(pending_);
  pending_ = -1;
  return !failed_ || failedFile();
}

bool ColumnFiles::finish() {
  if (!settle()) return false;
  for (std::size_t c = 0; c < files_.size(); ++c) {
    auto& f = files_[c];
    f->buffer() += kLineEnd;
    if (!trails_[c].close(*f)) {
      routine_.reportFile(*f, trails_[c]);
      for (auto& rest : files_)
        if (rest->isOpen()) rest->remove();
      return false;
    }
    routine_.fileWritten(f->path());
  }
  itemNumber_ += static_cast<std::int32_t>(files_.size());
  return true;
}

bool ColumnFiles::takeBack() {
  removeAll();
  return true;
}

// The whole sheet's columns one after the other, through the routine's file.
bool ColumnFiles::whole(const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn) {
  if (!routine_.conversion().plainItems()) return files(sheet, lastRow, lastColumn);
  const std::int32_t firstRow = routine_.conversion().firstDataRow();
  const auto headers = headerTexts(sheet, lastColumn, routine_.conversion().headerRow);
  {
    std::vector<std::string> starts;
    starts.reserve(static_cast<std::size_t>(lastColumn));
    for (std::int32_t c = 1; c <= lastColumn; ++c) starts.push_back(columnItemStart(headers, c, quotesKeys(routine_)));
    routine_.at(Step::kDocumentStart);
    if (!routine_.fits(
            routine_.outputBound(columnFilesBound(lastRow - firstRow + 1, starts, lastColumn, true), sheet, firstRow),
            firstPath()))
      return false;
  }
  for (std::int32_t c = 1; c <= lastColumn; ++c) {
    if (!routine_.beginItem(c)) return false;
    const Items items(columnItemStart(headers, c, quotesKeys(routine_)), routine_.quoteTyped(), routine_.typedValues());
    routine_.at(Step::kDocumentStart);
    if (!routine_.startFile(numberedOutputPath(outputPath_, itemNumber_++))) return false;
    routine_.at(Step::kItem);
    const bool written = routine_.appendInBlocks(
        firstRow, lastRow, 1,
        [&items, &sheet, c](std::int32_t first, std::int32_t last, std::string& out, std::string& scratch) {
          items.append(sheet, c, first, last, out, scratch);
        },
        false);
    if (!written) return false;
    routine_.buffer() += kLineEnd;
    routine_.at(Step::kEmptyLine);
    if (!routine_.finishFile()) return false;
  }
  return true;
}

bool ColumnFiles::files(const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn) {
  const ConversionOptions& options = routine_.conversion();
  const std::int32_t firstRow = options.firstDataRow();
  const auto headers = headerTexts(sheet, lastColumn, options.headerRow);
  auto columnItem = [&](std::int32_t c) {
    const std::string& header = headers[static_cast<std::size_t>(c - 1)];
    return ItemText({header.empty() ? columnLetters(c) : header}, options, routine_.quoteTyped(), true,
                    routine_.typedValues());
  };
  {
    std::uint64_t least = 0;
    const std::uint64_t ends = documentStart(options.format).size() + documentEnd(options.format, true).size();
    for (std::int32_t c = 1; c <= lastColumn; ++c) {
      const std::uint64_t file =
          SaturatingProduct(static_cast<std::uint64_t>(lastRow - firstRow + 1), columnItem(c).leastBytes());
      // Held below 2^62 so that thousands of columns cannot wrap the sum.
      least = std::min(least + std::min(file, std::uint64_t(1) << 62) + ends, std::uint64_t(1) << 62);
    }
    routine_.at(Step::kDocumentStart);
    if (!routine_.fits(routine_.outputBound(least, sheet, firstRow), firstPath())) return false;
  }
  std::string text;
  // One text at a time: a value's end, for the one-key items.
  std::vector<std::size_t> end(1);
  // Typed values are read a block of the column at a time, and handed to
  // the items one by one.
  const bool typed = routine_.typedValues();
  std::vector<CellValue> values, one(1);
  for (std::int32_t c = 1; c <= lastColumn; ++c) {
    if (!routine_.beginItem(c)) return false;
    const ItemText item = columnItem(c);
    routine_.at(Step::kDocumentStart);
    if (!routine_.startFile(numberedOutputPath(outputPath_, itemNumber_++))) return false;
    routine_.at(Step::kItem);
    bool firstInFile = true;
    for (std::int32_t r = firstRow; r <= lastRow; ++r) {
      if ((r - firstRow) % kColumnBlock == 0) {
        if (!routine_.betweenBlocks()) {
          routine_.abandonFile();
          return false;
        }
        if (typed)
          sheet.columnValues(
              c, r, static_cast<std::int32_t>(std::min<std::int64_t>(lastRow, std::int64_t{r} + kColumnBlock - 1)),
              values, text);
      }
      bool written;
      if (typed) {
        one[0] = values[static_cast<std::size_t>((r - firstRow) % kColumnBlock)];
        written = item.append(routine_.buffer(), one, firstInFile);
      } else {
        text.clear();
        sheet.appendText(r, c, text);
        end[0] = text.size();
        written = item.append(routine_.buffer(), text, end, firstInFile);
      }
      if (written) firstInFile = false;
      if (!routine_.flushIfFull()) return false;
    }
    routine_.buffer() += documentEnd(options.format, true);
    routine_.at(Step::kEmptyLine);
    if (!routine_.finishFile()) return false;
  }
  return true;
}

void ColumnFiles::removeAll() {
  // The parts still running write into the files.
  routine_.quietBlocks();
  pending_ = -1;
  for (auto& f : files_) f->remove();
  files_.clear();
  trails_.clear();
  routine_.budget().restore(budgetMark_);
}

bool ColumnFiles::failedFile() {
  for (std::size_t c = 0; c < files_.size(); ++c)
    if (!files_[c]->error().empty()) {
      routine_.reportFile(*files_[c], trails_[c]);
      break;
    }
  removeAll();
  return false;
}

std::string ColumnFiles::firstPath() const { return numberedOutputPath(outputPath_, itemNumber_); }

}  // namespace oq
