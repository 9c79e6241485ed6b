#pragma once
// Rows as items: a row is the marker, a key line per column and an empty line.
// The whole-workbook and sheet routines put every row of a sheet into one
// file; the row routine gives each row a file of its own.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/export/routine.h"
#include "engine/export/sheet_writer.h"

namespace oq {

// A sheet's key lines and how its rows are written under them.
class RowItemFormat {
 public:
  RowItemFormat() = default;
  // Keys from row `headerRow` of `sheet` (0: the column letters), columns 1..columns.
  // `typed`: the cells' typed values rather than their texts.
  RowItemFormat(const Worksheet& sheet, std::int32_t columns, bool quoteTyped, std::int32_t headerRow = 1,
                bool typed = false);
  std::int32_t columns() const { return static_cast<std::int32_t>(beforeEnds_.size()); }
  // The fewest bytes `rows` items of the sheet's first `reach` columns (at
  // most columns()) take, whatever the cells hold (and `perItem` more each,
  // such as a file's "---" line).
  std::uint64_t bound(std::int64_t rows, std::int32_t reach, std::uint64_t perItem = 0) const;
  // Rows [first, last] of `sheet` as items into `out`. Touches nothing but its
  // arguments, so that two threads can format different rows of one sheet at
  // once. A row's texts are fetched in one call into `scratch`.
  void append(const Worksheet& sheet, std::int32_t first, std::int32_t last, std::string& out,
              std::string& scratch) const;

 private:
  // What goes before each cell's text: the line end of the cell before it (or
  // the item marker) and the column's key line, all in one buffer with room
  // to spare behind the last, so that a short one is copied as a fixed block.
  std::string before_;
  std::vector<std::uint32_t> beforeEnds_;
  std::vector<std::uint64_t> itemBounds_;  // an item's fewest bytes, by the columns it has
  bool quoteTyped_ = false;
  bool typed_ = false;
};

// The rows of a sheet as the items of the routine's file. The items written
// for a sheet that turns out unreadable or otherwise are cut off again.
class RowItems final : public SheetWriter {
 public:
  explicit RowItems(Routine& routine);
  Ahead start(const Worksheet& first, std::int32_t columns) override;
  bool rows(const Worksheet& rows, std::int32_t first, std::int32_t last) override;
  bool finish() override { return true; }
  bool takeBack() override;
  void stopped() override { routine_.abandonFile(); }
  bool whole(const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn) override;

 private:
  // The whole sheet's items in the layout the conversion options ask for.
  bool items(const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn);

  Routine& routine_;
  const std::uint64_t mark_;        // the file's size before the sheet
  const std::uint64_t budgetMark_;  // what is taken back is not asked for twice
  RowItemFormat format_;
  std::int32_t reach_ = 0;  // the last column the sheet's cells reach so far
};

// A file a row, numbered on from `itemNumber`. The files are told written
// once the sheet's rows stand (or the routine ends); where the sheet turns
// out unreadable or otherwise, they are removed.
class RowFiles final : public SheetWriter {
 public:
  RowFiles(Routine& routine, const std::string& outputPath, std::int32_t& itemNumber);
  Ahead start(const Worksheet& first, std::int32_t columns) override;
  bool rows(const Worksheet& rows, std::int32_t first, std::int32_t last) override;
  bool finish() override;
  bool takeBack() override;
  void stopped() override { tell(); }
  bool whole(const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn) override;

 private:
  // The whole sheet's files in the layout the conversion options ask for.
  bool files(const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn);
  // The next numbered file, holding the item `item` appends for row `row`.
  template <class Item>
  bool oneFile(std::int32_t row, const Item& item);
  void tell();
  void removeAll();

  Routine& routine_;
  const std::string& outputPath_;
  std::int32_t& itemNumber_;
  const std::int32_t firstNumber_;
  const std::uint64_t budgetMark_;
  RowItemFormat format_;
  std::int32_t reach_ = 0;  // the last column the sheet's cells reach so far
  OutputFile file_;
  WriteTrail trail_;
  std::string scratch_;
};

}  // namespace oq
