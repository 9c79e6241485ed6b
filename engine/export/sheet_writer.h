#pragma once
// How a worksheet reaches its output: the blocks of rows its reader hands over
// are written as they come, and a sheet read whole is written as one block
// through the same writer.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/export/routine.h"
#include "engine/workbook.h"

namespace oq {

// Where one worksheet's data rows go. writeSheet() hands it the rows as they
// are read; every call but whole() comes only for a sheet read in blocks.
// Every bool is false once the routine's writing is to end.
class SheetWriter {
 public:
  enum class Ahead { kYes, kNo, kEnd };
  virtual ~SheetWriter() = default;
  // Keys from the first block's first row, over the `columns` the sheet is
  // taken to reach: kNo where its rows are not written ahead of its end (it
  // is then written from whole), kEnd where the routine is to end.
  virtual Ahead start(const Worksheet& first, std::int32_t columns) = 0;
  // The data rows [first, last] of `rows`.
  virtual bool rows(const Worksheet& rows, std::int32_t first, std::int32_t last) = 0;
  // Every row was written: what was written stands.
  virtual bool finish() = 0;
  // The sheet turned out otherwise than its first blocks said, or its data is
  // bad: what was written for it is taken back.
  virtual bool takeBack() = 0;
  // The run was stopped while the sheet was read.
  virtual void stopped() = 0;
  // The whole sheet, whose used range `lastRow` x `lastColumn` gives items.
  virtual bool whole(const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn) = 0;
};

// Reads worksheet `index` (in blocks where its reader can, else whole; a sheet
// that cannot be read is reported at the load step) and hands its data rows to
// `writer`. False once the routine is to end.
bool writeSheet(Routine& routine, Workbook& workbook, std::size_t index, SheetWriter& writer);

// The texts of the header row (row 1 unless told), columns 1..lastColumn: the
// keys before they are made unique. Header row 0: all empty, so that the keys
// become the column letters.
std::vector<std::string> headerTexts(const Worksheet& sheet, std::int32_t lastColumn, std::int32_t headerRow = 1);

// A sheet gives items only with data rows under its header (from
// `firstDataRow` on) and two columns.
inline bool qualifies(std::int32_t lastRow, std::int32_t lastColumn, std::int32_t firstDataRow = 2) {
  return lastRow >= firstDataRow && lastColumn > 1;
}

}  // namespace oq
