#pragma once
// Columns as files: each item of column c's file is one line, the column's key
// and the text of one cell under it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/export/routine.h"
#include "engine/export/sheet_writer.h"

namespace oq {

// A file a column, numbered on from `itemNumber`. A sheet read in blocks has
// the files of all its columns written at once as the blocks come (the
// columns shared between two threads) and closed in order at its end; a sheet
// read whole (or too wide for that many files) has them written one after
// the other. A stop, a failing write, an output that cannot fit or a sheet
// that cannot be read leaves none of the files of a sheet read in blocks.
// Either way the progress text counts the columns, each shown as its file
// begins.
class ColumnFiles final : public SheetWriter {
 public:
  ColumnFiles(Routine& routine, const std::string& outputPath, std::int32_t& itemNumber);
  ~ColumnFiles() override;
  Ahead start(const Worksheet& first, std::int32_t columns) override;
  bool rows(const Worksheet& rows, std::int32_t first, std::int32_t last) override;
  bool finish() override;
  bool takeBack() override;
  void stopped() override { removeAll(); }
  bool whole(const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn) override;

 private:
  class Items;
  // The whole sheet's columns in the layout the conversion options ask for.
  bool files(const Worksheet& sheet, std::int32_t lastRow, std::int32_t lastColumn);
  void removeAll();
  bool settle();
  bool failedFile();
  // The sheet's first file: the one a sheet that cannot fit is refused by.
  std::string firstPath() const;

  Routine& routine_;
  const std::string& outputPath_;
  std::int32_t& itemNumber_;
  const std::uint64_t budgetMark_;
  std::vector<std::string> itemStarts_;
  std::vector<Items> items_;
  std::vector<std::unique_ptr<OutputFile>> files_;
  std::vector<WriteTrail> trails_;   // one a file
  std::int32_t reach_ = 0;           // the last column the sheet's cells reach so far
  std::int64_t pending_ = -1;        // the last part of the block handed over last
  std::atomic<bool> failed_{false};  // a part's write failed
};

}  // namespace oq
