/*
 * Presents a worksheet with its hidden rows, columns and sheets left out and its merged areas
 * filled with their top-left cell, as LayoutOptions ask. shapeWorkbook wraps a workbook only when
 * some option is set. Its ShapedWorkbook lists the sheets it shows and passes each loaded sheet
 * through shapeSheet, which wraps a sheet only when its layout has something to hide or fill.
 * ShapedSheet maps shown row and column numbers to the sheet's own through rowRuns_ and columns_,
 * and finds merged areas through MergedAreas, a segment tree over rows. Each read falls through to
 * the wrapped sheet whenever nothing hidden or merged touches it.
 */
#include "engine/export/shaped_sheet.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <queue>
#include <string>
#include <utility>

namespace oq {

// Areas that start outside the sheet are dropped and the rest are clipped to it; an area clipped
// to a single cell is dropped, having nothing to fill.
MergedAreas::MergedAreas(const std::vector<CellRange>& areas, std::int32_t lastRow, std::int32_t lastColumn) {
  for (CellRange a : areas) {
    if (a.row1 < 1 || a.col1 < 1 || a.row1 > lastRow || a.col1 > lastColumn) continue;
    a.row2 = std::min(a.row2, lastRow);
    a.col2 = std::min(a.col2, lastColumn);
    if (a.row2 < a.row1 || a.col2 < a.col1 || (a.row2 == a.row1 && a.col2 == a.col1)) continue;
    areas_.push_back(a);
  }
  // With no areas, bounds_ and nodes_ stay empty and leafOf returns -1 before touching them.
  if (areas_.empty()) return;

  // One sweep down the rows keeps the areas open at each row, which never
  // share a column, by their first column.
  std::sort(areas_.begin(), areas_.end(), [](const CellRange& a, const CellRange& b) {
    return a.row1 != b.row1 ? a.row1 < b.row1 : a.col1 < b.col1;
  });
  std::vector<CellRange> kept;
  std::map<std::int32_t, CellRange> open;
  using End = std::pair<std::int32_t, std::int32_t>;  // last row, first column
  std::priority_queue<End, std::vector<End>, std::greater<>> ends;
  for (const CellRange& a : areas_) {
    // Closes every open area whose last row lies above the row where `a` starts, so `open` holds
    // only the areas still covering a.row1.
    for (; !ends.empty() && ends.top().first < a.row1; ends.pop()) open.erase(ends.top().second);
    auto after = open.upper_bound(a.col2);
    // The open areas never share a column, so only the last one starting at or before a.col2 can
    // overlap `a`; if it reaches a.col1, `a` is dropped and the area sorted earlier wins. Example:
    // with [2..5] open, a new [4..6] finds [2..5], whose col2 5 >= 4, so [4..6] is dropped.
    if (after != open.begin() && std::prev(after)->second.col2 >= a.col1) continue;
    open.emplace(a.col1, a);
    ends.push({a.row2, a.col1});
    kept.push_back(a);
  }
  areas_ = std::move(kept);
  // Stable, so areas with equal first columns keep their row order; the kept areas no longer
  // overlap anywhere.
  std::stable_sort(areas_.begin(), areas_.end(),
                   [](const CellRange& a, const CellRange& b) { return a.col1 < b.col1; });

  // Each area's first row and the row after its last become bounds, and each pair of neighbouring
  // bounds is a leaf whose rows are all covered by the same areas. Example: rows 3..5 and 4..8
  // give bounds 3, 4, 6, 9 and leaves [3,4), [4,6), [6,9).
  for (const CellRange& a : areas_) {
    bounds_.push_back(a.row1);
    bounds_.push_back(a.row2 + 1);
  }
  std::sort(bounds_.begin(), bounds_.end());
  bounds_.erase(std::unique(bounds_.begin(), bounds_.end()), bounds_.end());
  // At least one area was kept, so bounds_ holds at least two values and there is at least one
  // leaf.
  leaves_ = bounds_.size() - 1;
  // A bottom-up tree: leaf k sits at index leaves_ + k, the parent of node p is p / 2, and index 0
  // is unused.
  nodes_.resize(2 * leaves_);
  auto leaf = [&](std::int32_t row) {
    return static_cast<std::size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), row) - bounds_.begin());
  };
  // Taken by first column, so that every node's list is in that order.
  for (std::size_t i = 0; i < areas_.size(); ++i) {
    // Files area i under the few nodes that together cover exactly its leaves; a row's areas are
    // then the union of the lists on its leaf's path to the root.
    std::size_t l = leaf(areas_[i].row1) + leaves_, r = leaf(areas_[i].row2 + 1) + leaves_;
    for (; l < r; l >>= 1, r >>= 1) {
      if (l & 1) nodes_[l++].push_back(static_cast<std::uint32_t>(i));
      if (r & 1) nodes_[--r].push_back(static_cast<std::uint32_t>(i));
    }
  }
}

std::ptrdiff_t MergedAreas::leafOf(std::int32_t row) const {
  if (areas_.empty() || row < bounds_.front() || row >= bounds_.back()) return -1;
  // Gives the leaf whose range [bounds_[k], bounds_[k+1]) holds `row`; rows before the first
  // bound, or at or after the last, lie in no area.
  return std::upper_bound(bounds_.begin(), bounds_.end(), row) - bounds_.begin() - 1;
}

const CellRange* MergedAreas::at(std::int32_t row, std::int32_t column) const {
  const std::ptrdiff_t leaf = leafOf(row);
  if (leaf < 0) return nullptr;
  // Climbs from the leaf to the root through every node whose list covers this row. Within a list
  // the areas are ordered by first column and do not overlap, so the last one starting at or
  // before `column` is the only candidate. The climb ends when p drops from 1 to 0.
  for (std::size_t p = static_cast<std::size_t>(leaf) + leaves_; p >= 1; p >>= 1) {
    const auto& list = nodes_[p];
    auto it = std::upper_bound(list.begin(), list.end(), column,
                               [&](std::int32_t c, std::uint32_t i) { return c < areas_[i].col1; });
    if (it != list.begin() && areas_[*std::prev(it)].col2 >= column) return &areas_[*std::prev(it)];
  }
  return nullptr;
}

void MergedAreas::over(std::int32_t row, std::vector<const CellRange*>& out) const {
  const std::ptrdiff_t leaf = leafOf(row);
  if (leaf < 0) return;
  // Collects every area covering `row`; areas from different nodes do not come out in column
  // order.
  for (std::size_t p = static_cast<std::size_t>(leaf) + leaves_; p >= 1; p >>= 1)
    for (const std::uint32_t i : nodes_[p]) out.push_back(&areas_[i]);
}

namespace {

// Copies the texts of `values` into `texts`, which they then view: values
// gathered from several reads of the sheet, whose buffers go with them.
void holdTexts(std::vector<CellValue>& values, std::string& texts) {
  // Sizes the buffer first so that the appends below never reallocate it, which keeps valid the
  // views already pointed into it.
  std::size_t bytes = 0;
  for (const CellValue& v : values) bytes += v.text.size();
  texts.clear();
  texts.reserve(bytes);
  for (CellValue& v : values) {
    // An empty text needs no bytes and keeps its own empty view.
    if (v.text.empty()) continue;
    const std::size_t at = texts.size();
    texts.append(v.text);
    v.text = std::string_view(texts).substr(at, v.text.size());
  }
}

// A sheet seen through the options: row r and column c are the r-th and c-th
// of those shown, and a cell of a merged area shows its top-left cell.
class ShapedSheet final : public Worksheet {
 public:
  // merges_ reads sheet_ in its initializer; this works because sheet_ is declared, and therefore
  // initialized, before merges_.
  ShapedSheet(std::unique_ptr<Worksheet> sheet, const SheetLayout& layout, const LayoutOptions& options)
      : sheet_(std::move(sheet)),
        merges_(options.fillMerged ? layout.merges : std::vector<CellRange>{}, sheet_->lastRow(),
                sheet_->lastColumn()) {
    const std::int32_t lastRow = sheet_->lastRow(), lastColumn = sheet_->lastColumn();
    const std::vector<Span> none;
    const std::vector<Span>& hiddenRows = options.skipHidden ? layout.hiddenRows : none;
    const std::vector<Span>& hiddenColumns = options.skipHidden ? layout.hiddenColumns : none;
    // The runs of rows shown; row 1 always, as it gives the keys.
    std::int32_t next = 1;
    auto keepRows = [&](std::int32_t first, std::int32_t last) {
      if (first > last) return;
      // Records a run's first shown row and the sheet row it starts at. Example: 10 rows with 4..6
      // hidden give runs {1,1} and {4,7}, and lastRow_ becomes 7.
      rowRuns_.push_back({lastRow_ + 1, first});
      lastRow_ += last - first + 1;
    };
    for (const Span& s : hiddenRows) {
      // Hidden spans are clipped to begin at row 2, so row 1 is always kept as the keys.
      const std::int32_t first = std::max(s.first, 2);
      if (s.last < first || first > lastRow) continue;
      keepRows(next, first - 1);
      // `next` only moves forward, so a span lying inside an earlier one keeps no row twice.
      next = std::max(next, s.last + 1);
      rowsHidden_ = true;
    }
    keepRows(next, lastRow);
    next = 1;
    for (const Span& s : hiddenColumns) {
      // Unlike rows, column 1 can be left out.
      for (std::int32_t c = next; c < s.first && c <= lastColumn; ++c) columns_.push_back(c);
      next = std::max(next, s.last + 1);
      // Only a span reaching into the sheet's columns counts as hiding one.
      columnsHidden_ = columnsHidden_ || s.first <= lastColumn;
    }
    for (std::int32_t c = next; c <= lastColumn; ++c) columns_.push_back(c);
  }

  std::int32_t lastRow() const override { return lastRow_; }
  std::int32_t lastColumn() const override { return static_cast<std::int32_t>(columns_.size()); }

  void appendText(std::int32_t row, std::int32_t column, std::string& out) const override {
    const std::int32_t r = sourceRow(row), c = sourceColumn(column);
    // 0 marks a row or column outside those shown, which yields no text.
    if (r == 0 || c == 0) return;
    const CellRange* area = merges_.at(r, c);
    if (area)
      sheet_->appendText(area->row1, area->col1, out);
    else
      sheet_->appendText(r, c, out);
  }

  void appendRowTexts(std::int32_t row, std::int32_t columns, std::string& out, std::vector<std::size_t>& ends,
                      std::vector<std::uint8_t>* plain = nullptr) const override {
    const std::int32_t r = sourceRow(row);
    std::vector<const CellRange*> areas;
    merges_.over(r, areas);
    // With no column left out and no area on this row, shown columns are the sheet's own, so the
    // sheet's row read serves as it is.
    if (!columnsHidden_ && areas.empty()) return sheet_->appendRowTexts(r, columns, out, ends, plain);

    ends.resize(static_cast<std::size_t>(std::max(columns, 0)));
    if (plain) plain->assign(ends.size(), 0);
    const std::int32_t shown = std::min(columns, lastColumn());
    // The sheet column of the last shown column asked for; the source row is read up to it in one
    // call. Example: columns_ {1,3,4} with columns 2 gives reach 3.
    const std::int32_t reach = shown > 0 ? columns_[static_cast<std::size_t>(shown - 1)] : 0;
    std::string texts;
    std::vector<std::size_t> textEnds;
    std::vector<std::uint8_t> textPlain;
    if (r > 0) sheet_->appendRowTexts(r, reach, texts, textEnds, plain ? &textPlain : nullptr);
    // Maps each sheet column up to reach to the area covering it on this row, if any.
    std::vector<const CellRange*> owner(areas.empty() ? 0 : static_cast<std::size_t>(reach) + 1, nullptr);
    for (const CellRange* a : areas)
      for (std::int32_t c = a->col1; c <= std::min(a->col2, reach); ++c) owner[static_cast<std::size_t>(c)] = a;
    for (std::int32_t c = 1; c <= columns; ++c) {
      const auto i = static_cast<std::size_t>(c - 1);
      if (c <= shown && r > 0) {
        std::int32_t from = columns_[i];
        const CellRange* a = owner.empty() ? nullptr : owner[static_cast<std::size_t>(from)];
        // An area starting on an earlier row shows its top-left text, read on its own; when the
        // area starts on this row, that text is already in this row's texts at a->col1.
        if (a && a->row1 != r) {
          sheet_->appendText(a->row1, a->col1, out);
        } else {
          if (a) from = a->col1;
          const auto k = static_cast<std::size_t>(from - 1);
          const std::size_t begin = k ? textEnds[k - 1] : 0;
          out.append(texts, begin, textEnds[k] - begin);
          if (plain) (*plain)[i] = textPlain[k];
        }
      }
      // Ends are set for every column asked for, so columns past those shown, or a row outside the
      // sheet, come out as empty texts.
      ends[i] = out.size();
    }
  }

  void appendColumnTexts(std::int32_t column, std::int32_t first, std::int32_t last, std::string& out,
                         std::vector<std::size_t>& ends, std::vector<std::uint8_t>* plain = nullptr) const override {
    // A column passes straight through only when shown rows are the sheet's rows and there is no
    // area to fill.
    if (!rowsHidden_ && merges_.empty()) {
      const std::int32_t c = sourceColumn(column);
      if (c > 0) return sheet_->appendColumnTexts(c, first, last, out, ends, plain);
    }
    Worksheet::appendColumnTexts(column, first, last, out, ends, plain);
  }

  void rowValues(std::int32_t row, std::int32_t columns, std::vector<CellValue>& values,
                 std::string& texts) const override {
    const std::int32_t r = sourceRow(row);
    std::vector<const CellRange*> areas;
    merges_.over(r, areas);
    // Same pass-through as appendRowTexts; r > 0 is also needed here, because the slow path
    // returns empty values for a row outside the sheet.
    if (r > 0 && !columnsHidden_ && areas.empty()) return sheet_->rowValues(r, columns, values, texts);

    values.assign(static_cast<std::size_t>(std::max(columns, 0)), CellValue{});
    if (r == 0) {
      texts.clear();
      return;
    }
    const std::int32_t shown = std::min(columns, lastColumn());
    const std::int32_t reach = shown > 0 ? columns_[static_cast<std::size_t>(shown - 1)] : 0;
    std::vector<CellValue> source;
    std::string sourceTexts;
    sheet_->rowValues(r, reach, source, sourceTexts);
    // The top-left cell of each area that starts on a row above, read once;
    // sized here, so that the texts each holds stay where they are.
    std::vector<std::pair<std::vector<CellValue>, std::string>> tops(areas.size());
    std::vector<std::int32_t> owner(areas.empty() ? 0 : static_cast<std::size_t>(reach) + 1, -1);
    for (std::size_t k = 0; k < areas.size(); ++k) {
      const CellRange* a = areas[k];
      if (a->row1 != r) sheet_->columnValues(a->col1, a->row1, a->row1, tops[k].first, tops[k].second);
      for (std::int32_t c = a->col1; c <= std::min(a->col2, reach); ++c)
        owner[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(k);
    }
    for (std::int32_t c = 1; c <= shown; ++c) {
      std::int32_t from = columns_[static_cast<std::size_t>(c - 1)];
      const std::int32_t k = owner.empty() ? -1 : owner[static_cast<std::size_t>(from)];
      CellValue& v = values[static_cast<std::size_t>(c - 1)];
      if (k >= 0 && areas[static_cast<std::size_t>(k)]->row1 != r) {
        // Only the top-left cell was read, so element 0 is the value.
        v = tops[static_cast<std::size_t>(k)].first.at(0);
      } else {
        if (k >= 0) from = areas[static_cast<std::size_t>(k)]->col1;
        v = source[static_cast<std::size_t>(from - 1)];
      }
    }
    // The values view sourceTexts and the strings in tops, which are local; holdTexts copies those
    // texts into `texts` before the locals go away.
    holdTexts(values, texts);
  }

  void columnValues(std::int32_t column, std::int32_t first, std::int32_t last, std::vector<CellValue>& values,
                    std::string& texts) const override {
    const std::int32_t c = sourceColumn(column);
    if (c > 0 && !rowsHidden_ && merges_.empty()) return sheet_->columnValues(c, first, last, values, texts);

    // Counted in 64 bits, so a wide range of rows cannot overflow the int32 difference.
    values.assign(static_cast<std::size_t>(last < first ? 0 : std::int64_t{last} - first + 1), CellValue{});
    if (c == 0) {
      texts.clear();
      return;
    }
    // Each read's buffer, kept until the texts are copied out of it.
    std::deque<std::string> held;
    std::vector<CellValue> run;
    std::map<const CellRange*, CellValue> tops;
    // Caches each area's top-left value, so an area spanning many rows is read only once.
    auto topOf = [&](const CellRange* a) {
      auto it = tops.find(a);
      if (it != tops.end()) return it->second;
      std::vector<CellValue> one;
      sheet_->columnValues(a->col1, a->row1, a->row1, one, held.emplace_back());
      return tops.emplace(a, one.at(0)).first->second;
    };
    // A run of rows shown at a time: their rows of the sheet follow on.
    for (std::int32_t row = std::max(first, 1); row <= std::min(last, lastRow_);) {
      auto it = std::upper_bound(rowRuns_.begin(), rowRuns_.end(), row,
                                 [](std::int32_t r, const RowRun& run) { return r < run.first; });
      // The run before the first one starting after `row` holds it, and the next run's start minus
      // one ends it. Example: with runs {1,1} and {4,7}, row 2 gives runLast 3 and source 2.
      const std::int32_t runLast = it == rowRuns_.end() ? lastRow_ : it->first - 1;
      --it;
      const std::int32_t to = std::min(last, runLast);
      const std::int32_t source = it->source + (row - it->first);
      sheet_->columnValues(c, source, source + (to - row), run, held.emplace_back());
      for (std::int32_t k = 0; k <= to - row; ++k) {
        CellValue v = run[static_cast<std::size_t>(k)];
        // Areas are looked up by the sheet's own row and column; an area's top-left cell keeps its
        // own value.
        if (const CellRange* a = merges_.empty() ? nullptr : merges_.at(source + k, c))
          if (a->row1 != source + k || a->col1 != c) v = topOf(a);
        values[static_cast<std::size_t>(row - first + k)] = v;
      }
      row = to + 1;
    }
    holdTexts(values, texts);
  }

  // What the cells show from row 2 on is no lower bound once rows or columns
  // are left out; filled areas only add to it.
  std::uint64_t shownTextBytes() const override { return rowsHidden_ || columnsHidden_ ? 0 : sheet_->shownTextBytes(); }

 private:
  // The row or column of the sheet; 0 for none.
  std::int32_t sourceRow(std::int32_t row) const {
    if (row < 1 || row > lastRow_) return 0;
    // Finds the run holding `row` the same way columnValues does; row 1 always begins the first
    // run, so the step back never leaves the vector.
    auto it = std::upper_bound(rowRuns_.begin(), rowRuns_.end(), row,
                               [](std::int32_t r, const RowRun& run) { return r < run.first; });
    --it;
    return it->source + (row - it->first);
  }
  std::int32_t sourceColumn(std::int32_t column) const {
    return column < 1 || column > lastColumn() ? 0 : columns_[static_cast<std::size_t>(column - 1)];
  }

  struct RowRun {
    std::int32_t first;   // the first row shown of the run
    std::int32_t source;  // and its row in the sheet
  };
  std::unique_ptr<Worksheet> sheet_;
  MergedAreas merges_;
  std::vector<RowRun> rowRuns_;
  std::int32_t lastRow_ = 0;
  std::vector<std::int32_t> columns_;  // the sheet's column of each shown
  bool rowsHidden_ = false, columnsHidden_ = false;
};

class ShapedWorkbook final : public Workbook {
 public:
  ShapedWorkbook(std::unique_ptr<Workbook> book, const LayoutOptions& options)
      : book_(std::move(book)), options_(options) {
    // With skipHidden, hidden sheets get no index; every index of this workbook maps through
    // shown_, and .at throws for one past the end.
    for (std::size_t i = 0; i < book_->sheetCount(); ++i)
      if (!options_.skipHidden || !book_->sheetHidden(i)) shown_.push_back(i);
  }
  std::size_t sheetCount() const override { return shown_.size(); }
  const std::string& sheetName(std::size_t index) const override { return book_->sheetName(shown_.at(index)); }
  bool sheetHidden(std::size_t index) const override { return book_->sheetHidden(shown_.at(index)); }
  std::unique_ptr<Worksheet> loadSheet(std::size_t index) override {
    return shapeSheet(book_->loadSheet(shown_.at(index)), options_);
  }

 private:
  std::unique_ptr<Workbook> book_;
  LayoutOptions options_;
  std::vector<std::size_t> shown_;
};

}  // namespace

std::unique_ptr<Worksheet> shapeSheet(std::unique_ptr<Worksheet> sheet, const LayoutOptions& options) {
  // A sheet with no layout, or with nothing the options would hide or fill, is returned unwrapped,
  // so its reads are not remapped.
  const SheetLayout* layout = sheet ? sheet->layout() : nullptr;
  if (!layout) return sheet;
  const bool hides = options.skipHidden && (!layout->hiddenRows.empty() || !layout->hiddenColumns.empty());
  const bool merges = options.fillMerged && !layout->merges.empty();
  if (!hides && !merges) return sheet;
  return std::make_unique<ShapedSheet>(std::move(sheet), *layout, options);
}

std::unique_ptr<Workbook> shapeWorkbook(std::unique_ptr<Workbook> book, const LayoutOptions& options) {
  // A null workbook, or options that ask for nothing, is returned unchanged.
  if (!book || !options.any()) return book;
  return std::make_unique<ShapedWorkbook>(std::move(book), options);
}

}  // namespace oq
