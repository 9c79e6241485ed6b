#include "engine/xlsb/xlsb_parts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "engine/workbook.h"

namespace oq::xlsb {

namespace {

constexpr auto kMaxRows = static_cast<std::uint32_t>(cells::kMaxRows);
constexpr auto kMaxColumns = static_cast<std::uint32_t>(cells::kMaxColumns);

// Record types, as the binary format numbers them.
enum Record : std::uint32_t {
  kRowHdr = 0,            // BrtRowHdr: the row of the cells that follow
  kCellBlank = 1,         // BrtCellBlank
  kCellRk = 2,            // BrtCellRk: a number in 30 bits
  kCellError = 3,         // BrtCellError
  kCellBool = 4,          // BrtCellBool
  kCellReal = 5,          // BrtCellReal: a double
  kCellSt = 6,            // BrtCellSt: an inline string
  kCellIsst = 7,          // BrtCellIsst: a shared string
  kFmlaString = 8,        // BrtFmlaString: formula cells with their cached result
  kFmlaNum = 9,           // BrtFmlaNum
  kFmlaBool = 10,         // BrtFmlaBool
  kFmlaError = 11,        // BrtFmlaError
  kSstItem = 19,          // BrtSSTItem
  kFmt = 44,              // BrtFmt: a number format code
  kXf = 47,               // BrtXF: a cell or cell-style format
  kColInfo = 60,          // BrtColInfo: width, format and visibility of a run of columns
  kCellRString = 62,      // BrtCellRString: an inline rich string
  kWbProp = 153,          // BrtWbProp: workbook flags, the 1904 date system among them
  kBeginSheet = 129,      // BrtBeginSheet: a worksheet part's first record
  kEndSheet = 130,        // BrtEndSheet: its last
  kBeginBook = 131,       // BrtBeginBook: the workbook part's first record
  kEndBook = 132,         // BrtEndBook: its last
  kBeginSheetData = 145,  // BrtBeginSheetData: the cells follow
  kEndSheetData = 146,    // BrtEndSheetData
  kWsDim = 148,           // BrtWsDim: the used range as the writer saw it
  kBundleSh = 156,        // BrtBundleSh: one sheet of the workbook
  kBeginSst = 159,        // BrtBeginSst: the string counts
  kEndSst = 160,          // BrtEndSst
  kBeginStyles = 278,     // BrtBeginStyleSheet
  kEndStyles = 279,       // BrtEndStyleSheet
  kMergeCell = 176,       // BrtMergeCell
  kBeginCellXfs = 617,    // BrtBeginCellXFs
  kEndCellXfs = 618,      // BrtEndCellXFs
};

// A part cut at a record boundary reads as a sound one: where it began with its
// first record, only its last record tells that nothing after the cut is lost
// (sheets, strings, formats, rows or merged areas).
class PartEnd {
 public:
  PartEnd(std::uint32_t begin, std::uint32_t end, const char* what) : begin_(begin), end_(end), what_(what) {}
  void see(std::uint32_t type) {
    if (type == begin_) begun_ = true;
    if (type == end_) ended_ = true;
  }
  void check(const RecordReader& records) const {
    if (begun_ && !ended_) records.fail(std::string("the part ends before the end of ") + what_);
  }

 private:
  std::uint32_t begin_, end_;
  const char* what_;
  bool begun_ = false, ended_ = false;
};

// The bytes between the tab id and the relationship id of a sheet-list entry.
// The entry's two strings end it, so its length tells where they begin: some
// writers put more fields before them than the usual 8 bytes of state and tab
// id. Where no placement has the strings fill the entry exactly, the usual one
// is read.
std::size_t sheetEntryPadding(std::string_view body) {
  // Whether a string (nullable or not) behind its count starts at `at`; moves past it.
  auto string = [&](std::size_t& at, bool nullable) {
    if (body.size() - at < 4) return false;
    const std::uint32_t count = le32(body.data() + at);
    at += 4;
    if (nullable && count == 0xFFFFFFFF) return true;
    if (count > (body.size() - at) / 2) return false;
    at += std::size_t{count} * 2;
    return true;
  };
  for (std::size_t padding = 0; 8 + padding + 8 <= body.size(); padding += 4) {
    std::size_t at = 8 + padding;
    if (string(at, true) && string(at, false) && at == body.size()) return padding;
  }
  return 0;
}

}  // namespace

WorkbookListing parseWorkbook(RecordReader& records) {
  WorkbookListing book;
  PartEnd end(kBeginBook, kEndBook, "the workbook");
  while (records.next()) {
    end.see(records.type());
    if (records.type() == kWbProp) {
      Fields f(records);
      if (f.left() >= 4 && (f.u32() & 1)) book.dates = numfmt::DateSystem::k1904;
    } else if (records.type() == kBundleSh) {
      // A damaged entry costs its sheet only.
      SheetListing sheet;
      try {
        Fields f(records);
        sheet.hidden = (f.u32() & 3) != 0;  // hidden or very hidden
        f.skip(4 + sheetEntryPadding(records.body()));
        f.nullableWideString(sheet.relationshipId);
        f.wideString(sheet.name);
      } catch (const WorkbookError& e) {
        sheet.damage = e.what();
      }
      book.sheets.push_back(std::move(sheet));
    }
  }
  end.check(records);
  return book;
}

cells::SharedStrings parseSharedStrings(RecordReader& records, std::size_t sizeHint) {
  cells::SharedStrings sst;
  PartEnd end(kBeginSst, kEndSst, "the shared strings");
  while (records.next()) {
    end.see(records.type());
    if (records.type() == kSstItem) {
      Fields f(records);
      f.skip(1);  // rich and phonetic flags: their runs follow the text and are left out
      f.wideString(sst.chars);
      if (sst.chars.size() > UINT32_MAX) records.fail("the shared strings are too large");
      sst.ends.push_back(static_cast<std::uint32_t>(sst.chars.size()));
    } else if (records.type() == kBeginSst) {
      Fields f(records);
      if (f.left() >= 8) {
        f.skip(4);
        // A hint only: never trusted beyond what the part can hold (an item takes 7 bytes at least).
        sst.ends.reserve(std::min<std::size_t>(f.u32(), sizeHint / 7));
      }
    }
  }
  end.check(records);
  return sst;
}

cells::Styles parseStyles(RecordReader& records) {
  std::unordered_map<int, std::string> custom;
  std::vector<int> ids;
  bool inCellXfs = false;
  PartEnd end(kBeginStyles, kEndStyles, "the styles");
  while (records.next()) {
    end.see(records.type());
    switch (records.type()) {
      case kFmt: {
        Fields f(records);
        int id = f.u16();
        std::string code;
        f.wideString(code);
        custom[id] = std::move(code);
        break;
      }
      case kBeginCellXfs: inCellXfs = true; break;
      case kEndCellXfs: inCellXfs = false; break;
      case kXf:
        // Cell-style formats come in a list of their own; only cell formats count.
        if (inCellXfs) {
          Fields f(records);
          f.skip(2);  // parent
          ids.push_back(f.u16());
        }
        break;
      default: break;
    }
  }
  end.check(records);
  return cells::buildStyles(custom, ids);
}

namespace {

class SheetParser {
 public:
  SheetParser(RecordReader& records, std::size_t sizeHint, std::shared_ptr<const cells::BookData> book,
              const std::atomic<bool>* cancel, BlockSink* blocks)
      : records_(records), sheet_(std::move(book), blocks, cancel), stop_(cancel) {
    // A cell record takes 10 bytes at least; pages never written to cost nothing.
    sheet_.reserve(sizeHint / 10 + 16, sizeHint / 64 + 64);
  }

  std::unique_ptr<Worksheet> run() {
    // The low record types are cells only inside the sheet data: after it
    // the same numbers stand for other records (type 1 among them), which
    // would otherwise overwrite the cells of the last row.
    bool inData = false, begun = false, ended = false, any = false;
    for (;;) {
      if (inData) quickRecords();
      if (!records_.next()) break;
      any = true;
      stop_.at(records_.offset());
      const std::uint32_t type = records_.type();
      if (inData && (type <= kFmlaError || type == kCellRString))
        cell(type);
      else if (type == kBeginSheetData)
        inData = true;
      else if (type == kEndSheetData)
        inData = false;
      else if (type == kMergeCell)
        merge();
      else if (type == kWsDim)
        dimension();
      else if (type == kColInfo)
        columnInfo();
      else if (type == kBeginSheet)
        begun = true;
      else if (type == kEndSheet)
        ended = true;
    }
    // A part cut at a record boundary reads as a sound one: only its end
    // records tell that rows (or merged areas, which follow the cells) are gone.
    if (!any) records_.fail("the part is empty");
    if (inData) records_.fail("the part ends inside the sheet data");
    if (begun && !ended) records_.fail("the part ends before the end of the sheet");
    return sheet_.finish(std::move(merges_));
  }

 private:
  [[noreturn]] void beyond(const std::string& what, bool rows) {
    throw WorkbookError(
        what + " in " + std::string(records_.part()) +
        (rows ? " is beyond the 1,048,576 rows of a worksheet" : " is beyond the 16,384 columns of a worksheet"));
  }

  // Row headers and the commonest cell records, whole in the buffer, taken in
  // one loop over the bytes, a row's cells handed over together; the first
  // record of any other kind, or one too short or out of bounds, is left to
  // next() and cell(), which read it as they always have. A stretch at a
  // time, so that a stop is seen.
  void quickRecords() {
    constexpr std::ptrdiff_t kStretch = 1 << 16;
    constexpr std::size_t kRun = 64;
    cells::Cell run[kRun];
    std::size_t n = 0;
    const char* p = records_.position();
    const char* const end = records_.limit();
    const char* const stretch = end - p > kStretch ? p + kStretch : end;
    while (p < stretch && end - p >= 2) {
      const auto type = static_cast<unsigned char>(p[0]);
      const auto size = static_cast<unsigned char>(p[1]);
      if (type > kFmlaError || size >= 0x80 || size > end - p - 2) break;
      const char* const body = p + 2;
      if (type == kRowHdr) {
        if (size < 4 || le32(body) >= kMaxRows) break;
        sheet_.addRun(row_, run, n);
        n = 0;
        row_ = static_cast<std::int32_t>(le32(body)) + 1;
        if (size >= 12 && (body[11] & kRowHidden)) sheet_.hideRows(row_, row_);
      } else if (quickCell(type, body, size, run[n])) {
        if (++n == kRun) {
          sheet_.addRun(row_, run, n);
          n = 0;
        }
      } else {
        break;
      }
      p = body + size;
    }
    sheet_.addRun(row_, run, n);
    records_.skipTo(p);
    stop_.at(records_.offset());
  }

  // A cell record of the commonest kinds into `c`, its fixed fields read
  // without a check each: false for any other. Inline: once a cell.
  [[gnu::always_inline]] static bool quickCell(std::uint32_t type, const char* p, std::size_t size, cells::Cell& c) {
    if (size < kQuickBody[type]) return false;
    const std::uint32_t col = le32(p);
    if (col >= kMaxColumns) return false;
    c = cells::Cell{};
    c.column = static_cast<std::uint16_t>(col + 1);
    c.style = le32(p + 4) & 0xFFFFFF;
    switch (type) {
      case kCellRk:
        c.kind = cells::Kind::kNumber;
        c.number = cells::rkNumber(le32(p + 8));
        return std::isfinite(c.number);
      case kCellReal:
      case kFmlaNum:
        c.kind = cells::Kind::kNumber;
        c.number = leDouble(p + 8);
        return std::isfinite(c.number);
      case kCellIsst:
        c.kind = cells::Kind::kShared;
        c.ref = le32(p + 8);
        return true;
      case kCellBool:
      case kFmlaBool:
        c.kind = cells::Kind::kBool;
        c.ref = p[8] != 0;
        return true;
      default: return false;
    }
  }

  void cell(std::uint32_t type) {
    Fields f(records_);
    if (type == kRowHdr) {
      std::uint32_t r = f.u32();
      if (r >= kMaxRows) beyond("row " + std::to_string(std::uint64_t{r} + 1), true);
      row_ = static_cast<std::int32_t>(r) + 1;
      if (f.left() >= 8) {
        f.skip(6);  // style, height
        if (f.u16() & (kRowHidden << 8)) sheet_.hideRows(row_, row_);
      }
      return;
    }
    const std::uint32_t col = f.u32();
    const std::uint32_t style = f.u32() & 0xFFFFFF;
    if (col >= kMaxColumns)
      beyond("column " + std::to_string(std::uint64_t{col} + 1) + " of row " + std::to_string(row_), false);
    cells::Cell c{};
    c.column = static_cast<std::uint16_t>(col + 1);
    c.style = style;
    c.kind = cells::Kind::kEmpty;
    switch (type) {
      case kCellBlank:
        // As in the XML parts: a record with the default style holds nothing.
        if (style == 0) return;
        break;
      case kCellRk: number(c, cells::rkNumber(f.u32())); break;
      case kCellReal:
      case kFmlaNum: number(c, f.f64()); break;
      case kCellError:
      case kFmlaError: error(c, cells::errorText(f.u8())); break;
      case kCellBool:
      case kFmlaBool:
        c.kind = cells::Kind::kBool;
        c.ref = f.u8() != 0;
        break;
      case kCellIsst:
        c.kind = cells::Kind::kShared;
        c.ref = f.u32();
        break;
      case kCellRString:
        f.skip(1);  // rich and phonetic flags
        [[fallthrough]];
      default:  // kCellSt, kFmlaString
        text_.clear();
        f.wideString(text_);
        c.kind = cells::Kind::kText;
        c.ref = sheet_.text(row_, text_);
        break;
    }
    sheet_.add(row_, c);
  }

  void number(cells::Cell& c, double v) {
    // Infinities and NaNs have no place in a cell; a damaged value shows as the error it would give.
    if (!std::isfinite(v)) return error(c, "#NUM!");
    c.kind = cells::Kind::kNumber;
    c.number = v;
  }

  void error(cells::Cell& c, std::string_view code) {
    c.kind = cells::Kind::kError;
    c.ref = sheet_.text(row_, code);
  }

  // The last column the writer saw used: the writer's guess before the first block.
  void dimension() {
    Fields f(records_);
    if (f.left() < 16) return;  // a hint only: a short one says nothing
    f.skip(12);
    const std::uint32_t last = f.u32();
    if (last < kMaxColumns) sheet_.declare(static_cast<std::int32_t>(last) + 1);
  }

  // First and last column (from 0), width, style, then flags: bit 0 hidden.
  void columnInfo() {
    Fields f(records_);
    const std::uint32_t first = f.u32(), last = f.u32();
    f.skip(8);
    if ((f.u16() & 1) == 0 || first > last || first >= kMaxColumns) return;
    sheet_.hideColumns(static_cast<std::int32_t>(first) + 1,
                       static_cast<std::int32_t>(std::min(last, kMaxColumns - 1)) + 1);
  }

  // Corners in any order; clipped to the sheet.
  void merge() {
    Fields f(records_);
    std::int64_t r1 = std::int64_t{f.u32()} + 1, r2 = std::int64_t{f.u32()} + 1;
    std::int64_t c1 = std::int64_t{f.u32()} + 1, c2 = std::int64_t{f.u32()} + 1;
    if (r1 > r2) std::swap(r1, r2);
    if (c1 > c2) std::swap(c1, c2);
    if (r1 > cells::kMaxRows || c1 > cells::kMaxColumns) return;
    merges_.push_back({static_cast<std::int32_t>(r1), static_cast<std::int32_t>(c1),
                       static_cast<std::int32_t>(std::min<std::int64_t>(r2, cells::kMaxRows)),
                       static_cast<std::int32_t>(std::min<std::int64_t>(c2, cells::kMaxColumns))});
  }

  // The row header's flag of a hidden row (a height of zero), in its 12th byte.
  static constexpr unsigned char kRowHidden = 0x10;

  // The bytes quickCell() needs of each cell record it takes; 0xFF: not taken.
  static constexpr std::uint8_t kQuickBody[kFmlaError + 1] = {
      0xFF,  // kRowHdr
      0xFF,  // kCellBlank
      12,    // kCellRk
      0xFF,  // kCellError
      9,     // kCellBool
      16,    // kCellReal
      0xFF,  // kCellSt
      12,    // kCellIsst
      0xFF,  // kFmlaString
      16,    // kFmlaNum
      9,     // kFmlaBool
      0xFF,  // kFmlaError
  };

  RecordReader& records_;
  SheetBuilder sheet_;
  ByteCancelCheck stop_;
  std::vector<cells::Range> merges_;
  std::string text_;
  std::int32_t row_ = 1;  // cells before any row header go to row 1, as in the XML parts
};

}  // namespace

std::unique_ptr<Worksheet> parseWorksheet(RecordReader& records, std::size_t sizeHint,
                                          std::shared_ptr<const cells::BookData> book, const std::atomic<bool>* cancel,
                                          BlockSink* blocks) {
  return SheetParser(records, sizeHint, std::move(book), cancel, blocks).run();
}

}  // namespace oq::xlsb
