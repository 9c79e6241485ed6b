#pragma once
// The pieces of an Office Open XML workbook that every worksheet shares, and the
// parsers that read them. Internal to the reader.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/cells.h"
#include "engine/numfmt/numfmt.h"
#include "engine/workbook.h"
#include "engine/xlsx/xml_scanner.h"

namespace oq::xlsx {

// The pieces every worksheet shares, kept as every reader keeps them.
using cells::BookData;
using cells::SharedStrings;
using cells::Styles;
using cells::buildStyles;
using cells::defaultStyles;

// Both throw XmlError.
SharedStrings parseSharedStrings(XmlScanner& sc, std::size_t sizeHint, std::string_view part);
Styles parseStyles(std::string_view xml, std::string_view part);

// The serial number of an ISO 8601 date or date-time ("2024-02-29", "2024-02-29T13:45:00",
// "13:45:00"), in the given date system; false when the text is no such date.
bool isoToSerial(std::string_view text, numfmt::DateSystem dates, double& serial);

// On the start tag of an <is> or <si>: appends its text (runs joined, phonetic
// runs left out) and consumes its end tag. _xHHHH_ escapes are left for the caller.
void appendInlineString(XmlScanner& sc, std::string& out);

// Takes the rows of a worksheet in blocks while it is parsed.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // The cells a block holds, about: enough that a block's rows keep a
  // writer's two threads busy, few enough that the blocks waiting stay near a
  // megabyte. A block ends at the first new row number beyond them.
  virtual std::size_t blockCells() const { return 32768; }
  // The last column the sheet's dimension names; before the first block.
  virtual void declare(std::int32_t lastColumn) = 0;
  // A block of whole rows. May wait while the taker is behind; false once no
  // more blocks are wanted. Throws ParseCancelled once the taker has gone.
  virtual bool take(std::unique_ptr<Worksheet> block) = 0;
  // After the last block: whether the sheet is just the blocks' cells (all in
  // order, no merged areas clearing any).
  virtual void end(bool sameAsBlocks) = 0;
};

// Parses one worksheet part of about `sizeHint` bytes. Where `blocks` is given,
// its cells go there in blocks as they are read, and what is returned holds
// only the used range. Throws XmlError or WorkbookError (bad references).
std::unique_ptr<Worksheet> parseWorksheet(XmlScanner& sc, std::size_t sizeHint, std::string_view part,
                                          std::shared_ptr<const BookData> book, const std::atomic<bool>* cancel,
                                          BlockSink* blocks = nullptr);

}  // namespace oq::xlsx
