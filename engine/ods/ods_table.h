#pragma once
// One table of an OpenDocument spreadsheet read into a worksheet. Internal to
// the reader.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "engine/workbook.h"

namespace oq::xlsx {
class XmlScanner;
}

namespace oq::ods {

// On the start tag of a <table:table>: reads its rows into a worksheet and
// consumes its end tag. `name` and `part` place errors; `sizeHint` is the size
// of the part, to reserve room. Throws XmlError or WorkbookError.
std::unique_ptr<Worksheet> readTable(xlsx::XmlScanner& sc, std::size_t sizeHint, const std::string& name,
                                     std::string_view part, std::size_t maxCells);

}  // namespace oq::ods
