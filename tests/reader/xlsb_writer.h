#pragma once
// Binary workbooks written by the tests and the reader benchmark: record bytes
// put together by hand, in the package the .xlsx fixtures use.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixture.h"

namespace oq::test::xlsb {

// Record types used here.
enum : std::uint32_t {
  kRowHdr = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellSt = 6,
  kCellIsst = 7,
  kFmlaString = 8,
  kFmlaNum = 9,
  kFmlaBool = 10,
  kFmlaError = 11,
  kSstItem = 19,
  kFmt = 44,
  kXf = 47,
  kCellRString = 62,
  kBeginSheet = 129,
  kEndSheet = 130,
  kBeginBook = 131,
  kEndBook = 132,
  kBeginSheetData = 145,
  kEndSheetData = 146,
  kWsDim = 148,
  kWbProp = 153,
  kBundleSh = 156,
  kBeginSst = 159,
  kEndSst = 160,
  kMergeCell = 176,
  kBeginMergeCells = 177,
  kEndMergeCells = 178,
  kBeginCellXfs = 617,
  kEndCellXfs = 618,
};

std::string u8(std::uint8_t v);
std::string u16(std::uint16_t v);
std::string u32(std::uint32_t v);
std::string f64(double v);
// A UTF-8 text as UTF-16 code units behind their count.
std::string wide(std::string_view utf8);
// A record: its type and size as variable-length integers, then the body.
std::string record(std::uint32_t type, std::string_view body = {});
// The start of every cell record: column (from 0) and style.
std::string cell(std::uint32_t column, std::uint32_t style = 0);

// Appends records to a worksheet part; rows and columns count from 0 as the
// format does.
struct SheetBytes {
  std::string rows;  // row headers and cells
  std::string merges;
  void row(std::uint32_t r) { rows += record(kRowHdr, u32(r) + u32(0) + u16(300) + u16(0) + u8(0) + u32(0)); }
  void number(std::uint32_t c, double v, std::uint32_t style = 0) {
    rows += record(kCellReal, cell(c, style) + f64(v));
  }
  void rk(std::uint32_t c, std::uint32_t rk, std::uint32_t style = 0) {
    rows += record(kCellRk, cell(c, style) + u32(rk));
  }
  void shared(std::uint32_t c, std::uint32_t index, std::uint32_t style = 0) {
    rows += record(kCellIsst, cell(c, style) + u32(index));
  }
  void text(std::uint32_t c, std::string_view s, std::uint32_t style = 0) {
    rows += record(kCellSt, cell(c, style) + wide(s));
  }
  void boolean(std::uint32_t c, bool v) { rows += record(kCellBool, cell(c) + u8(v)); }
  void error(std::uint32_t c, std::uint8_t code) { rows += record(kCellError, cell(c) + u8(code)); }
  void blank(std::uint32_t c, std::uint32_t style) { rows += record(kCellBlank, cell(c, style)); }
  // Formula cells with their cached results; the formula itself is left empty.
  void formulaNumber(std::uint32_t c, double v, std::uint32_t style = 0) {
    rows += record(kFmlaNum, cell(c, style) + f64(v) + u16(0) + u32(0) + u32(0));
  }
  void formulaText(std::uint32_t c, std::string_view s) {
    rows += record(kFmlaString, cell(c) + wide(s) + u16(0) + u32(0) + u32(0));
  }
  void merge(std::uint32_t r1, std::uint32_t r2, std::uint32_t c1, std::uint32_t c2) {
    merges += record(kMergeCell, u32(r1) + u32(r2) + u32(c1) + u32(c2));
  }
  // The whole part, with a dimension record that claims `dimension` (rows, columns).
  std::string part(std::pair<std::uint32_t, std::uint32_t> dimension = {0, 0}) const;
};

struct BookBytes {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, part bytes
  std::vector<std::string> strings;                         // the shared strings
  std::vector<std::pair<int, std::string>> formats;         // custom number formats: id, code
  std::vector<int> cellFormats;                             // number format of cell styles 1, 2, ...
  bool date1904 = false;
};

// Every part of the package: content types, relationships, workbook.bin,
// sharedStrings.bin and styles.bin when there is anything to put there, the sheets.
Parts binaryBookParts(const BookBytes& book);

}  // namespace oq::test::xlsb
