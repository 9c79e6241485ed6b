/*
 * Builds binary workbook packages for tests byte by byte. Little-endian integer and double
 * encoders, count-prefixed UTF-16 text and type-and-size framed records are the pieces that
 * SheetBytes and binaryBookParts assemble into worksheet, workbook, shared-string and style parts.
 * binaryBookParts takes finished sheet parts from BookBytes and adds the XML content types and
 * relationships that tie workbook.bin to them. Each sheet's part() must therefore be called before
 * the book is assembled.
 */
#include "xlsb_writer.h"

#include <cstring>

namespace oq::test::xlsb {

namespace {

// Little-endian: byte i holds bits 8i to 8i+7 of v, and only the low n bytes are written.
std::string bytesOf(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Seven bits per byte, low bits first, with the high bit set while more bytes follow: 300 gives
// 0xAC then 0x02. Zero still gives one byte.
void varint(std::string& out, std::uint32_t v) {
  do {
    unsigned char b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out += static_cast<char>(b);
  } while (v);
}

}  // namespace

std::string u8(std::uint8_t v) { return bytesOf(v, 1); }
std::string u16(std::uint16_t v) { return bytesOf(v, 2); }
std::string u32(std::uint32_t v) { return bytesOf(v, 4); }
std::string f64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return bytesOf(bits, 8);
}

std::string wide(std::string_view s) {
  std::string units;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    // The lead byte alone sets how many continuation bytes follow, and each adds six bits: 0xC3
    // 0xA9 gives 0x03 << 6 | 0x29 = 0xE9. A sequence cut short by the end of the text keeps the
    // bits read so far.
    int more = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    cp = more == 0 ? b : more == 1 ? b & 0x1F : more == 2 ? b & 0x0F : b & 0x07;
    for (int k = 1; k <= more && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += 1 + more;
    // Code points past 0xFFFF take a surrogate pair that counts as two units: 0x1F600 minus
    // 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units += u16(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      units += u16(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
      count += 2;
    } else {
      units += u16(static_cast<std::uint16_t>(cp));
      ++count;
    }
  }
  return u32(count) + units;
}

// An empty body still gets a size byte of zero, so record(kBeginSheet) is the three bytes 0x81
// 0x01 0x00.
std::string record(std::uint32_t type, std::string_view body) {
  std::string out;
  varint(out, type);
  varint(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  return out;
}

std::string cell(std::uint32_t column, std::uint32_t style) { return u32(column) + u32(style); }

std::string SheetBytes::part(std::pair<std::uint32_t, std::uint32_t> dimension) const {
  std::string out = record(kBeginSheet);
  // The body holds first row, last row, first column and last column, all counted from 0. A
  // claimed {5, 3} becomes rows 0 to 4 and columns 0 to 2, and a zero count falls back to 0
  // instead of wrapping below it.
  out += record(kWsDim, u32(0) + u32(dimension.first ? dimension.first - 1 : 0) + u32(0) +
                            u32(dimension.second ? dimension.second - 1 : 0));
  out += record(kBeginSheetData) + rows + record(kEndSheetData);
  if (!merges.empty()) out += record(kBeginMergeCells, u32(0)) + merges + record(kEndMergeCells);
  return out + record(kEndSheet);
}

Parts binaryBookParts(const BookBytes& book) {
  const std::string typeBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  Parts p;
  std::string types =
      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";
  p["_rels/.rels"] =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      typeBase + "officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>";
  std::string wb = record(kBeginBook) + record(kWbProp, u32(book.date1904 ? 1 : 0) + u32(0) + wide(""));
  wb += record(143);  // BrtBeginBundleShs
  std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    // Sheet relationship ids start at rId10, clear of rId2 and rId3 used for shared strings and
    // styles, while part names count from 1.
    std::string id = "rId" + std::to_string(i + 10);
    std::string part = "worksheets/sheet" + std::to_string(i + 1) + ".bin";
    wb += record(kBundleSh, u32(0) + u32(static_cast<std::uint32_t>(i + 1)) + wide(id) + wide(book.sheets[i].first));
    rels += "<Relationship Id=\"" + id + "\" Type=\"" + typeBase + "worksheet\" Target=\"" + part + "\"/>";
    // Only sheet parts get an Override; workbook.bin and the other .bin parts fall under the
    // Default for the bin extension.
    types += "<Override PartName=\"/xl/" + part + "\" ContentType=\"application/vnd.ms-excel.worksheet\"/>";
    p["xl/" + part] = book.sheets[i].second;
  }
  wb += record(144) + record(kEndBook);  // BrtEndBundleShs
  if (!book.strings.empty()) {
    std::string sst = record(kBeginSst, u32(static_cast<std::uint32_t>(book.strings.size())) +
                                            u32(static_cast<std::uint32_t>(book.strings.size())));
    for (const std::string& s : book.strings) sst += record(kSstItem, u8(0) + wide(s));
    p["xl/sharedStrings.bin"] = sst + record(kEndSst);
    rels += "<Relationship Id=\"rId2\" Type=\"" + typeBase + "sharedStrings\" Target=\"sharedStrings.bin\"/>";
  }
  if (!book.formats.empty() || !book.cellFormats.empty()) {
    std::string st = record(278);  // BrtBeginStyleSheet
    for (const auto& [id, code] : book.formats) st += record(kFmt, u16(static_cast<std::uint16_t>(id)) + wide(code));
    // A cell-style format first, which must not count as a cell format.
    st += record(626, u32(1)) + record(kXf, u16(0xFFFF) + u16(14) + std::string(12, '\0')) + record(627);
    // The count includes the default format written next, so cellFormats[k] becomes style k + 1:
    // {164, 14} gives three formats, with styles 1 and 2 using 164 and 14.
    st += record(kBeginCellXfs, u32(static_cast<std::uint32_t>(book.cellFormats.size() + 1)));
    st += record(kXf, u16(0) + u16(0) + std::string(12, '\0'));
    for (int id : book.cellFormats)
      st += record(kXf, u16(0) + u16(static_cast<std::uint16_t>(id)) + std::string(12, '\0'));
    p["xl/styles.bin"] = st + record(kEndCellXfs) + record(279);
    rels += "<Relationship Id=\"rId3\" Type=\"" + typeBase + "styles\" Target=\"styles.bin\"/>";
  }
  p["xl/workbook.bin"] = wb;
  p["xl/_rels/workbook.bin.rels"] = rels + "</Relationships>";
  p["[Content_Types].xml"] = types + "</Types>";
  return p;
}

}  // namespace oq::test::xlsb
