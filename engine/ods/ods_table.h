#pragma once
// One table of an OpenDocument spreadsheet read into a worksheet. Internal to
// the reader.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sheet_blocks.h"
#include "engine/workbook.h"

namespace oq::xml {
class XmlScanner;
}

namespace oq::ods {

// The cells a table's repeated rows and cells stand for beyond the ones it is
// written as: a few bytes of XML can stand for millions. A workbook caps them
// over all its tables, counted as the tables are met.
struct RepeatTally {
  std::uint64_t before = 0;  // the tables before this one, as the workbook counts them
  std::uint64_t table = 0;   // this one, once it is read
};

// A table found past the cap on its cells: its own (what() says so), or the
// workbook's together with the tables before it. `repeats` counts the whole
// table, which has been passed over to its end tag.
class TableOverCap : public WorkbookError {
 public:
  TableOverCap(const std::string& what, std::uint64_t repeats) : WorkbookError(what), repeats(repeats) {}
  std::uint64_t repeats;
};

// On the start tag of a <table:table>: reads its rows into a worksheet and
// consumes its end tag. `name` and `part` place errors; `sizeHint` is the size
// of the part, to reserve space by. Where `blocks` is given, the rows go there in
// blocks as they are read, and what is returned holds only the used range.
// `maxCells` caps the cells the table writes out, and with `tally->before` the
// cells repeats stand for (TableOverCap past either).
// Throws XmlError, WorkbookError, or ParseCancelled once *cancel is set.
std::unique_ptr<Worksheet> readTable(xml::XmlScanner& sc, std::size_t sizeHint, const std::string& name,
                                     std::string_view part, std::size_t maxCells, RepeatTally& tally,
                                     const std::atomic<bool>* cancel = nullptr, BlockSink* blocks = nullptr);

// On a table's start tag: moves past its end tag, giving the cells its
// repeated rows and cells stand for, counted as readTable() counts them.
std::uint64_t skipTable(xml::XmlScanner& sc);

}  // namespace oq::ods
