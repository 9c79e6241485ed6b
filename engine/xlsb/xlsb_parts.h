#pragma once
// The parsers of the binary workbook parts: the workbook, the shared strings,
// the styles and the worksheets. The package around them (relationships,
// content types, reading the next sheet ahead) is walked as for every workbook
// of zipped parts. Internal to the reader.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cells.h"
#include "engine/package/package_workbook.h"
#include "engine/sheet_blocks.h"
#include "engine/xlsb/xlsb_records.h"

namespace oq::xlsb {

using package::SheetListing;
using package::WorkbookListing;

// All throw WorkbookError (without the file's name) for a damaged part.
WorkbookListing parseWorkbook(RecordReader& records);
cells::SharedStrings parseSharedStrings(RecordReader& records, std::size_t sizeHint);
cells::Styles parseStyles(RecordReader& records);
// Throws ParseCancelled when *cancel turns true meanwhile. Where `blocks` is
// given, the cells go there in blocks as they are read, and what is returned
// holds only the used range.
std::unique_ptr<Worksheet> parseWorksheet(RecordReader& records, std::size_t sizeHint,
                                          std::shared_ptr<const cells::BookData> book, const std::atomic<bool>* cancel,
                                          BlockSink* blocks = nullptr);

}  // namespace oq::xlsb
