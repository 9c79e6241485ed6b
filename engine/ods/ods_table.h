#pragma once
// One table of an OpenDocument spreadsheet read into a worksheet. Internal to
// the reader.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sheet_blocks.h"
#include "engine/workbook.h"

namespace oq::xml {
class XmlScanner;
}

namespace oq::ods {

// On the start tag of a <table:table>: reads its rows into a worksheet and
// consumes its end tag. `name` and `part` place errors; `sizeHint` is the size
// of the part, to reserve room. Where `blocks` is given, the rows go there in
// blocks as they are read, and what is returned holds only the used range.
// Throws XmlError, WorkbookError, or ParseCancelled once *cancel is set.
std::unique_ptr<Worksheet> readTable(xml::XmlScanner& sc, std::size_t sizeHint, const std::string& name,
                                     std::string_view part, std::size_t maxCells,
                                     const std::atomic<bool>* cancel = nullptr, BlockSink* blocks = nullptr);

}  // namespace oq::ods
