#pragma once
// A workbook as two conversion options show it: hidden worksheets, rows and
// columns left out, and every cell of a merged area showing its top-left
// cell's text. Both need what a sheet's file records beside its cells
// (Worksheet::layout()), which only a sheet read whole has, so the sheets of
// such a workbook are read whole.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/workbook.h"

namespace oq {

struct LayoutOptions {
  // Hidden and very hidden worksheets, hidden rows and hidden columns left
  // out. The first row gives the keys even when it is hidden: the keys are
  // what the data is named by, and the row under it must not become them.
  bool skipHidden = false;
  // Every cell of a merged area shows the text of the area's top-left cell,
  // which otherwise alone shows it.
  bool fillMerged = false;
  bool any() const { return skipHidden || fillMerged; }
};

// The merged areas of a sheet, found by position. Areas that overlap one
// listed before them (by first row, then first column) are damage and are
// left out, so that a cell belongs to one area at most.
class MergedAreas {
 public:
  // The areas clipped to the used range `lastRow` x `lastColumn`; areas of a
  // single cell are left out.
  MergedAreas(const std::vector<CellRange>& areas, std::int32_t lastRow, std::int32_t lastColumn);
  bool empty() const { return areas_.empty(); }
  // The area holding the cell, or null.
  const CellRange* at(std::int32_t row, std::int32_t column) const;
  // Appends the areas over `row` to `out`, in no particular order.
  void over(std::int32_t row, std::vector<const CellRange*>& out) const;

 private:
  // The elementary row interval holding `row`, or -1.
  std::ptrdiff_t leafOf(std::int32_t row) const;

  std::vector<CellRange> areas_;  // by first column
  // A segment tree over the rows the areas start and end at: bounds_[i] to
  // bounds_[i + 1] - 1 is leaf i, and each node lists the areas covering all
  // of its rows. Those share a row, so they never share a column: each list
  // is ordered by column and searched by halves.
  std::vector<std::int32_t> bounds_;
  std::vector<std::vector<std::uint32_t>> nodes_;
  std::size_t leaves_ = 0;
};

// `sheet` as the options show it: its rows and columns renumbered past the
// hidden ones, merged areas filled. The sheet itself where it has nothing
// the options change.
std::unique_ptr<Worksheet> shapeSheet(std::unique_ptr<Worksheet> sheet, const LayoutOptions& options);

// `book` as the options show it: hidden worksheets left out (the others keep
// their order and are numbered without them), and every sheet read whole and
// shaped.
std::unique_ptr<Workbook> shapeWorkbook(std::unique_ptr<Workbook> book, const LayoutOptions& options);

}  // namespace oq
