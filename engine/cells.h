#pragma once
// Worksheet cells held compactly, shared by the readers of every format: each
// reader turns its records into Cell values and the sheet answers the export
// routines' questions (used range, displayed text) the same way for all.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/numfmt/numfmt.h"
#include "engine/workbook.h"

namespace oq::cells {

inline constexpr std::int32_t kMaxRows = 1048576;
inline constexpr std::int32_t kMaxColumns = 16384;

// Every string of a workbook's shared-string table in one buffer.
struct SharedStrings {
  std::string chars;
  std::vector<std::uint32_t> ends;  // end of string i in chars; string i starts at ends[i-1]
  std::size_t size() const { return ends.size(); }
  std::string_view at(std::size_t i) const {
    std::uint32_t b = i ? ends[i - 1] : 0;
    return std::string_view(chars).substr(b, ends[i] - b);
  }
};

// Number formats, one per distinct code, and the format of each cell style.
struct Styles {
  std::vector<numfmt::NumberFormat> formats;  // [0] is General
  std::vector<std::uint32_t> styleFormat;     // style index -> formats index
};

// What every worksheet of a workbook shares.
struct BookData {
  SharedStrings strings;
  Styles styles;
  numfmt::DateSystem dates = numfmt::DateSystem::k1900;

  const numfmt::NumberFormat& format(std::uint32_t style) const {
    return styles.formats[style < styles.styleFormat.size() ? styles.styleFormat[style] : 0];
  }
};

enum class Kind : std::uint8_t { kEmpty, kNumber, kShared, kText, kBool, kError };

// 16 bytes a cell: its column, what it holds, its style and the value itself
// (a number, a shared-string index, a boolean, or the offset of its text in the
// sheet's buffer).
struct Cell {
  std::uint16_t column;  // from 1
  Kind kind;
  std::uint32_t style;
  union {
    double number;
    std::uint64_t ref;
  };
};
static_assert(sizeof(Cell) == 16);

using Range = CellRange;

class Sheet final : public Worksheet {
 public:
  explicit Sheet(std::shared_ptr<const BookData> book) : book_(std::move(book)) {}

  std::int32_t lastRow() const override { return lastRow_; }
  std::int32_t lastColumn() const override { return lastColumn_; }
  void appendText(std::int32_t row, std::int32_t column, std::string& out) const override;
  void appendRowTexts(std::int32_t row, std::int32_t columns, std::string& out, std::vector<std::size_t>& ends,
                      std::vector<std::uint8_t>* plain = nullptr) const override;
  void appendColumnTexts(std::int32_t column, std::int32_t first, std::int32_t last, std::string& out,
                         std::vector<std::size_t>& ends, std::vector<std::uint8_t>* plain = nullptr) const override;
  void rowValues(std::int32_t row, std::int32_t columns, std::vector<CellValue>& values,
                 std::string& texts) const override;
  void columnValues(std::int32_t column, std::int32_t first, std::int32_t last, std::vector<CellValue>& values,
                    std::string& texts) const override;

  // Building, used by the readers. Rows and columns from 1, within the limits above.
  [[gnu::always_inline]] void add(std::int32_t row, Cell cell) {
    // Nearly always the next cell of the row being built, with capacity left for it.
    if (row == openRow_ && cell.column > lastAdded_ && cells_.size() < cells_.capacity()) {
      cells_.push_back(cell);
      lastAdded_ = cell.column;
      return;
    }
    addAny(row, cell);
  }
  // The same as add() of each in turn, for cells of one row: mostly the
  // row's next cells, columns ascending, taken in one copy.
  void addRun(std::int32_t row, const Cell* cells, std::size_t count);
  // Keeps a text for a kText or kError cell; the result goes into Cell::ref.
  std::uint64_t addText(std::string_view s);
  // Reserves space for about `cells` cells and `textBytes` of text.
  void reserve(std::size_t cells, std::size_t textBytes);
  // Sorts, clears the merged areas but their top-left cells, and works out the used range.
  void finish(std::vector<Range> merges);
  // The used range reaches at least this far though no cell is there: for a
  // format that writes a run of formatted empty cells as one record.
  void extendTo(std::int32_t row, std::int32_t column) {
    floorRow_ = std::max(floorRow_, row);
    floorColumn_ = std::max(floorColumn_, column);
  }
  std::size_t cellCount() const { return cells_.size(); }
  // Counts bytes its cells show (see Worksheet::shownTextBytes()).
  void addShownText(std::uint64_t bytes) { shownTextBytes_ += bytes; }
  std::uint64_t shownTextBytes() const override { return shownTextBytes_; }

  // Recorded for layout() only: the cells stay as they are.
  void hideRows(std::int32_t first, std::int32_t last) { addSpan(layoutToFill().hiddenRows, first, last); }
  void hideColumns(std::int32_t first, std::int32_t last) { addSpan(layoutToFill().hiddenColumns, first, last); }
  // A merged area whose other cells the reader has already left empty.
  void merged(const Range& area) { layoutToFill().merges.push_back(area); }
  const SheetLayout* layout() const override { return layout_.get(); }

 private:
  struct Row {
    std::int32_t row;
    std::uint32_t begin;  // first cell; the row's cells end where the next row's begin
  };

  void addAny(std::int32_t row, Cell cell);
  std::string_view text(std::uint64_t at) const;
  const Cell* find(std::int32_t row, std::int32_t column) const;
  // The cells of a row, [begin, end); empty for a row without cells.
  std::pair<const Cell*, const Cell*> rowCells(std::int32_t row) const;
  void prefetchShared(std::int32_t row) const;
  // Returns whether the text is known plain (see appendRowTexts).
  bool appendCell(const Cell& c, std::string& out) const;
  CellValue valueOf(const Cell& c) const;
  // The cell of `column` among a row's cells [b, e); null where none.
  static const Cell* inRow(const Cell* b, const Cell* e, std::int32_t column);
  void sortCells();
  void clearMerged(std::vector<Range> merges);
  SheetLayout& layoutToFill() {
    if (!layout_) layout_ = std::make_unique<SheetLayout>();
    return *layout_;
  }
  static void addSpan(std::vector<Span>& spans, std::int32_t first, std::int32_t last);
  // Puts the spans in order and joins those that touch.
  static void settleSpans(std::vector<Span>& spans);

  std::shared_ptr<const BookData> book_;
  std::uint64_t shownTextBytes_ = 0;
  std::vector<Cell> cells_;
  std::vector<Row> rows_;               // ascending, with an end marker once finished
  std::vector<std::uint32_t> rowSlot_;  // row number - rowBase_ -> index in rows_, when rows are dense enough
  std::int32_t rowBase_ = 1;
  std::int32_t openRow_ = INT32_MIN;  // the row of the last cell added (none yet: no row), and its column
  std::uint16_t lastAdded_ = 0;
  std::string texts_;  // inline, formula and error texts, each behind its 4-byte length
  std::int32_t lastRow_ = 0;
  std::int32_t lastColumn_ = 0;
  std::int32_t floorRow_ = 0;  // see extendTo()
  std::int32_t floorColumn_ = 0;
  bool ordered_ = true;
  std::unique_ptr<SheetLayout> layout_;  // most sheets have none
};

// A book whose every cell shows as General, for the formats that store what
// their cells show (or nothing but text).
std::shared_ptr<const BookData> generalBook();

// Styles holding General alone: for a workbook that defines none.
Styles defaultStyles();
// The styles of a workbook from its custom number formats (id -> code) and the
// number-format id of each cell style in order; an id without a code of the
// file's own takes the built-in one, and styles of the same code share it.
Styles buildStyles(const std::unordered_map<int, std::string>& custom, const std::vector<int>& styleFormatIds);

// The text of a cell error as the binary formats store it, by its code.
std::string_view errorText(std::uint8_t code);
// An RK number of the binary formats: 30 bits that are either a signed integer
// or the top of a double, perhaps a hundredth of it. Inline: it is read once a
// cell in the readers' tightest loops.
inline double rkNumber(std::uint32_t rk) {
  double d;
  if (rk & 2) {
    d = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&d, &bits, 8);
  }
  return rk & 1 ? d / 100 : d;
}

}  // namespace oq::cells
