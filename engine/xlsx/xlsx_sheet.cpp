// One worksheet: parsed once from its part into compact cell records.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/xlsx/xlsx_parts.h"
#include "engine/xlsx/xml_scanner.h"

namespace oq::xlsx {

namespace {

constexpr std::int32_t kMaxRows = 1048576;
constexpr std::int32_t kMaxColumns = 16384;

enum class Kind : std::uint8_t { kEmpty, kNumber, kShared, kText, kBool, kError };

// 16 bytes a cell: its column, what it holds, its style and the value itself
// (a number, a shared-string index, or the offset of its text in the sheet's buffer).
struct Cell {
  std::uint16_t column;
  Kind kind;
  std::uint32_t style;
  union {
    double number;
    std::uint64_t ref;
  };
};
static_assert(sizeof(Cell) == 16);

struct Row {
  std::int32_t row;
  std::uint32_t begin;  // first cell; the row's cells end where the next row's begin
};

struct Range {
  std::int32_t row1, col1, row2, col2;
};

class XlsxWorksheet final : public Worksheet {
 public:
  explicit XlsxWorksheet(std::shared_ptr<const BookData> book) : book_(std::move(book)) {}

  std::int32_t lastRow() const override { return lastRow_; }
  std::int32_t lastColumn() const override { return lastColumn_; }

  void appendText(std::int32_t row, std::int32_t column, std::string& out) const override {
    const Cell* c = find(row, column);
    if (!c) return;
    switch (c->kind) {
      case Kind::kEmpty: break;
      case Kind::kNumber: book_->format(c->style).formatNumber(c->number, book_->dates, out); break;
      case Kind::kShared:
        if (c->ref < book_->strings.size()) book_->format(c->style).formatText(book_->strings.at(c->ref), out);
        break;
      case Kind::kText: book_->format(c->style).formatText(text(c->ref), out); break;
      case Kind::kBool: out += c->ref ? "TRUE" : "FALSE"; break;
      case Kind::kError: out += text(c->ref); break;
    }
  }

  // Building, used by the parser.
  void add(std::int32_t row, Cell cell) {
    if (rows_.empty() || rows_.back().row != row) {
      if (!rows_.empty() && row < rows_.back().row) ordered_ = false;
      rows_.push_back({row, static_cast<std::uint32_t>(cells_.size())});
    } else if (cell.column <= cells_.back().column) {
      ordered_ = false;
    }
    cells_.push_back(cell);
  }
  std::uint64_t addText(std::string_view s) {
    std::uint64_t at = texts_.size();
    auto n = static_cast<std::uint32_t>(std::min<std::size_t>(s.size(), UINT32_MAX));
    char len[4];
    std::memcpy(len, &n, 4);
    texts_.append(len, 4);
    texts_.append(s.data(), n);
    return at;
  }
  // Room for the cells a part of this size can hold (a cell takes a dozen bytes
  // of XML at least). Pages never written to cost no memory, so erring high is
  // cheap, while growing would copy every cell and briefly hold them twice.
  void reserveFor(std::size_t xmlBytes) {
    for (std::size_t cells = xmlBytes / 12 + 16; cells >= 16; cells /= 8) {
      try {
        cells_.reserve(cells);
        break;
      } catch (const std::bad_alloc&) {
        // Address space refused: settle for less and grow if need be.
      } catch (const std::length_error&) {
      }
    }
    texts_.reserve(xmlBytes / 64 + 64);
  }
  void finish(std::vector<Range> merges);

 private:
  std::string_view text(std::uint64_t at) const {
    std::uint32_t n;
    std::memcpy(&n, texts_.data() + at, 4);
    return std::string_view(texts_.data() + at + 4, n);
  }
  const Cell* find(std::int32_t row, std::int32_t column) const;
  void sortCells();
  void clearMerged(std::vector<Range> merges);

  std::shared_ptr<const BookData> book_;
  std::vector<Cell> cells_;
  std::vector<Row> rows_;  // ascending, with an end marker once finished
  std::vector<std::uint32_t> rowSlot_;  // row number -> index in rows_, when rows are dense enough
  std::string texts_;      // inline, formula and error texts, each behind its 4-byte length
  std::int32_t lastRow_ = 0;
  std::int32_t lastColumn_ = 0;
  bool ordered_ = true;
};

const Cell* XlsxWorksheet::find(std::int32_t row, std::int32_t column) const {
  if (row < 1 || row > lastRow_ || column < 1 || column > lastColumn_) return nullptr;
  std::size_t r;
  if (!rowSlot_.empty()) {
    r = rowSlot_[static_cast<std::size_t>(row)];
    if (r == UINT32_MAX) return nullptr;
  } else {
    auto it = std::lower_bound(rows_.begin(), rows_.end() - 1, row,
                               [](const Row& a, std::int32_t v) { return a.row < v; });
    if (it == rows_.end() - 1 || it->row != row) return nullptr;
    r = static_cast<std::size_t>(it - rows_.begin());
  }
  const Cell* b = cells_.data() + rows_[r].begin;
  const Cell* e = cells_.data() + rows_[r + 1].begin;
  // Rows are mostly contiguous runs of columns: try the direct position first.
  std::int32_t k = column - b->column;
  if (k >= 0 && k < e - b && b[k].column == column) return b + k;
  const Cell* it = std::lower_bound(b, e, column, [](const Cell& c, std::int32_t v) { return c.column < v; });
  return it != e && it->column == column ? it : nullptr;
}

// Rows or cells out of order (rare; some writers do it) are sorted; of two
// records for the same cell the later one counts.
void XlsxWorksheet::sortCells() {
  struct Key {
    std::int32_t row;
    std::uint16_t column;
    std::uint32_t index;
  };
  std::vector<Key> keys;
  keys.reserve(cells_.size());
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    std::uint32_t end = r + 1 < rows_.size() ? rows_[r + 1].begin : static_cast<std::uint32_t>(cells_.size());
    for (std::uint32_t i = rows_[r].begin; i < end; ++i) keys.push_back({rows_[r].row, cells_[i].column, i});
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Key& a, const Key& b) { return a.row != b.row ? a.row < b.row : a.column < b.column; });
  std::vector<Cell> cells;
  std::vector<Row> rows;
  cells.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i + 1 < keys.size() && keys[i + 1].row == keys[i].row && keys[i + 1].column == keys[i].column) continue;
    if (rows.empty() || rows.back().row != keys[i].row)
      rows.push_back({keys[i].row, static_cast<std::uint32_t>(cells.size())});
    cells.push_back(cells_[keys[i].index]);
  }
  cells_ = std::move(cells);
  rows_ = std::move(rows);
}

// A merged area shows its value in the top-left cell only; the other cells keep
// their records (their formatting counts towards the used range) but show nothing.
// One sweep down the rows with a count of the areas over each column, so that
// the work grows with cells and areas, not with the areas' size, even when a
// hostile file piles up large or overlapping areas.
void XlsxWorksheet::clearMerged(std::vector<Range> merges) {
  if (merges.empty()) return;
  std::vector<std::int32_t> cover(kMaxColumns + 2, 0);  // Fenwick tree: areas over each column
  auto add = [&](std::int32_t col, std::int32_t delta) {
    for (; col <= kMaxColumns + 1; col += col & -col) cover[static_cast<std::size_t>(col)] += delta;
  };
  auto coverAt = [&](std::int32_t col) {
    std::int32_t n = 0;
    for (; col > 0; col -= col & -col) n += cover[static_cast<std::size_t>(col)];
    return n;
  };
  std::sort(merges.begin(), merges.end(), [](const Range& a, const Range& b) { return a.row1 < b.row1; });
  std::vector<Range> byEnd = merges;
  std::sort(byEnd.begin(), byEnd.end(), [](const Range& a, const Range& b) { return a.row2 < b.row2; });
  std::vector<std::uint64_t> topLeft;
  for (const Range& m : merges) topLeft.push_back(static_cast<std::uint64_t>(m.row1) << 16 | static_cast<std::uint64_t>(m.col1));
  std::sort(topLeft.begin(), topLeft.end());

  std::size_t opened = 0, closed = 0, active = 0;
  for (std::size_t r = 0; r + 1 < rows_.size(); ++r) {
    const std::int32_t row = rows_[r].row;
    for (; opened < merges.size() && merges[opened].row1 <= row; ++opened, ++active) {
      add(merges[opened].col1, 1);
      add(merges[opened].col2 + 1, -1);
    }
    for (; closed < byEnd.size() && byEnd[closed].row2 < row; ++closed, --active) {
      add(byEnd[closed].col1, -1);
      add(byEnd[closed].col2 + 1, 1);
    }
    if (active == 0) continue;
    for (std::uint32_t i = rows_[r].begin; i < rows_[r + 1].begin; ++i) {
      Cell& c = cells_[i];
      std::int32_t n = coverAt(c.column);
      if (n == 0) continue;
      // Kept only when every area over it starts at it.
      std::uint64_t key = static_cast<std::uint64_t>(row) << 16 | c.column;
      auto range = std::equal_range(topLeft.begin(), topLeft.end(), key);
      if (n > range.second - range.first) {
        c.kind = Kind::kEmpty;
        c.ref = 0;
      }
    }
  }
}

void XlsxWorksheet::finish(std::vector<Range> merges) {
  if (!ordered_) sortCells();
  rows_.push_back({INT32_MAX, static_cast<std::uint32_t>(cells_.size())});
  clearMerged(std::move(merges));
  if (rows_.size() > 1) lastRow_ = rows_[rows_.size() - 2].row;
  for (const Cell& c : cells_) lastColumn_ = std::max<std::int32_t>(lastColumn_, c.column);
  // A direct row table costs 4 bytes a row; worth it unless the sheet is very sparse.
  if (lastRow_ > 0 && static_cast<std::size_t>(lastRow_) <= 8 * rows_.size() + 65536) {
    rowSlot_.assign(static_cast<std::size_t>(lastRow_) + 1, UINT32_MAX);
    for (std::size_t r = 0; r + 1 < rows_.size(); ++r) rowSlot_[static_cast<std::size_t>(rows_[r].row)] = static_cast<std::uint32_t>(r);
  }
  rows_.shrink_to_fit();
}

// "AB12" (or "$AB$12") into row and column; false when it is no reference.
// Out-of-range numbers are returned as they are (saturated) for the caller to report.
bool parseReference(std::string_view s, std::int32_t& row, std::int32_t& column) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '$') ++i;
  std::int64_t c = 0;
  std::size_t letters = i;
  for (; i < s.size(); ++i) {
    char ch = s[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') break;
    if (c <= kMaxColumns) c = c * 26 + (ch - 'A' + 1);
  }
  if (i == letters) return false;
  if (i < s.size() && s[i] == '$') ++i;
  std::int64_t r = 0;
  std::size_t ds = i;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    if (r <= kMaxRows) r = r * 10 + (s[i] - '0');
  if (i == ds || i != s.size()) return false;
  row = static_cast<std::int32_t>(std::min<std::int64_t>(r, INT32_MAX));
  column = static_cast<std::int32_t>(std::min<std::int64_t>(c, INT32_MAX));
  return true;
}

bool parseUnsigned(std::string_view s, std::uint64_t& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

bool parseNumber(std::string_view s, double& v) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty() && std::isfinite(v);
}

class SheetParser {
 public:
  SheetParser(XmlScanner& sc, std::size_t sizeHint, std::string_view part, std::shared_ptr<const BookData> book,
              const std::atomic<bool>* cancel)
      : sc_(sc), part_(part), dates_(book->dates), cancel_(cancel),
        sheet_(std::make_unique<XlsxWorksheet>(std::move(book))) {
    value_.reserve(64);
    sheet_->reserveFor(sizeHint);
  }

  std::unique_ptr<Worksheet> run() {
    bool inData = false;
    XmlScanner::Token tok;
    while ((tok = sc_.next()) != XmlScanner::Token::kEof) {
      std::string_view n = sc_.name();
      if (tok == XmlScanner::Token::kEnd) {
        if (n == "sheetData") inData = false;
        continue;
      }
      if (inData) {
        if (n == "c") cell();
        else if (n == "row") row();
      } else if (n == "sheetData") {
        inData = true;
      } else if (n == "mergeCell") {
        mergeCell();
      }
    }
    sheet_->finish(std::move(merges_));
    return std::move(sheet_);
  }

 private:
  // `what` names the position: "cell reference XFE1", "row 1048577", ...
  [[noreturn]] void beyond(const std::string& what, bool rows) {
    throw WorkbookError(what + " in " + std::string(part_) +
                        (rows ? " is beyond the 1,048,576 rows of a worksheet"
                              : " is beyond the 16,384 columns of a worksheet"));
  }

  void row() {
    std::string_view r;
    if (sc_.attr("r", r)) {
      std::uint64_t v = 0;
      if (!parseUnsigned(r, v) || v == 0) sc_.fail("bad row number \"" + std::string(r) + "\"");
      if (v > kMaxRows) beyond("row " + std::string(r), true);
      row_ = static_cast<std::int32_t>(v);
    } else {
      if (row_ >= kMaxRows) beyond("a row after row 1048576", true);
      ++row_;
    }
    column_ = 0;
  }

  void cell() {
    if ((++count_ & 0xFFFF) == 0 && cancel_ && cancel_->load(std::memory_order_relaxed)) throw ParseCancelled{};
    std::string_view ref, type, style;
    std::int32_t row = row_ ? row_ : 1;
    std::int32_t column = column_ + 1;
    if (sc_.attr("r", ref)) {
      if (!parseReference(ref, row, column) || row == 0)
        sc_.fail("bad cell reference \"" + std::string(ref) + "\"");
      if (row > kMaxRows) beyond("cell reference " + std::string(ref), true);
      if (column > kMaxColumns) beyond("cell reference " + std::string(ref), false);
      row_ = row;
    } else if (column > kMaxColumns) {
      beyond("a cell after XFD" + std::to_string(row), false);
    }
    column_ = column;
    Cell c{};
    c.column = static_cast<std::uint16_t>(column);
    c.kind = Kind::kEmpty;
    std::uint64_t s = 0;
    if (sc_.attr("s", style) && parseUnsigned(style, s) && s <= UINT32_MAX) c.style = static_cast<std::uint32_t>(s);
    // Taken now: attribute values last only until the scanner moves on.
    const Type t = sc_.attr("t", type) ? typeOf(type) : Type::kNumber;

    value_.clear();
    bool haveValue = false, haveInline = false, haveFormula = false;
    for (;;) {
      if (sc_.takePlainElement("v", value_)) {
        haveValue = true;
        continue;
      }
      if (sc_.next() != XmlScanner::Token::kStart) break;
      std::string_view n = sc_.name();
      if (n == "v") {
        sc_.appendText(value_);
        haveValue = true;
      } else if (n == "is") {
        value_.clear();
        appendInlineString(sc_, value_);
        haveInline = true;
      } else {
        haveFormula |= n == "f";
        sc_.skipElement();  // the formula itself, extLst
      }
    }
    if (haveValue || haveInline) setValue(c, t, haveInline);
    // A record with neither a value, nor a formula, nor a style other than the
    // default holds nothing: some writers pad rows with them out to column XFD.
    if (haveValue || haveInline || haveFormula || c.style != 0) sheet_->add(row, c);
  }

  enum class Type { kNumber, kShared, kBool, kError, kString, kDate, kOther };
  static Type typeOf(std::string_view t) {
    if (t == "s") return Type::kShared;
    if (t == "n" || t.empty()) return Type::kNumber;
    if (t == "str" || t == "inlineStr") return Type::kString;
    if (t == "b") return Type::kBool;
    if (t == "e") return Type::kError;
    if (t == "d") return Type::kDate;
    return Type::kOther;
  }

  void setValue(Cell& c, Type type, bool isInline) {
    double number;
    std::uint64_t index;
    if (isInline || type == Type::kString) {
      text(c, Kind::kText);
    } else if (type == Type::kNumber) {
      if (parseNumber(value_, number)) {
        c.kind = Kind::kNumber;
        c.number = number;
      } else if (!value_.empty()) {
        text(c, Kind::kText);  // not a number after all: shown as written
      }
    } else if (type == Type::kShared) {
      std::string_view v = value_;
      while (!v.empty() && (v.front() == ' ' || v.front() == '\n' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\n' || v.back() == '\t')) v.remove_suffix(1);
      if (parseUnsigned(v, index)) {
        c.kind = Kind::kShared;
        c.ref = index;
      }
    } else if (type == Type::kBool) {
      c.kind = Kind::kBool;
      c.ref = value_ == "1" || value_ == "true" || (parseNumber(value_, number) && number != 0);
    } else if (type == Type::kError) {
      c.kind = Kind::kError;
      c.ref = sheet_->addText(value_);
    } else if (type == Type::kDate) {
      if (isoToSerial(value_, dates_, number)) {
        c.kind = Kind::kNumber;
        c.number = number;
      } else if (!value_.empty()) {
        text(c, Kind::kText);
      }
    } else {
      text(c, Kind::kText);  // a type we do not know: its value as written
    }
  }

  void text(Cell& c, Kind kind) {
    decodeXEscapes(value_);
    c.kind = kind;
    c.ref = sheet_->addText(value_);
  }

  void mergeCell() {
    std::string_view ref;
    if (!sc_.attr("ref", ref)) return;
    std::size_t colon = ref.find(':');
    Range m{};
    std::string_view a = ref.substr(0, colon);
    std::string_view b = colon == std::string_view::npos ? a : ref.substr(colon + 1);
    if (!parseReference(a, m.row1, m.col1) || !parseReference(b, m.row2, m.col2)) return;
    if (m.row1 > m.row2) std::swap(m.row1, m.row2);
    if (m.col1 > m.col2) std::swap(m.col1, m.col2);
    if (m.row1 < 1 || m.col1 < 1 || m.row1 > kMaxRows || m.col1 > kMaxColumns) return;
    m.row2 = std::min(m.row2, kMaxRows);
    m.col2 = std::min(m.col2, kMaxColumns);
    merges_.push_back(m);
  }

  XmlScanner& sc_;
  std::string_view part_;
  numfmt::DateSystem dates_;
  const std::atomic<bool>* cancel_;
  std::unique_ptr<XlsxWorksheet> sheet_;
  std::vector<Range> merges_;
  std::string value_;
  std::int32_t row_ = 0;
  std::int32_t column_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace

std::unique_ptr<Worksheet> parseWorksheet(XmlScanner& sc, std::size_t sizeHint, std::string_view part,
                                          std::shared_ptr<const BookData> book, const std::atomic<bool>* cancel) {
  return SheetParser(sc, sizeHint, part, std::move(book), cancel).run();
}

}  // namespace oq::xlsx
