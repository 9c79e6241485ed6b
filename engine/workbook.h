#pragma once
// The reader interface every workbook format sits behind. The export routines and
// the availability checks see only this; each format lives in its own folder.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cell_value.h"
#include "engine/parse_cancelled.h"

namespace oq {

// A workbook that cannot be opened or read. what() is one line naming the file
// and the reason, fit to show to a user as it stands.
class WorkbookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A rectangle of cells, from 1, corners inclusive.
struct CellRange {
  std::int32_t row1, col1, row2, col2;
};

// Rows or columns first to last, from 1.
struct Span {
  std::int32_t first, last;
};

// What a sheet's file says of its cells beside their values: the rows and
// columns its user hid (ascending, not touching) and its merged areas, as the
// file lists them.
struct SheetLayout {
  std::vector<Span> hiddenRows, hiddenColumns;
  std::vector<CellRange> merges;
};

// A workbook found, as one of its worksheets is read, to be refused as a
// whole: that worksheet and every one after it throw it, and a conversion
// ends there as if the workbook had failed to open.
class WorkbookRefused : public WorkbookError {
 public:
  using WorkbookError::WorkbookError;
};

// One worksheet, read once and held compactly.
class Worksheet {
 public:
  virtual ~Worksheet() = default;

  // Last row / last column (from 1) holding a cell record: a value, or formatting
  // alone. 0 for a sheet without cells.
  virtual std::int32_t lastRow() const = 0;
  virtual std::int32_t lastColumn() const = 0;

  // Appends the cell's displayed text to out; nothing for an empty cell or a
  // position outside the sheet. Appending (rather than returning) lets callers
  // build their output without a string per cell. Called from two threads at
  // once (on different rows) by the export routines, so it must not change the
  // sheet.
  virtual void appendText(std::int32_t row, std::int32_t column, std::string& out) const = 0;

  // Appends the texts of cells 1 to `columns` of `row` one after another, each
  // as appendText gives it; ends[c - 1] is set to where column c's text ends in
  // out. One call a row spares a search a cell; same thread rules as appendText.
  // Where `plain` is given, (*plain)[c - 1] is set to 1 for a text known to be
  // digits and number punctuation only (a number under "General", a boolean),
  // which a YAML writer may write as it is without looking at it; 0 otherwise.
  virtual void appendRowTexts(std::int32_t row, std::int32_t columns, std::string& out, std::vector<std::size_t>& ends,
                              std::vector<std::uint8_t>* plain = nullptr) const {
    ends.resize(static_cast<std::size_t>(columns < 0 ? 0 : columns));
    if (plain) plain->assign(ends.size(), 0);
    for (std::int32_t c = 1; c <= columns; ++c) {
      appendText(row, c, out);
      ends[static_cast<std::size_t>(c - 1)] = out.size();
    }
  }

  // The same for rows `first` to `last` of one column: ends[r - first] and
  // (*plain)[r - first] are row r's.
  virtual void appendColumnTexts(std::int32_t column, std::int32_t first, std::int32_t last, std::string& out,
                                 std::vector<std::size_t>& ends, std::vector<std::uint8_t>* plain = nullptr) const {
    ends.resize(static_cast<std::size_t>(last < first ? 0 : last - first + 1));
    if (plain) plain->assign(ends.size(), 0);
    for (std::int32_t r = first; r <= last; ++r) {
      appendText(r, column, out);
      ends[static_cast<std::size_t>(r - first)] = out.size();
    }
  }

  // The values of cells 1 to `columns` of `row`, values[c - 1] column c's (see
  // CellValue), where appendRowTexts gives what they show. A text is a view
  // into the sheet or into `texts`, which holds those the sheet does not keep
  // as they are; both must stay as they are while the values are used. Same
  // thread rules as appendText. Here: each text a cell shows, for a sheet
  // that knows nothing else of its cells.
  virtual void rowValues(std::int32_t row, std::int32_t columns, std::vector<CellValue>& values,
                         std::string& texts) const {
    std::vector<std::size_t> ends;
    texts.clear();
    appendRowTexts(row, columns, texts, ends);
    textValues(texts, ends, values);
  }
  // The same for rows `first` to `last` of one column: values[r - first] is row r's.
  virtual void columnValues(std::int32_t column, std::int32_t first, std::int32_t last, std::vector<CellValue>& values,
                            std::string& texts) const {
    std::vector<std::size_t> ends;
    texts.clear();
    appendColumnTexts(column, first, last, texts, ends);
    textValues(texts, ends, values);
  }

  // Bytes its cells from row 2 on show at least, where its reader counts them
  // as it reads: the texts that repeated rows and cells stand for, which a few
  // bytes of file can make gigabytes of output. 0 where the reader says nothing.
  virtual std::uint64_t shownTextBytes() const { return 0; }

  // What its file records of hidden rows and columns and merged areas, for a
  // sheet read whole; null where there is nothing or its reader keeps none.
  virtual const SheetLayout* layout() const { return nullptr; }

  std::string text(std::int32_t row, std::int32_t column) const {
    std::string s;
    appendText(row, column, s);
    return s;
  }

 private:
  static void textValues(const std::string& texts, const std::vector<std::size_t>& ends,
                         std::vector<CellValue>& values) {
    values.assign(ends.size(), CellValue{});
    std::size_t from = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      if (ends[i] > from) {
        values[i].type = ValueType::kText;
        values[i].text = std::string_view(texts).substr(from, ends[i] - from);
      }
      from = ends[i];
    }
  }
};

// A worksheet handed over in blocks of rows while it is still being read, so
// that a caller can write out its first rows while its last are read.
class SheetInBlocks {
 public:
  virtual ~SheetInBlocks() = default;
  // The next block: a worksheet holding the rows read since the previous block
  // (all of them complete, the last being its lastRow()); null once the sheet
  // has been read. Throws WorkbookError when the sheet's data is bad.
  virtual std::unique_ptr<Worksheet> nextBlock() = 0;
  // The last column the file says the sheet reaches; 0 where it says nothing.
  // Known once the first block has come.
  virtual std::int32_t declaredLastColumn() const = 0;
  // The last row the file says the sheet reaches; 0 where it says nothing.
  // Only a hint of how far the reading is, never the used range.
  virtual std::int32_t declaredLastRow() const { return 0; }
  // Once nextBlock() gave null: the sheet's used range, and whether its cells
  // are just those of the blocks (not where rows came out of order or merged
  // areas cleared cells).
  virtual bool end(std::int32_t& lastRow, std::int32_t& lastColumn) = 0;
  // After end(): the whole sheet, as loadSheet() gives it; read again, since
  // its blocks were not kept. Throws WorkbookError.
  virtual std::unique_ptr<Worksheet> whole() = 0;
  // Once *stop turns true (the run is stopped), the reading ends soon whatever
  // the sheet holds: nextBlock() gives null and end() tells no range. Null
  // watches nothing.
  virtual void stopWhen(const std::atomic<bool>* /*stop*/) {}
};

// An open workbook: its worksheets in workbook order (hidden ones included;
// chart, dialog and macro sheets left out). Closing is destruction.
class Workbook {
 public:
  virtual ~Workbook() = default;
  virtual std::size_t sheetCount() const = 0;
  virtual const std::string& sheetName(std::size_t index) const = 0;
  // Whether there is a worksheet `index`. A reader that meets its worksheets
  // as it reads their data answers without reading ahead, where sheetCount()
  // has it pass over the rest of the workbook: callers taking the worksheets
  // in turn ask this, and sheetCount() once they are through.
  virtual bool hasSheet(std::size_t index) { return index < sheetCount(); }
  // The worksheets known so far without reading ahead, for a progress bar:
  // such a reader gives those it has met until it has met the last.
  virtual std::size_t sheetsKnown() const { return sheetCount(); }
  // True for a worksheet its workbook hides from view (hidden or very hidden).
  virtual bool sheetHidden(std::size_t /*index*/) const { return false; }
  // Reads worksheet `index` (from 0). Throws WorkbookError when its data is bad.
  virtual std::unique_ptr<Worksheet> loadSheet(std::size_t index) = 0;
  // Reads worksheet `index` in blocks. Null where the reader has no such way,
  // or the sheet is already being read whole: loadSheet() then serves.
  virtual std::unique_ptr<SheetInBlocks> loadSheetInBlocks(std::size_t /*index*/) { return nullptr; }
};

// Opens the workbook at `path` (UTF-8), choosing the reader by extension and then
// by the file's signature. Throws WorkbookError.
std::unique_ptr<Workbook> openWorkbook(const std::string& path);

// Where a workbook's bytes are: the file at `name`, or, where `bytes` is set,
// those bytes, which `name` then only names (in messages, and by its extension
// where the content leaves the format open, as it does for a text table). The
// workbook and everything it reads share the bytes, so they live as long as
// the last of them.
struct WorkbookInput {
  std::string name;
  std::shared_ptr<const std::string> bytes;
};

// Opens a workbook from a file or from memory, as openWorkbook(path) does; bytes
// in memory are read there, never through a file. Throws WorkbookError naming
// input.name.
std::unique_ptr<Workbook> openWorkbook(const WorkbookInput& input);

// The extensions (lower case, without the dot) that name the files the readers
// are made for, in the order a file dialog lists them.
const std::vector<std::string>& workbookExtensions();

// The media types of the files the readers are made for, in the same order,
// for the desktop's launcher entry and metadata.
const std::vector<std::string>& workbookMediaTypes();

}  // namespace oq
