// Compact cell storage shared by the readers.

#include "engine/cells.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace oq::cells {

void Sheet::appendText(std::int32_t row, std::int32_t column, std::string& out) const {
  if (const Cell* c = find(row, column)) appendCell(*c, out);
}

void Sheet::appendRowTexts(std::int32_t row, std::int32_t columns, std::string& out, std::vector<std::size_t>& ends,
                           std::vector<std::uint8_t>* plain) const {
  const auto count = static_cast<std::size_t>(columns < 0 ? 0 : columns);
  ends.resize(count);
  if (plain) plain->resize(count);
  std::size_t* const end = ends.data();
  std::uint8_t* const known = plain ? plain->data() : nullptr;
  prefetchShared(row);
  // The row's cells in turn, columns ascending, each once; the columns
  // between them are empty.
  auto [b, e] = rowCells(row);
  std::size_t c = 0;  // the next column to write, from 0
  for (; b != e && b->column <= count; ++b) {
    const std::size_t at = b->column - 1u;
    if (b->column == 0 || at < c) continue;
    for (; c < at; ++c) {
      end[c] = out.size();
      if (known) known[c] = 0;
    }
    const bool isPlain = appendCell(*b, out);
    end[c] = out.size();
    if (known) known[c] = isPlain;
    ++c;
  }
  for (; c < count; ++c) {
    end[c] = out.size();
    if (known) known[c] = 0;
  }
}

void Sheet::appendColumnTexts(std::int32_t column, std::int32_t first, std::int32_t last, std::string& out,
                              std::vector<std::size_t>& ends, std::vector<std::uint8_t>* plain) const {
  const auto count = static_cast<std::size_t>(last < first ? 0 : last - first + 1);
  ends.resize(count);
  if (plain) plain->resize(count);
  std::size_t* const end = ends.data();
  std::uint8_t* const known = plain ? plain->data() : nullptr;
  const bool inRange = column >= 1 && column <= lastColumn_ && !rows_.empty() && count > 0;
  // The rows holding cells are walked in order beside the row numbers, each
  // looked up once for the range rather than once a cell.
  const std::size_t rowsEnd = rows_.empty() ? 0 : rows_.size() - 1;  // the end marker
  std::size_t i = inRange ? static_cast<std::size_t>(
                                std::lower_bound(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(rowsEnd),
                                                 first, [](const Row& a, std::int32_t v) { return a.row < v; }) -
                                rows_.begin())
                          : rowsEnd;
  // A column's cells lie a row's width apart in memory: the rows a little
  // further down are asked for ahead, so that their cells are in the cache in time.
  constexpr std::size_t kAhead = 16;
  const auto col = static_cast<std::uint32_t>(column - 1);
  for (std::int32_t r = first; r <= last; ++r) {
    const std::size_t k = static_cast<std::size_t>(r - first);
    bool isPlain = false;
    if (i < rowsEnd && rows_[i].row == r) {
      if (i + kAhead < rowsEnd)
        __builtin_prefetch(cells_.data() + std::min(rows_[i + kAhead].begin + col, rows_[i + kAhead + 1].begin));
      const Cell* b = cells_.data() + rows_[i].begin;
      const Cell* e = cells_.data() + rows_[i + 1].begin;
      ++i;
      // Rows are mostly contiguous runs of columns: the direct position first.
      const std::int32_t at = column - b->column;
      const Cell* c = nullptr;
      if (b != e && at >= 0 && at < e - b && b[at].column == column) {
        c = b + at;
      } else if (b != e) {
        c = std::lower_bound(b, e, column, [](const Cell& x, std::int32_t v) { return x.column < v; });
        if (c == e || c->column != column) c = nullptr;
      }
      if (c) isPlain = appendCell(*c, out);
    }
    end[k] = out.size();
    if (known) known[k] = isPlain;
  }
}

// Shared strings are looked up at random in a table that may be megabytes:
// each look-up costs two misses in a row (the string's bounds, then its
// characters). Asked for ahead in two steps, rows apart, they are in the cache when
// their rows come. A table small enough to stay in the cache is left alone.
void Sheet::prefetchShared(std::int32_t row) const {
  constexpr std::int32_t kBounds = 6, kChars = 3;  // rows ahead
  constexpr std::size_t kCached = std::size_t{256} << 10;
  const SharedStrings& strings = book_->strings;
  if (strings.chars.size() + strings.ends.size() * sizeof(std::uint32_t) < kCached) return;
  const std::uint32_t* const ends = strings.ends.data();
  const std::size_t count = strings.ends.size();
  for (auto [b, e] = rowCells(row + kBounds); b != e; ++b)
    if (b->kind == Kind::kShared && b->ref < count) __builtin_prefetch(ends + (b->ref ? b->ref - 1 : 0));
  for (auto [b, e] = rowCells(row + kChars); b != e; ++b)
    if (b->kind == Kind::kShared && b->ref < count)
      __builtin_prefetch(strings.chars.data() + (b->ref ? ends[b->ref - 1] : 0));
}

bool Sheet::appendCell(const Cell& c, std::string& out) const {
  switch (c.kind) {
    case Kind::kEmpty: break;
    case Kind::kNumber: {
      const numfmt::NumberFormat& format = book_->format(c.style);
      format.formatNumber(c.number, book_->dates, out);
      return format.numbersArePlain();
    }
    case Kind::kShared:
      if (c.ref < book_->strings.size()) book_->format(c.style).formatText(book_->strings.at(c.ref), out);
      break;
    case Kind::kText: book_->format(c.style).formatText(text(c.ref), out); break;
    case Kind::kBool: out += c.ref ? "TRUE" : "FALSE"; return true;
    case Kind::kError: out += text(c.ref); break;
  }
  return false;
}

// A text cell's value is its text itself, not as a text section of its code
// would dress it.
CellValue Sheet::valueOf(const Cell& c) const {
  CellValue v;
  switch (c.kind) {
    case Kind::kEmpty: break;
    case Kind::kNumber: return numberValue(c.number, book_->format(c.style), book_->dates);
    case Kind::kShared:
      if (c.ref < book_->strings.size()) {
        v.type = ValueType::kText;
        v.text = book_->strings.at(c.ref);
      }
      break;
    case Kind::kText:
      v.type = ValueType::kText;
      v.text = text(c.ref);
      break;
    case Kind::kBool:
      v.type = ValueType::kBool;
      v.boolean = c.ref != 0;
      break;
    case Kind::kError:
      v.type = ValueType::kError;
      v.text = text(c.ref);
      break;
  }
  return v;
}

void Sheet::rowValues(std::int32_t row, std::int32_t columns, std::vector<CellValue>& values,
                      std::string& /*texts*/) const {
  const auto count = static_cast<std::size_t>(columns < 0 ? 0 : columns);
  values.assign(count, CellValue{});
  for (auto [b, e] = rowCells(row); b != e && b->column <= count; ++b) {
    if (b->column == 0) continue;
    values[b->column - 1u] = valueOf(*b);
  }
}

void Sheet::columnValues(std::int32_t column, std::int32_t first, std::int32_t last, std::vector<CellValue>& values,
                         std::string& /*texts*/) const {
  values.assign(static_cast<std::size_t>(last < first ? 0 : last - first + 1), CellValue{});
  if (column < 1 || column > lastColumn_) return;
  for (std::int32_t r = first; r <= last; ++r) {
    const auto [b, e] = rowCells(r);
    if (const Cell* c = inRow(b, e, column)) values[static_cast<std::size_t>(r - first)] = valueOf(*c);
  }
}

const Cell* Sheet::inRow(const Cell* b, const Cell* e, std::int32_t column) {
  if (b == e) return nullptr;
  // Rows are mostly contiguous runs of columns: try the direct position first.
  const std::int32_t k = column - b->column;
  if (k >= 0 && k < e - b && b[k].column == column) return b + k;
  const Cell* it = std::lower_bound(b, e, column, [](const Cell& c, std::int32_t v) { return c.column < v; });
  return it != e && it->column == column ? it : nullptr;
}

void Sheet::addAny(std::int32_t row, Cell cell) {
  if (rows_.empty() || rows_.back().row != row) {
    if (!rows_.empty() && row < rows_.back().row) ordered_ = false;
    rows_.push_back({row, static_cast<std::uint32_t>(cells_.size())});
  } else if (cell.column <= cells_.back().column) {
    ordered_ = false;
  }
  cells_.push_back(cell);
  openRow_ = row;
  lastAdded_ = cell.column;
}

void Sheet::addRun(std::int32_t row, const Cell* cells, std::size_t count) {
  std::size_t i = 0;
  if (count > 0 && !(row == openRow_ && cells[0].column > lastAdded_)) addAny(row, cells[i++]);
  // The row is now the one being built: the rest go in one copy where each
  // comes after the one before and the reserved capacity holds them.
  bool ascending = i < count && cells[i].column > lastAdded_;
  for (std::size_t k = i + 1; ascending && k < count; ++k) ascending = cells[k].column > cells[k - 1].column;
  if (ascending && cells_.capacity() - cells_.size() >= count - i) {
    cells_.insert(cells_.end(), cells + i, cells + count);
    lastAdded_ = cells[count - 1].column;
    return;
  }
  for (; i < count; ++i) add(row, cells[i]);
}

std::uint64_t Sheet::addText(std::string_view s) {
  std::uint64_t at = texts_.size();
  auto n = static_cast<std::uint32_t>(std::min<std::size_t>(s.size(), UINT32_MAX));
  char len[4];
  std::memcpy(len, &n, 4);
  texts_.append(len, 4);
  texts_.append(s.data(), n);
  return at;
}

std::string_view Sheet::text(std::uint64_t at) const {
  std::uint32_t n;
  std::memcpy(&n, texts_.data() + at, 4);
  return std::string_view(texts_.data() + at + 4, n);
}

// Pages never written to cost no memory, so erring high is cheap, while growing
// would copy every cell and briefly hold them twice.
void Sheet::reserve(std::size_t cells, std::size_t textBytes) {
  for (; cells >= 16; cells /= 8) {
    try {
      cells_.reserve(cells);
      break;
    } catch (const std::bad_alloc&) {
      // Address space refused: reserve less and grow if need be.
    } catch (const std::length_error&) {
    }
  }
  try {
    texts_.reserve(textBytes);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

std::pair<const Cell*, const Cell*> Sheet::rowCells(std::int32_t row) const {
  if (row < 1 || row > lastRow_ || rows_.empty()) return {nullptr, nullptr};
  std::size_t r;
  if (!rowSlot_.empty()) {
    if (row < rowBase_) return {nullptr, nullptr};
    r = rowSlot_[static_cast<std::size_t>(row - rowBase_)];
    if (r == UINT32_MAX) return {nullptr, nullptr};
  } else {
    auto it =
        std::lower_bound(rows_.begin(), rows_.end() - 1, row, [](const Row& a, std::int32_t v) { return a.row < v; });
    if (it == rows_.end() - 1 || it->row != row) return {nullptr, nullptr};
    r = static_cast<std::size_t>(it - rows_.begin());
  }
  return {cells_.data() + rows_[r].begin, cells_.data() + rows_[r + 1].begin};
}

const Cell* Sheet::find(std::int32_t row, std::int32_t column) const {
  if (column < 1 || column > lastColumn_) return nullptr;
  const auto [b, e] = rowCells(row);
  if (b == e) return nullptr;
  // Rows are mostly contiguous runs of columns: try the direct position first.
  std::int32_t k = column - b->column;
  if (k >= 0 && k < e - b && b[k].column == column) return b + k;
  const Cell* it = std::lower_bound(b, e, column, [](const Cell& c, std::int32_t v) { return c.column < v; });
  return it != e && it->column == column ? it : nullptr;
}

// Rows or cells out of order (rare; some writers do it) are sorted; of two
// records for the same cell the later one counts.
void Sheet::sortCells() {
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
void Sheet::clearMerged(std::vector<Range> merges) {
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
  for (const Range& m : merges)
    topLeft.push_back(static_cast<std::uint64_t>(m.row1) << 16 | static_cast<std::uint64_t>(m.col1));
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

void Sheet::addSpan(std::vector<Span>& spans, std::int32_t first, std::int32_t last) {
  if (first > last) return;
  // Mostly the row after the one hidden last.
  if (!spans.empty() && first >= spans.back().first && first <= spans.back().last + 1) {
    spans.back().last = std::max(spans.back().last, last);
    return;
  }
  spans.push_back({first, last});
}

void Sheet::settleSpans(std::vector<Span>& spans) {
  if (spans.size() < 2) return;
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first <= spans[kept].last + 1)
      spans[kept].last = std::max(spans[kept].last, spans[i].last);
    else
      spans[++kept] = spans[i];
  }
  spans.resize(kept + 1);
}

void Sheet::finish(std::vector<Range> merges) {
  if (!ordered_) sortCells();
  rows_.push_back({INT32_MAX, static_cast<std::uint32_t>(cells_.size())});
  if (!merges.empty()) {
    auto& kept = layoutToFill().merges;
    kept.insert(kept.end(), merges.begin(), merges.end());
  }
  if (layout_) {
    settleSpans(layout_->hiddenRows);
    settleSpans(layout_->hiddenColumns);
  }
  clearMerged(std::move(merges));
  if (rows_.size() > 1) lastRow_ = rows_[rows_.size() - 2].row;
  for (const Cell& c : cells_) lastColumn_ = std::max<std::int32_t>(lastColumn_, c.column);
  lastRow_ = std::max(lastRow_, floorRow_);
  lastColumn_ = std::max(lastColumn_, floorColumn_);
  // A direct row table costs 4 bytes a row from the first row with cells on (a
  // block of a sheet starts far down); worth it unless the sheet is very sparse.
  rowBase_ = rows_.size() > 1 ? rows_[0].row : 1;
  if (lastRow_ > 0 && static_cast<std::size_t>(lastRow_ - rowBase_) <= 8 * rows_.size() + 65536) {
    rowSlot_.assign(static_cast<std::size_t>(lastRow_ - rowBase_) + 1, UINT32_MAX);
    for (std::size_t r = 0; r + 1 < rows_.size(); ++r)
      rowSlot_[static_cast<std::size_t>(rows_[r].row - rowBase_)] = static_cast<std::uint32_t>(r);
  }
  rows_.shrink_to_fit();
}

std::shared_ptr<const BookData> generalBook() {
  static const std::shared_ptr<const BookData> book = [] {
    auto b = std::make_shared<BookData>();
    b->styles = defaultStyles();
    return b;
  }();
  return book;
}

Styles defaultStyles() {
  Styles st;
  st.formats.emplace_back("General");
  return st;
}

Styles buildStyles(const std::unordered_map<int, std::string>& custom, const std::vector<int>& styleFormatIds) {
  Styles st = defaultStyles();
  std::unordered_map<std::string, std::uint32_t> byCode{{"General", 0}};
  for (int id : styleFormatIds) {
    std::string code;
    if (auto it = custom.find(id); it != custom.end())
      code = it->second;
    else
      code = std::string(numfmt::builtinFormatCode(id));
    if (code.empty()) code = "General";
    auto [it, added] = byCode.try_emplace(code, static_cast<std::uint32_t>(st.formats.size()));
    if (added) st.formats.emplace_back(code);
    st.styleFormat.push_back(it->second);
  }
  return st;
}

std::string_view errorText(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return "#N/A";
  }
}

}  // namespace oq::cells
