#pragma once
// The parsers of the binary workbook parts: the workbook, the shared strings,
// the styles and the worksheets. The package around them (relationships,
// content types, reading the next sheet ahead) is the one the .xlsx reader
// walks, and what they build is its: shared strings, number formats, compact
// cells. Internal to the reader.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cells.h"
#include "engine/xlsb/xlsb_records.h"
#include "engine/xlsx/xlsx_parts.h"

namespace oq::xlsb {

struct SheetListing {
  std::string name;
  std::string relationshipId;
  std::string damage;  // why the entry cannot be used; empty when it can
  bool hidden = false;
};

struct WorkbookListing {
  numfmt::DateSystem dates = numfmt::DateSystem::k1900;
  std::vector<SheetListing> sheets;  // in workbook order, every kind of sheet
};

// All throw WorkbookError (without the file's name) for a damaged part.
WorkbookListing parseWorkbook(RecordReader& records);
xlsx::SharedStrings parseSharedStrings(RecordReader& records, std::size_t sizeHint);
xlsx::Styles parseStyles(RecordReader& records);
// Throws xlsx::ParseCancelled when *cancel turns true meanwhile.
std::unique_ptr<Worksheet> parseWorksheet(RecordReader& records, std::size_t sizeHint,
                                          std::shared_ptr<const xlsx::BookData> book, const std::atomic<bool>* cancel);

}  // namespace oq::xlsb
