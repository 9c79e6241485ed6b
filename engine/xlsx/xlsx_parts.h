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
// The styles of a workbook from its custom number formats (id -> code) and the
// number-format id of each cell style in order.
Styles buildStyles(const std::unordered_map<int, std::string>& custom, const std::vector<int>& styleFormatIds);

// The serial number of an ISO 8601 date or date-time ("2024-02-29", "2024-02-29T13:45:00",
// "13:45:00"), in the given date system; false when the text is no such date.
bool isoToSerial(std::string_view text, numfmt::DateSystem dates, double& serial);

// On the start tag of an <is> or <si>: appends its text (runs joined, phonetic
// runs left out) and consumes its end tag. _xHHHH_ escapes are left for the caller.
void appendInlineString(XmlScanner& sc, std::string& out);

// Thrown by a worksheet parse when its workbook is closed meanwhile.
struct ParseCancelled {};

// Parses one worksheet part of about `sizeHint` bytes. Throws XmlError or
// WorkbookError (bad references).
std::unique_ptr<Worksheet> parseWorksheet(XmlScanner& sc, std::size_t sizeHint, std::string_view part,
                                          std::shared_ptr<const BookData> book, const std::atomic<bool>* cancel);

// A worksheet built from cell records that are not XML (the binary parts):
// the same compact storage, merged areas and used range. Rows and columns count
// from 1 and lie inside the sheet's bounds; records may come in any order, and
// of two for one cell the later counts.
class SheetBuilder {
 public:
  // `partBytes`: the size of the part the records come from, to reserve room.
  SheetBuilder(std::shared_ptr<const BookData> book, std::size_t partBytes);
  ~SheetBuilder();
  SheetBuilder(const SheetBuilder&) = delete;
  SheetBuilder& operator=(const SheetBuilder&) = delete;

  // A cell with formatting alone (a style other than the default) or a formula without a value.
  void blank(std::int32_t row, std::int32_t column, std::uint32_t style);
  void number(std::int32_t row, std::int32_t column, std::uint32_t style, double value);
  void shared(std::int32_t row, std::int32_t column, std::uint32_t style, std::uint32_t index);
  void text(std::int32_t row, std::int32_t column, std::uint32_t style, std::string_view text);
  void boolean(std::int32_t row, std::int32_t column, std::uint32_t style, bool value);
  void error(std::int32_t row, std::int32_t column, std::uint32_t style, std::string_view code);
  // Corners in any order; clipped to the sheet.
  void merge(std::int64_t row1, std::int64_t column1, std::int64_t row2, std::int64_t column2);
  std::unique_ptr<Worksheet> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace oq::xlsx
