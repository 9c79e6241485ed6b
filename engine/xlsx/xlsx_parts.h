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
#include "engine/sheet_blocks.h"
#include "engine/workbook.h"
#include "engine/xml/xml_scanner.h"

namespace oq::xlsx {

// The general XML scanner, which the parts of this format are read with.
using xml::appendXmlText;
using xml::decodeXEscapes;
using xml::XmlError;
using xml::XmlScanner;
using xml::XmlSource;

// The pieces every worksheet shares, kept as every reader keeps them.
using cells::BookData;
using cells::buildStyles;
using cells::defaultStyles;
using cells::SharedStrings;
using cells::Styles;

// Both throw XmlError.
SharedStrings parseSharedStrings(XmlScanner& sc, std::size_t sizeHint, std::string_view part);
Styles parseStyles(std::string_view xml, std::string_view part);

// On the start tag of an <is> or <si>: appends its text (runs joined, phonetic
// runs left out) and consumes its end tag. _xHHHH_ escapes are left for the caller.
void appendInlineString(XmlScanner& sc, std::string& out);

// How a worksheet parse hands its rows over in blocks, as every reader does.
using oq::BlockSink;
using oq::ParseCancelled;

// Parses one worksheet part of about `sizeHint` bytes. Where `blocks` is given,
// its cells go there in blocks as they are read, and what is returned holds
// only the used range. Throws XmlError or WorkbookError (bad references).
std::unique_ptr<Worksheet> parseWorksheet(XmlScanner& sc, std::size_t sizeHint, std::string_view part,
                                          std::shared_ptr<const BookData> book, const std::atomic<bool>* cancel,
                                          BlockSink* blocks = nullptr);

}  // namespace oq::xlsx
