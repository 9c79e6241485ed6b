#pragma once
// The pieces of an Office Open XML workbook that every worksheet shares, and the
// parsers that read them. Internal to the reader.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/numfmt/numfmt.h"
#include "engine/workbook.h"

namespace oq::xlsx {

// Every string of the shared-string table in one buffer.
struct SharedStrings {
  std::string chars;
  std::vector<std::uint32_t> ends;  // end of string i in chars; string i starts at ends[i-1]
  std::size_t size() const { return ends.size(); }
  std::string_view at(std::size_t i) const {
    std::uint32_t b = i ? ends[i - 1] : 0;
    return std::string_view(chars).substr(b, ends[i] - b);
  }
};

// Number formats, one per distinct code, and the format of each cell style.
struct Styles {
  std::vector<numfmt::NumberFormat> formats;  // [0] is General
  std::vector<std::uint32_t> styleFormat;     // cellXfs index -> formats index
};

struct BookData {
  SharedStrings strings;
  Styles styles;
  numfmt::DateSystem dates = numfmt::DateSystem::k1900;

  const numfmt::NumberFormat& format(std::uint32_t style) const {
    return styles.formats[style < styles.styleFormat.size() ? styles.styleFormat[style] : 0];
  }
};

class XmlScanner;

// Both throw XmlError.
SharedStrings parseSharedStrings(XmlScanner& sc, std::size_t sizeHint, std::string_view part);
Styles parseStyles(std::string_view xml, std::string_view part);
Styles defaultStyles();

// The serial number of an ISO 8601 date or date-time ("2024-02-29", "2024-02-29T13:45:00",
// "13:45:00"), in the given date system; false when the text is no such date.
bool isoToSerial(std::string_view text, numfmt::DateSystem dates, double& serial);

// On the start tag of an <is> or <si>: appends its text (runs joined, phonetic
// runs left out) and consumes its end tag. _xHHHH_ escapes are left for the caller.
void appendInlineString(XmlScanner& sc, std::string& out);

// Builds a worksheet in the compact form the sheets above are held in, for the
// readers of other formats, whose cells hold texts, numbers (shown as General)
// and booleans. Cells go in row by row, each row's columns ascending.
class SheetBuilder {
 public:
  // `sizeHint`: the bytes of the source, to reserve room for its cells.
  explicit SheetBuilder(std::size_t sizeHint);
  ~SheetBuilder();
  SheetBuilder(const SheetBuilder&) = delete;
  SheetBuilder& operator=(const SheetBuilder&) = delete;

  // Keeps a text once; the handle may serve any number of cells.
  std::uint64_t storeText(std::string_view text);
  void addText(std::int32_t row, std::int32_t column, std::uint64_t text);
  void addNumber(std::int32_t row, std::int32_t column, double value);
  void addBool(std::int32_t row, std::int32_t column, bool value);
  // The used range reaches this position, which shows nothing (formatting alone).
  void extendTo(std::int32_t row, std::int32_t column);
  std::size_t cellCount() const;
  std::unique_ptr<Worksheet> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Thrown by a worksheet parse when its workbook is closed meanwhile.
struct ParseCancelled {};

// Parses one worksheet part of about `sizeHint` bytes. Throws XmlError or
// WorkbookError (bad references).
std::unique_ptr<Worksheet> parseWorksheet(XmlScanner& sc, std::size_t sizeHint, std::string_view part,
                                          std::shared_ptr<const BookData> book, const std::atomic<bool>* cancel);

}  // namespace oq::xlsx
