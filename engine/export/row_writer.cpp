#include "engine/export/row_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "engine/export/item_text.h"
#include "engine/export/output_paths.h"
#include "engine/export/typed_scalar.h"
#include "engine/export/yaml_text.h"

namespace oq {

namespace {
// Room left behind the texts and keys, for copyPadded().
constexpr std::size_t kBlock = kPlainScanPadding;
// Rows written between two looks at whether to stop, where items are written
// one by one.
constexpr std::int32_t kRowsBetweenYields = 1024;
}  // namespace

RowItemFormat::RowItemFormat(const Worksheet& sheet, std::int32_t columns, bool quoteTyped, std::int32_t headerRow,
                             bool typed)
    : quoteTyped_(quoteTyped && !typed), typed_(typed) {
  // Beside typed values a key that reads back as a number or a date would
  // pass for one of them: typed output quotes such keys.
  quoteTyped = quoteTyped || typed;
  // A key line per column: indented under the first, which follows the marker.
  const std::vector<std::string> keys = uniqueKeys(headerTexts(sheet, columns, headerRow));
  beforeEnds_.resize(keys.size());
  itemBounds_.assign(1, kItemMarker.size() + kLineEnd.size());
  for (std::size_t c = 0; c < keys.size(); ++c) {
    std::string line;
    if (c > 0) line = kKeyIndent;
    appendKeyIntro(line, keys[c], kKeyIndent, quoteTyped);
    itemBounds_.push_back(itemBounds_.back() + line.size() + kLineEnd.size());
    before_ += c == 0 ? kItemMarker : kLineEnd;
    before_ += line;
    beforeEnds_[c] = static_cast<std::uint32_t>(before_.size());
  }
  before_.append(kBlock, '\0');
}

std::uint64_t RowItemFormat::bound(std::int64_t rows, std::int32_t reach, std::uint64_t perItem) const {
  const auto columns = static_cast<std::size_t>(std::clamp<std::int32_t>(reach, 0, this->columns()));
  return SaturatingProduct(static_cast<std::uint64_t>(std::max<std::int64_t>(rows, 0)),
                           itemBounds_.at(columns) + perItem);
}

void RowItemFormat::append(const Worksheet& sheet, std::int32_t first, std::int32_t last, std::string& out,
                           std::string& scratch) const {
  // Held here: the appends below could otherwise, for all the compiler
  // knows, change the members under them.
  const char* const before = before_.data();
  const std::uint32_t* const beforeEnds = beforeEnds_.data();
  const std::size_t columns = beforeEnds_.size();
  const std::size_t beforeBytes = before_.size() - kBlock;
  const bool quoteTyped = quoteTyped_;
  const bool typed = typed_;
  ValueScratch values;
  constexpr std::string_view kItemEnd = "\r\n\r\n";  // the last cell's line end and the empty line
  std::vector<std::size_t> ends;
  // Texts the sheet knows to be plain (numbers, booleans) go out unlooked-at;
  // typed ones are quoted, so then every text is looked at.
  std::vector<std::uint8_t> plain;
  for (std::int32_t r = first; r <= last; ++r) {
    scratch.clear();
    // Typed values come as scalars ready to be written.
    if (typed)
      appendRowYamlValues(sheet, r, static_cast<std::int32_t>(columns), scratch, ends, values);
    else
      sheet.appendRowTexts(r, static_cast<std::int32_t>(columns), scratch, ends, quoteTyped ? nullptr : &plain);
    const std::size_t textBytes = scratch.size();
    scratch.append(kBlock, '\0');
    // The row written straight into room made for it as it stands; a text
    // that is quoted grows, and the room is made again behind it.
    std::size_t at = out.size();
    out.resize(at + beforeBytes + textBytes + kItemEnd.size() + kBlock);
    char* p = out.data() + at;
    std::size_t from = 0;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::uint32_t beforeFrom = c == 0 ? 0 : beforeEnds[c - 1];
      p = copyPadded(p, before + beforeFrom, beforeEnds[c] - beforeFrom);
      const std::size_t to = ends[c];
      const std::string_view text(scratch.data() + from, to - from);
      if (typed || (!quoteTyped && plain[c]) || (!quoteTyped && isPaddedPlainScalarSafe(text))) {
        p = copyPadded(p, text.data(), text.size());
      } else if (!text.empty() || quoteTyped) {
        out.resize(static_cast<std::size_t>(p - out.data()));
        appendScalar(out, text, quoteTyped);
        at = out.size();
        out.resize(at + (beforeBytes - beforeEnds[c]) + (textBytes - to) + kItemEnd.size() + kBlock);
        p = out.data() + at;
      }
      from = to;
    }
    std::memcpy(p, kItemEnd.data(), kItemEnd.size());
    p += kItemEnd.size();
    out.resize(static_cast<std::size_t>(p - out.data()));
  }
}

RowItems::RowItems(Routine& routine, const ItemSteps& steps)
    : routine_(routine), steps_(steps), mark_(routine.fileSize()), budgetMark_(routine.budget().mark()) {}

SheetWriter::Ahead RowItems::start(const Worksheet& first, std::int32_t columns) {
  format_ =
      RowItemFormat(first, columns, routine_.quoteTyped(), routine_.conversion().headerRow, routine_.typedValues());
  reach_ = first.lastColumn();
  return Ahead::kYes;
}

bool RowItems::rows(const Worksheet& rows, std::int32_t first, std::int32_t last) {
  // Items are written ahead over the columns the sheet declares, but only
  // those its cells reach count: a declared range is no promise of output.
  reach_ = std::max(reach_, rows.lastColumn());
  if (!routine_.fits(routine_.outputBound(format_.bound(last - first + 1, reach_), rows, first), steps_.beginItem))
    return false;
  routine_.line_ = steps_.item;
  return routine_.appendInBlocks(
      first, last, format_.columns(),
      [this, sheet = &rows](std::int32_t from, std::int32_t to, std::string& out, std::string& scratch) {
        format_.append(*sheet, from, to, out, scratch);
      },
      true);
}

bool RowItems::takeBack() {
  if (routine_.fileSize() != mark_ && !routine_.cutFileTo(mark_)) return false;
  routine_.budget().restore(budgetMark_);
  return true;
}

bool RowItems::whole(const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn) {
  if (!routine_.conversion().plainItems()) return items(sheet, lastRow, lastColumn);
  start(sheet, lastColumn);
  reach_ = lastColumn;
  return rows(sheet, routine_.conversion().firstDataRow(), lastRow);
}

bool RowItems::items(const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn) {
  const ConversionOptions& options = routine_.conversion();
  const std::int32_t first = options.firstDataRow();
  const ItemText item(uniqueKeys(headerTexts(sheet, lastColumn, options.headerRow)), options, routine_.quoteTyped(),
                      false, routine_.typedValues());
  const std::uint64_t least = SaturatingProduct(static_cast<std::uint64_t>(lastRow - first + 1), item.leastBytes());
  if (!routine_.fits(routine_.outputBound(least, sheet, first), steps_.beginItem)) return false;
  // A JSON array separates its items: the first of the file has no comma.
  bool firstInFile = routine_.fileSize() == documentStart(options.format).size();
  std::string texts;
  std::vector<std::size_t> ends;
  std::vector<CellValue> values;
  const bool typed = routine_.typedValues();
  for (std::int32_t r = first; r <= lastRow; ++r) {
    if ((r - first) % kRowsBetweenYields == 0) {
      routine_.line_ = steps_.beginItem;
      routine_.showProgress(r);
      routine_.rowsDone(r);
      if (!routine_.betweenBlocks()) {
        routine_.abandonFile();
        return false;
      }
      routine_.line_ = steps_.item;
    }
    bool written;
    if (typed) {
      sheet.rowValues(r, lastColumn, values, texts);
      written = item.append(routine_.buffer(), values, firstInFile);
    } else {
      texts.clear();
      sheet.appendRowTexts(r, lastColumn, texts, ends);
      written = item.append(routine_.buffer(), texts, ends, firstInFile);
    }
    if (written) firstInFile = false;
    if (!routine_.flushIfFull()) return false;
  }
  return true;
}

RowFiles::RowFiles(Routine& routine, const FileSteps& steps, const std::string& outputPath, std::int32_t& itemNumber)
    : routine_(routine),
      steps_(steps),
      outputPath_(outputPath),
      itemNumber_(itemNumber),
      firstNumber_(itemNumber),
      budgetMark_(routine.budget().mark()) {}

SheetWriter::Ahead RowFiles::start(const Worksheet& first, std::int32_t columns) {
  format_ =
      RowItemFormat(first, columns, routine_.quoteTyped(), routine_.conversion().headerRow, routine_.typedValues());
  reach_ = first.lastColumn();
  return Ahead::kYes;
}

bool RowFiles::rows(const Worksheet& rows, std::int32_t first, std::int32_t last) {
  reach_ = std::max(reach_, rows.lastColumn());
  // Refused as a whole, as if the sheet had been read before its first file:
  // none of its files stays, and the first is the one named.
  if (!routine_.fits(routine_.outputBound(format_.bound(last - first + 1, reach_, kDocumentStart.size()), rows, first),
                     steps_.writes.documentStart, numberedOutputPath(outputPath_, firstNumber_))) {
    removeAll();
    return false;
  }
  for (std::int32_t r = first; r <= last; ++r) {
    const bool written = oneFile(r, [&](std::string& out) { format_.append(rows, r, r, out, scratch_); });
    if (!written) return false;
  }
  return true;
}

template <class Item>
bool RowFiles::oneFile(std::int32_t row, const Item& item) {
  if (!routine_.beginItem(row, steps_.beginItem)) {
    tell();
    return false;
  }
  const OutputFormat format = routine_.conversion().format;
  const std::string path = numberedOutputPath(outputPath_, itemNumber_);
  routine_.line_ = steps_.writes.documentStart;
  routine_.fileStarting(path);
  trail_.restart();
  if (!file_.open(path)) {
    routine_.reportFile(file_, trail_);
    tell();
    return false;
  }
  file_.buffer() += documentStart(format);
  routine_.line_ = steps_.item;
  item(file_.buffer());
  file_.buffer() += documentEnd(format, false);
  routine_.line_ = steps_.writes.emptyLine;
  if (!trail_.close(file_)) {
    routine_.reportFile(file_, trail_);
    tell();
    return false;
  }
  ++itemNumber_;
  return true;
}

bool RowFiles::files(const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn) {
  const ConversionOptions& options = routine_.conversion();
  const std::int32_t first = options.firstDataRow();
  const ItemText item(uniqueKeys(headerTexts(sheet, lastColumn, options.headerRow)), options, routine_.quoteTyped(),
                      false, routine_.typedValues());
  const std::uint64_t least = SaturatingProduct(
      static_cast<std::uint64_t>(lastRow - first + 1),
      item.leastBytes(documentStart(options.format).size() + documentEnd(options.format, false).size()));
  if (!routine_.fits(routine_.outputBound(least, sheet, first), steps_.writes.documentStart,
                     numberedOutputPath(outputPath_, firstNumber_))) {
    removeAll();
    return false;
  }
  std::vector<std::size_t> ends;
  std::vector<CellValue> values;
  const bool typed = routine_.typedValues();
  for (std::int32_t r = first; r <= lastRow; ++r) {
    bool written;
    // A row left out takes no number: the files stay numbered without gaps.
    if (typed) {
      sheet.rowValues(r, lastColumn, values, scratch_);
      if (item.skipped(values)) continue;
      written = oneFile(r, [&](std::string& out) { item.append(out, values, true); });
    } else {
      scratch_.clear();
      sheet.appendRowTexts(r, lastColumn, scratch_, ends);
      if (item.skipped(scratch_)) continue;
      written = oneFile(r, [&](std::string& out) { item.append(out, scratch_, ends, true); });
    }
    if (!written) return false;
  }
  return finish();
}

bool RowFiles::finish() {
  tell();
  return true;
}

bool RowFiles::takeBack() {
  removeAll();
  return true;
}

bool RowFiles::whole(const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn) {
  if (!routine_.conversion().plainItems()) return files(sheet, lastRow, lastColumn);
  start(sheet, lastColumn);
  reach_ = lastColumn;
  return rows(sheet, routine_.conversion().firstDataRow(), lastRow) && finish();
}

void RowFiles::tell() {
  for (std::int32_t n = firstNumber_; n < itemNumber_; ++n) routine_.fileWritten(numberedOutputPath(outputPath_, n));
}

void RowFiles::removeAll() {
  for (std::int32_t n = firstNumber_; n < itemNumber_; ++n) {
    std::error_code ec;
    std::filesystem::remove(numberedOutputPath(outputPath_, n), ec);
  }
  itemNumber_ = firstNumber_;
  routine_.budget().restore(budgetMark_);
}

}  // namespace oq
