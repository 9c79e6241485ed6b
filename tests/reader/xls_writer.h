#pragma once
// .xls workbooks written by the tests and the reader benchmark: a BIFF8 record
// stream, and the compound file around it. Only what the reader needs to meet
// is written; every size and offset can be bent by a test to make damage.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oq::test::xls {

std::string u16le(std::uint32_t v);
std::string u32le(std::uint32_t v);
std::string f64le(double v);

// One record: type, length, data.
std::string record(std::uint16_t type, std::string_view data);

// Cell records (row and column from 0). Text is UTF-8.
std::string number(int row, int col, int xf, double v);
std::string rk(int row, int col, int xf, std::uint32_t rk);
std::string mulRk(int row, int firstCol, const std::vector<std::pair<int, std::uint32_t>>& xfAndRk);
std::string labelSst(int row, int col, int xf, std::uint32_t index);
std::string label(int row, int col, int xf, std::string_view utf8);
std::string boolErr(int row, int col, int xf, int value, bool isError);
std::string blank(int row, int col, int xf);
std::string mulBlank(int row, int firstCol, const std::vector<int>& xfs);
std::string formulaNumber(int row, int col, int xf, double v);
// A formula with a text result: the FORMULA record and the STRING record after it.
std::string formulaText(int row, int col, int xf, std::string_view utf8);
// kind 1 boolean, 2 error, 3 empty text; `value` the boolean or the error code.
std::string formulaSpecial(int row, int col, int xf, int kind, int value);
// Areas as {row1, row2, col1, col2}, from 0.
std::string mergedCells(const std::vector<std::vector<int>>& areas);

struct Sheet {
  Sheet(std::string n, std::string c, std::uint8_t v = 0, std::uint8_t t = 0, std::uint16_t b = 0x0010,
        std::string h = "")
      : name(std::move(n)), cells(std::move(c)), visibility(v), type(t), bofType(b), head(std::move(h)) {}
  std::string name;
  std::string cells;  // the records between BOF and EOF
  std::uint8_t visibility = 0;
  std::uint8_t type = 0;  // in the sheet list: 0 worksheet, 2 chart, ...
  std::uint16_t bofType = 0x0010;
  std::string head;  // records before DIMENSIONS (WSBOOL, ...)
};

struct Book {
  std::vector<std::string> strings;                                          // the shared-string table
  std::vector<std::pair<std::uint16_t, std::string>> formats;                // FORMAT records: id, code
  std::vector<std::uint16_t> xfFormats = std::vector<std::uint16_t>(16, 0);  // one XF a format id
  bool date1904 = false;
  bool encrypted = false;        // a FILEPASS record
  std::size_t maxRecord = 8224;  // the SST is split into CONTINUE records beyond this
  bool richRuns = false;         // every shared string carries rich-text runs and phonetic data
  std::vector<Sheet> sheets;
};

// The "Workbook" stream's bytes.
std::string workbookStream(const Book& book);

// A compound file (512-byte sectors) with these streams in its root storage;
// streams under 4096 bytes go into the mini stream.
std::string compoundFile(const std::vector<std::pair<std::string, std::string>>& streams);

// What a test needs to damage a compound file written above.
std::uint32_t fatEntry(const std::string& file, std::uint32_t sector);
void setFatEntry(std::string& file, std::uint32_t sector, std::uint32_t value);
// The directory entry (from 0) of a stream, its start sector and size fields.
std::size_t directoryEntryOffset(const std::string& file, std::uint32_t entry);

}  // namespace oq::test::xls
