// The workbook globals (sheets, code page, date system, number formats, cell
// styles, shared strings) are read on opening; each worksheet's records when it
// is asked for, read from the file as its records are walked.

#include "engine/xls/xls_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <unordered_map>
#include <vector>

#include "engine/cells.h"
#include "engine/cfb/compound_file.h"
#include "engine/reader_errors.h"
#include "engine/sheet_blocks.h"
#include "engine/xls/biff_text.h"

namespace oq::xls {

namespace {

using cells::Cell;
using cells::Kind;

enum Rec : std::uint16_t {
  kBof2 = 0x0009,
  kBof3 = 0x0209,
  kBof4 = 0x0409,
  kBof = 0x0809,
  kEof = 0x000A,
  kFormula = 0x0006,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kColInfo = 0x007D,
  kWsBool = 0x0081,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kMulBlank = 0x00BE,
  kRString = 0x00D6,
  kXf = 0x00E0,
  kMergedCells = 0x00E5,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kDimensions = 0x0200,
  kBlank = 0x0201,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRow = 0x0208,
  kRk = 0x027E,
  kFormat = 0x041E,
};

// What a walk through the records reads of the stream at a time.
constexpr std::size_t kRecordWindow = std::size_t{1} << 16;
std::size_t recordWindow = kRecordWindow;

// BOF substream types.
constexpr std::uint16_t kGlobals = 0x0005, kWorksheet = 0x0010;

struct Record {
  std::uint16_t type = 0;
  std::string_view data;
};

// Walks the records of a stream from an offset; every length is checked
// against what the stream holds. A record cut off by the stream's end ends it.
// The stream is read through a window of its own, so that a sheet's records
// are read from the file as they are walked, never held whole; a record's data
// stays valid until the next record is read.
class Records final : public Continued::More {
 public:
  Records(const cfb::Stream& stream, std::uint64_t at) : s_(stream), bufAt_(at) {}
  bool next(Record& r) {
    if (len_ - pos_ < 4 && !fill(4)) return false;
    const std::uint16_t len = le16(buf_.data() + pos_ + 2);
    if (len_ - pos_ < 4u + len && !fill(4u + len)) return false;
    const char* p = buf_.data() + pos_;
    r.type = le16(p);
    r.data = std::string_view(p + 4, len);
    pos_ += 4u + len;
    return true;
  }
  std::uint64_t offset() const { return bufAt_ + pos_; }
  bool peek(std::uint16_t& type) {
    if (len_ - pos_ < 4 && !fill(4)) return false;
    type = le16(buf_.data() + pos_);
    return true;
  }
  bool nextPiece(std::string_view& piece) override {
    std::uint16_t t;
    Record r;
    if (!peek(t) || t != kContinue || !next(r)) return false;
    piece = r.data;
    return true;
  }
  // Past the CONTINUE records that a reading of the record before them left.
  void skipContinues() {
    std::string_view piece;
    while (nextPiece(piece)) {
    }
  }
  // The data bytes of the CONTINUE records from here on, read ahead; the walk
  // then stays where it was, though the data of the record read last may not.
  std::uint64_t continuedBytes() {
    const std::uint64_t at = offset();
    std::uint64_t bytes = 0;
    std::string_view piece;
    while (nextPiece(piece)) bytes += piece.size();
    seek(at);
    return bytes;
  }
  void seek(std::uint64_t at) {
    if (at >= bufAt_ && at - bufAt_ <= len_) {
      pos_ = static_cast<std::size_t>(at - bufAt_);
    } else {
      bufAt_ = at;
      pos_ = len_ = 0;
    }
  }

 private:
  // Whether the stream holds n bytes from the walk's place on, which the window
  // then begins with.
  [[gnu::noinline]] bool fill(std::size_t n) {
    const std::uint64_t at = offset(), size = s_.size();
    if (at > size || size - at < n) return false;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(recordWindow, n), size - at));
    if (buf_.size() < want) buf_.resize(want);
    // What the window still holds of them moves to its start.
    const std::size_t kept = len_ - pos_;
    std::memmove(buf_.data(), buf_.data() + pos_, kept);
    s_.read(at + kept, buf_.data() + kept, want - kept);
    bufAt_ = at;
    pos_ = 0;
    len_ = want;
    return true;
  }

  const cfb::Stream& s_;
  std::vector<char> buf_;
  std::uint64_t bufAt_;            // where in the stream the window begins
  std::size_t pos_ = 0, len_ = 0;  // the walk's place in the window, and its bytes
};

bool isBof(std::uint16_t t) { return t == kBof || t == kBof2 || t == kBof3 || t == kBof4; }

std::string versionName(std::uint16_t bofType) {
  switch (bofType) {
    case kBof2: return "BIFF2";
    case kBof3: return "BIFF3";
    default: return "BIFF4";
  }
}

// The bytes a BIFF8 string behind a 16-bit length takes: the length, the
// flags, the counts that the flags say come before the characters, and the
// characters at the width the flags say.
std::size_t biff8StringBytes(std::string_view d) {
  if (d.size() < 3) return 3;
  const std::size_t n = le16(d.data());
  const auto flags = static_cast<std::uint8_t>(d[2]);
  return 3 + (flags & 8 ? 2 : 0) + (flags & 4 ? 4 : 0) + n * (flags & 1 ? 2 : 1);
}

struct SheetEntry {
  std::string name;
  std::uint64_t offset;
  std::uint64_t size;  // bytes up to the next sheet's records (or the stream's end): a size hint
  bool hidden = false;
};

class SheetReader;

class XlsWorkbook final : public Workbook {
 public:
  XlsWorkbook(std::unique_ptr<const cfb::Stream> stream, std::string path, int biffHint)
      : path_(std::move(path)), stream_(std::move(stream)) {
    guarded([&] { open(biffHint); });
  }

  std::size_t sheetCount() const override { return sheets_.size(); }
  const std::string& sheetName(std::size_t index) const override { return sheets_.at(index).name; }
  bool sheetHidden(std::size_t index) const override { return sheets_.at(index).hidden; }
  std::unique_ptr<Worksheet> loadSheet(std::size_t index) override {
    if (index >= sheets_.size())
      fail("there is no sheet " + std::to_string(index + 1) + " (the workbook has " + std::to_string(sheets_.size()) +
           ")");
    return guarded([&] { return parseSheet(sheets_[index], nullptr, nullptr); });
  }
  std::unique_ptr<SheetInBlocks> loadSheetInBlocks(std::size_t index) override {
    if (index >= sheets_.size()) return nullptr;
    return readInBlocks(index, [this, index](const std::atomic<bool>* cancel, BlockSink* blocks) {
      return guarded([&] { return parseSheet(sheets_[index], cancel, blocks); });
    });
  }

 private:
  [[noreturn]] void fail(const std::string& reason) const { throw WorkbookError(path_ + ": " + reason); }
  [[noreturn]] void damaged(const std::string& why) const { fail("the workbook is damaged: " + why); }

  template <class F>
  auto guarded(F&& f) const -> decltype(f()) {
    return guardRead<cfb::CfbError>(path_, "not enough memory to read the workbook", f);
  }

  void open(int biffHint);
  void readFormat(std::string_view d, std::unordered_map<int, std::string>& custom);
  void readSharedStrings(Records& rs, std::uint64_t at);
  bool isDialog(std::uint64_t offset) const;
  std::unique_ptr<Worksheet> parseSheet(const SheetEntry& entry, const std::atomic<bool>* cancel,
                                        BlockSink* blocks) const;
  friend class SheetReader;
  // A whole BIFF string at d[at], behind a length of `lengthBytes` (1 or 2):
  // BIFF8 adds the width flag and reads UTF-16 or Latin-1, BIFF5 reads the
  // code page.
  bool biffString(std::string_view d, std::size_t at, int lengthBytes, std::string& out) const {
    if (d.size() < at + lengthBytes) return false;
    std::size_t n = lengthBytes == 1 ? static_cast<unsigned char>(d[at]) : le16(d.data() + at);
    at += lengthBytes;
    if (biff_ < 8) {
      n = std::min(n, d.size() - at);  // BIFF5 writers sometimes count a byte too many
      codepage_.append(d.substr(at, n), out);
      return true;
    }
    if (d.size() < at + 1) return false;
    const auto flags = static_cast<std::uint8_t>(d[at++]);
    const bool wide = flags & 1;
    std::size_t skip = 0;
    if (flags & 8) skip += 2;  // a rich-text run count sits before the characters
    if (flags & 4) skip += 4;  // and the size of phonetic data
    if (d.size() < at + skip) return false;
    at += skip;
    std::size_t avail = (d.size() - at) / (wide ? 2 : 1);
    n = std::min(n, avail);
    if (wide)
      appendUtf16(d.data() + at, n, out);
    else
      appendLatin1(d.data() + at, n, out);
    return true;
  }

  std::string path_;
  std::unique_ptr<const cfb::Stream> stream_;
  int biff_ = 8;
  CodePage codepage_;
  std::vector<SheetEntry> sheets_;
  std::shared_ptr<cells::BookData> book_;
};

void XlsWorkbook::open(int biffHint) {
  Records rs(*stream_, 0);
  Record r;
  if (!rs.next(r) || !isBof(r.type)) {
    if (stream_->size() == 0) damaged("its workbook stream is empty");
    damaged("its workbook stream does not begin with a BOF record");
  }
  if (r.type != kBof)
    fail("cannot open: it is a " + versionName(r.type) +
         " workbook (an .xls of a version before 1995, a format this program does not read)");
  const std::uint16_t version = r.data.size() >= 2 ? le16(r.data.data()) : 0;
  const std::uint16_t kind = r.data.size() >= 4 ? le16(r.data.data() + 2) : kGlobals;
  if (version == 0x0600)
    biff_ = 8;
  else if (version == 0x0500)
    biff_ = 5;
  else if (version == 0x0200 || version == 0x0300 || version == 0x0400)
    fail("cannot open: it is a BIFF" + std::to_string(version >> 8) +
         " workbook (an .xls of a version before 1995, a format this program does not read)");
  else
    biff_ = biffHint ? biffHint : (r.data.size() >= 16 ? 8 : 5);

  book_ = std::make_shared<cells::BookData>();
  if (kind == kWorksheet) {
    // A lone worksheet without workbook records, as a few programs write them.
    book_->styles = cells::defaultStyles();
    sheets_.push_back({"Sheet1", 0, stream_->size()});
    return;
  }

  std::unordered_map<int, std::string> custom;
  std::vector<int> xfFormats;
  struct Listed {
    std::string name;
    std::uint32_t offset;
    std::uint8_t type;
    bool hidden;
  };
  std::vector<Listed> listed;
  bool ended = false;
  while (rs.next(r)) {
    if (r.type == kEof) {
      ended = true;
      break;
    }
    const std::string_view d = r.data;
    switch (r.type) {
      case kFilePass: throw WorkbookError(passwordProtectedMessage(path_));
      case kCodePage:
        if (d.size() >= 2 && biff_ < 8) codepage_.set(le16(d.data()));
        break;
      case kDateMode:
        if (d.size() >= 2 && le16(d.data()) == 1) book_->dates = numfmt::DateSystem::k1904;
        break;
      case kFormat: readFormat(d, custom); break;
      case kXf:
        if (d.size() >= 4) xfFormats.push_back(le16(d.data() + 2));
        break;
      case kBoundSheet: {
        if (d.size() < 6) break;
        Listed l{{}, le32(d.data()), static_cast<std::uint8_t>(d[5]), (d[4] & 3) != 0};
        biffString(d, 6, 1, l.name);
        listed.push_back(std::move(l));
        break;
      }
      case kSst: readSharedStrings(rs, rs.offset() - 4 - d.size()); break;
      default: break;
    }
  }

  // Strings, formats and the sheet list all come before the EOF: without it,
  // any of them may be lost.
  if (!ended) damaged("the stream ends inside the workbook's records (before their EOF record)");

  // Each style's number format: the file's own code for an id, else the built-in one.
  book_->styles = cells::buildStyles(custom, xfFormats);

  // Worksheets only: the sheet list's type and the substream's own BOF agree on it.
  std::vector<std::uint64_t> starts;
  for (const Listed& l : listed) starts.push_back(l.offset);
  starts.push_back(stream_->size());
  std::sort(starts.begin(), starts.end());
  for (const Listed& l : listed) {
    if (l.type != 0) continue;  // macro sheet, chart, code module
    Records at(*stream_, l.offset);
    Record bof;
    if (!at.next(bof) || bof.type != kBof)
      damaged("the records of sheet \"" + l.name + "\" are not where the sheet list says");
    if (bof.data.size() >= 4 && le16(bof.data.data() + 2) != kWorksheet) continue;
    if (isDialog(l.offset)) continue;
    std::uint64_t end = *std::upper_bound(starts.begin(), starts.end(), std::uint64_t{l.offset});
    sheets_.push_back({l.name, l.offset, end - l.offset, l.hidden});
  }
  if (listed.empty()) damaged("it lists no sheets");
}

void XlsWorkbook::readFormat(std::string_view d, std::unordered_map<int, std::string>& custom) {
  if (d.size() < 3) return;
  std::string code;
  if (!biffString(d, 2, biff_ >= 8 ? 2 : 1, code)) return;
  custom[le16(d.data())] = std::move(code);
}

// The table at `at`, the walk being just past its record.
void XlsWorkbook::readSharedStrings(Records& rs, std::uint64_t at) {
  // The table can be large: its characters are held once, in a buffer
  // reserved from the bytes it takes in the stream, not grown by doubling
  // (which would hold the old and the new buffer at once).
  const std::uint64_t continued = rs.continuedBytes();
  Record r;
  rs.seek(at);
  rs.next(r);
  const std::uint64_t bytes = r.data.size() + continued;
  Continued c(r.data, rs);
  cells::SharedStrings& sst = book_->strings;
  std::uint32_t total = 0, unique = 0;
  if (!c.u32(total) || !c.u32(unique)) return rs.skipContinues();
  // The count is a hint only: some writers get it wrong. Each string takes
  // three bytes at least, and mostly a character a byte.
  sst.ends.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(unique, bytes / 3 + 1)));
  sst.chars.reserve(static_cast<std::size_t>(bytes));
  std::uint16_t cch;
  std::uint8_t flags;
  while (c.u16(cch) && c.u8(flags)) {
    std::uint16_t runs = 0;
    std::uint32_t phonetic = 0;
    if ((flags & 8) && !c.u16(runs)) break;
    if ((flags & 4) && !c.u32(phonetic)) break;
    bool whole = c.chars(cch, flags & 1, sst.chars);
    if (sst.chars.size() > UINT32_MAX) damaged("its shared strings are too large");
    sst.ends.push_back(static_cast<std::uint32_t>(sst.chars.size()));
    // Rich-text runs and phonetic blocks are not shown.
    if (!whole || !c.skip(4u * runs) || !c.skip(phonetic)) break;
  }
  rs.skipContinues();
}

// A dialog sheet is stored as a worksheet with a flag in its WSBOOL record,
// which comes before any cell.
bool XlsWorkbook::isDialog(std::uint64_t offset) const {
  Records rs(*stream_, offset);
  Record r;
  rs.next(r);
  for (int i = 0; i < 256 && rs.next(r); ++i) {
    if (r.type == kWsBool) return !r.data.empty() && (static_cast<unsigned char>(r.data[0]) & 0x10);
    if (r.type == kEof || isBof(r.type) || r.type == kDimensions) return false;
  }
  return false;
}

// The records of one worksheet, each type read by a function of its own that
// the table below picks by the record's type.
class SheetReader {
 public:
  SheetReader(const XlsWorkbook& book, const SheetEntry& entry, const std::atomic<bool>* cancel, BlockSink* blocks)
      : book_(book),
        entry_(entry),
        sheet_(book.book_, blocks, cancel),
        rs_(*book.stream_, entry.offset),
        stop_(cancel) {
    sheet_.reserve(entry.size / 12 + 16, entry.size / 64 + 64);
  }

  std::unique_ptr<Worksheet> run() {
    Record r;
    int depth = 0;
    bool ended = false;
    while (rs_.next(r)) {
      stop_.at(rs_.offset());
      if (isBof(r.type)) {
        ++depth;  // charts embedded in the sheet are substreams of their own
        continue;
      }
      if (r.type == kEof) {
        if (--depth > 0) continue;
        ended = true;
        break;
      }
      if (depth != 1) continue;
      const Reading& reading = kReadings[r.type & 0xFF];
      if (reading.type == r.type) (this->*reading.read)(r);
    }
    // Rows after the cut would be missing without a word.
    if (!ended) book_.damaged("the stream ends inside sheet \"" + entry_.name + "\" (before its EOF record)");
    placePendingFormula();
    return sheet_.finish(std::move(merges_));
  }

 private:
  using Read = void (SheetReader::*)(const Record& r);
  struct Reading {
    std::uint16_t type = 0;
    Read read = &SheetReader::ignore;
  };

  // Indexed by a record type's low byte, which no two of the types read here
  // share; a slot holds the full type, so that other records whose low byte
  // leads to it are passed over.
  static constexpr std::array<Reading, 256> readings() {
    constexpr Reading kByType[] = {
        {kNumber, &SheetReader::number},
        {kRk, &SheetReader::rk},
        {kMulRk, &SheetReader::mulRk},
        {kLabelSst, &SheetReader::labelSst},
        {kLabel, &SheetReader::label},
        {kRString, &SheetReader::label},
        {kBoolErr, &SheetReader::boolErr},
        {kBlank, &SheetReader::blank},
        {kMulBlank, &SheetReader::mulBlank},
        {kFormula, &SheetReader::formula},
        {kString, &SheetReader::string},
        {kDimensions, &SheetReader::dimensions},
        {kRow, &SheetReader::row},
        {kColInfo, &SheetReader::colInfo},
        {kMergedCells, &SheetReader::mergedCells},
    };
    std::array<Reading, 256> table{};
    for (const Reading& r : kByType) {
      Reading& slot = table[r.type & 0xFF];
      if (slot.read != &SheetReader::ignore) throw "two record types share a slot of the table";
      slot = r;
    }
    return table;
  }
  static const std::array<Reading, 256> kReadings;

  // A cell record shorter than its type needs would lose its cell without a
  // word, so the sheet is reported instead, naming where the record begins.
  [[gnu::always_inline]] void need(const Record& r, std::size_t bytes) const {
    if (r.data.size() < bytes) [[unlikely]]
      tooShort(r, bytes);
  }
  [[noreturn, gnu::noinline]] void tooShort(const Record& r, std::size_t bytes) const {
    damagedRecord(
        r.type, rs_.offset() - 4 - r.data.size(),
        "is too short (" + std::to_string(bytes) + " bytes wanted, " + std::to_string(r.data.size()) + " there)");
  }
  // The record of `type` that begins at byte `at` of the stream.
  [[noreturn]] void damagedRecord(std::uint16_t type, std::uint64_t at, const std::string& what) const {
    char name[8];
    std::snprintf(name, sizeof name, "0x%04X", type);
    book_.fail("damaged record in sheet \"" + entry_.name + "\" at byte " + std::to_string(at) + ": record " + name +
               " " + what);
  }

  // Inline: once a cell.
  [[gnu::always_inline]] void place(std::uint16_t row, std::uint16_t col, std::uint16_t xf, Cell c) {
    if (col >= cells::kMaxColumns) return;
    c.column = static_cast<std::uint16_t>(col + 1);
    c.style = xf;
    sheet_.add(row + 1, c);
  }
  [[gnu::always_inline]] void put(std::uint16_t row, std::uint16_t col, std::uint16_t xf, Kind kind,
                                  std::uint64_t ref) {
    Cell c{};
    c.kind = kind;
    c.ref = ref;
    place(row, col, xf, c);
  }
  // A text or error: kept in the block that will hold its cell.
  [[gnu::always_inline]] void putText(std::uint16_t row, std::uint16_t col, std::uint16_t xf, Kind kind,
                                      std::string_view s) {
    put(row, col, xf, kind, sheet_.text(row + 1, s));
  }
  [[gnu::always_inline]] void putNumber(std::uint16_t row, std::uint16_t col, std::uint16_t xf, double v) {
    if (!std::isfinite(v)) return putText(row, col, xf, Kind::kError, "#NUM!");
    Cell c{};
    c.kind = Kind::kNumber;
    c.number = v;
    place(row, col, xf, c);
  }

  // A formula with a text result that no STRING record followed: its cell
  // shows an empty text.
  [[gnu::always_inline]] void placePendingFormula() {
    if (pending_.waiting) putText(pending_.row, pending_.col, pending_.xf, Kind::kText, "");
    pending_.waiting = false;
  }

  void ignore(const Record&) {}

  // NUMBER: row, column, style, then a double.
  void number(const Record& r) {
    need(r, 14);
    placePendingFormula();
    const char* p = r.data.data();
    putNumber(le16(p), le16(p + 2), le16(p + 4), leDouble(p + 6));
  }

  // RK: row, column, style, then a number in 30 bits.
  void rk(const Record& r) {
    need(r, 10);
    placePendingFormula();
    const char* p = r.data.data();
    putNumber(le16(p), le16(p + 2), le16(p + 4), cells::rkNumber(le32(p + 6)));
  }

  // MULRK: row and first column, then a style and an RK number for each cell
  // of the run, then the last column. Every whole cell is read, the last
  // column there or not; a cell cut short would be lost without a word.
  void mulRk(const Record& r) {
    need(r, 6);
    const std::size_t n = (r.data.size() - 4) / 6, rest = (r.data.size() - 4) % 6;
    if (rest != 0 && rest != 2) tooShort(r, 4 + 6 * (n + 1) + 2);
    placePendingFormula();
    const char* p = r.data.data();
    const std::uint16_t row = le16(p), first = le16(p + 2);
    for (std::size_t i = 0; i < n && first + i <= 0xFFFF; ++i)
      putNumber(row, static_cast<std::uint16_t>(first + i), le16(p + 4 + 6 * i), cells::rkNumber(le32(p + 6 + 6 * i)));
  }

  // LABELSST: row, column, style, then an index into the shared strings.
  void labelSst(const Record& r) {
    need(r, 10);
    placePendingFormula();
    const char* p = r.data.data();
    put(le16(p), le16(p + 2), le16(p + 4), Kind::kShared, le32(p + 6));
  }

  // LABEL and RSTRING: row, column, style, then the text (RSTRING's formatting
  // runs after it are not shown).
  void label(const Record& r) {
    need(r, 8);
    // A BIFF8 text cut short would lose its characters without a word. (BIFF5
    // writers sometimes count a byte too many, which the text reading allows.)
    if (book_.biff_ >= 8) need(r, 6 + biff8StringBytes(r.data.substr(6)));
    placePendingFormula();
    text_.clear();
    book_.biffString(r.data, 6, 2, text_);
    const char* p = r.data.data();
    putText(le16(p), le16(p + 2), le16(p + 4), Kind::kText, text_);
  }

  // BOOLERR: row, column, style, the value, then whether it is an error code.
  void boolErr(const Record& r) {
    need(r, 8);
    placePendingFormula();
    const char* p = r.data.data();
    if (p[7])
      putText(le16(p), le16(p + 2), le16(p + 4), Kind::kError, cells::errorText(static_cast<std::uint8_t>(p[6])));
    else
      put(le16(p), le16(p + 2), le16(p + 4), Kind::kBool, p[6] != 0);
  }

  // BLANK: a cell with a style and no value.
  void blank(const Record& r) {
    need(r, 6);
    placePendingFormula();
    const char* p = r.data.data();
    put(le16(p), le16(p + 2), le16(p + 4), Kind::kEmpty, 0);
  }

  // MULBLANK: row and first column, then a style for each cell of the run.
  void mulBlank(const Record& r) {
    need(r, 6);
    placePendingFormula();
    const char* p = r.data.data();
    const std::uint16_t row = le16(p), first = le16(p + 2);
    const std::size_t n = (r.data.size() - 6) / 2;
    for (std::size_t i = 0; i < n && first + i <= 0xFFFF; ++i)
      put(row, static_cast<std::uint16_t>(first + i), le16(p + 4 + 2 * i), Kind::kEmpty, 0);
  }

  // FORMULA: row, column, style, then the cached result: a double, or, where
  // its last two bytes are 0xFFFF, a type byte and the value. A text result
  // comes in the STRING record after it.
  void formula(const Record& r) {
    need(r, 14);
    placePendingFormula();
    const char* p = r.data.data();
    const std::uint16_t row = le16(p), col = le16(p + 2), xf = le16(p + 4);
    if (le16(p + 12) != 0xFFFF) return putNumber(row, col, xf, leDouble(p + 6));
    switch (static_cast<std::uint8_t>(p[6])) {
      case 0: pending_ = {true, row, col, xf}; break;
      case 1: put(row, col, xf, Kind::kBool, p[8] != 0); break;
      case 2: putText(row, col, xf, Kind::kError, cells::errorText(static_cast<std::uint8_t>(p[8]))); break;
      default: putText(row, col, xf, Kind::kText, ""); break;  // an empty string
    }
  }

  // STRING: the text result of the formula before it, which may go on in
  // CONTINUE records.
  void string(const Record& r) {
    if (!pending_.waiting) return;
    text_.clear();
    if (book_.biff_ >= 8) {
      need(r, 2);
      const std::uint64_t at = rs_.offset() - 4 - r.data.size();
      Continued c(r.data, rs_);
      std::uint16_t cch;
      std::uint8_t flags;
      c.u16(cch);
      // A text cut short would lose its characters without a word; an empty
      // one loses nothing without its flags.
      if (cch > 0 && !(c.u8(flags) && c.chars(cch, flags & 1, text_)))
        damagedRecord(r.type, at, "ends before the " + std::to_string(cch) + " characters of its text");
      rs_.skipContinues();
    } else {
      book_.biffString(r.data, 0, 2, text_);
    }
    putText(pending_.row, pending_.col, pending_.xf, Kind::kText, text_);
    pending_.waiting = false;
  }

  // DIMENSIONS: the used range as the writer saw it, a hint only; the last
  // column, one past, comes after the rows.
  void dimensions(const Record& r) {
    const std::size_t at = book_.biff_ >= 8 ? 10 : 6;
    if (r.data.size() >= at + 2) sheet_.declare(std::min<std::int32_t>(le16(r.data.data() + at), cells::kMaxColumns));
  }

  // ROW: options at byte 12, where a height of zero (bit 5) hides the row.
  void row(const Record& r) {
    const char* p = r.data.data();
    if (r.data.size() >= 14 && (static_cast<unsigned char>(p[12]) & 0x20)) sheet_.hideRows(le16(p) + 1, le16(p) + 1);
  }

  // COLINFO: first and last column, width, style, then options: bit 0 hidden.
  void colInfo(const Record& r) {
    const char* p = r.data.data();
    if (r.data.size() >= 10 && (le16(p + 8) & 1) && le16(p) <= le16(p + 2) && le16(p) < cells::kMaxColumns)
      sheet_.hideColumns(le16(p) + 1, std::min<std::int32_t>(le16(p + 2), cells::kMaxColumns - 1) + 1);
  }

  // MERGEDCELLS: a count, then first and last row and column of each area;
  // corners in any order, clipped to the sheet.
  void mergedCells(const Record& r) {
    if (r.data.size() < 2) return;
    const char* p = r.data.data();
    const std::size_t n = std::min<std::size_t>(le16(p), (r.data.size() - 2) / 8);
    for (std::size_t i = 0; i < n; ++i) {
      const char* m = p + 2 + 8 * i;
      cells::Range a{le16(m) + 1, le16(m + 4) + 1, le16(m + 2) + 1, le16(m + 6) + 1};
      if (a.row1 > a.row2) std::swap(a.row1, a.row2);
      if (a.col1 > a.col2) std::swap(a.col1, a.col2);
      if (a.col1 > cells::kMaxColumns) continue;
      a.col2 = std::min(a.col2, cells::kMaxColumns);
      merges_.push_back(a);
    }
  }

  // A formula whose text result is still to come in a STRING record.
  struct PendingFormula {
    bool waiting = false;
    std::uint16_t row = 0, col = 0, xf = 0;
  };

  const XlsWorkbook& book_;
  const SheetEntry& entry_;
  SheetBuilder sheet_;
  Records rs_;
  ByteCancelCheck stop_;
  PendingFormula pending_;
  std::vector<cells::Range> merges_;
  std::string text_;
};

constexpr std::array<SheetReader::Reading, 256> SheetReader::kReadings = SheetReader::readings();

std::unique_ptr<Worksheet> XlsWorkbook::parseSheet(const SheetEntry& entry, const std::atomic<bool>* cancel,
                                                   BlockSink* blocks) const {
  return SheetReader(*this, entry, cancel, blocks).run();
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw WorkbookError(path + ": cannot open the file: " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(in.tellg());
  in.seekg(0);
  std::string bytes(size, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) throw WorkbookError(path + ": cannot read the file");
  return bytes;
}

}  // namespace

void setRecordWindow(std::size_t bytes) { recordWindow = bytes ? bytes : kRecordWindow; }

std::string passwordProtectedMessage(const std::string& path) {
  return path + ": the workbook is password-protected (encrypted) and cannot be read";
}

std::unique_ptr<Workbook> openXlsStream(std::string stream, const std::string& path) {
  return std::make_unique<XlsWorkbook>(cfb::Stream::inMemory(std::move(stream)), path, 0);
}

std::unique_ptr<Workbook> openXls(const std::string& path) { return openXls(WorkbookInput{path, nullptr}); }

std::unique_ptr<Workbook> openXls(const WorkbookInput& input) {
  const std::string& path = input.name;
  std::unique_ptr<cfb::Stream> stream;
  int biff = 0;
  guardRead<cfb::CfbError>(path, "not enough memory to read the workbook", [&] {
    char head[8] = {};
    if (input.bytes) {
      std::memcpy(head, input.bytes->data(), std::min(input.bytes->size(), sizeof head));
    } else {
      std::ifstream in(path, std::ios::binary);
      if (!in) throw WorkbookError(path + ": cannot open the file: " + std::strerror(errno));
      in.read(head, sizeof head);
    }
    if (std::memcmp(head, cfb::kSignature, 8) != 0) {
      // a bare record stream
      stream = cfb::Stream::inMemory(input.bytes ? *input.bytes : readWholeFile(path));
    } else {
      auto cf = input.bytes ? cfb::CompoundFile::fromMemory(input.bytes) : cfb::CompoundFile::open(path);
      if (cf->hasStream("Workbook")) {
        stream = cf->openStream("Workbook");
        biff = 8;
      } else if (cf->hasStream("Book")) {
        stream = cf->openStream("Book");
        biff = 5;
      } else if (cf->hasStream("EncryptedPackage")) {
        throw WorkbookError(passwordProtectedMessage(path));
      } else {
        throw WorkbookError(path + ": cannot open: it is a compound document that holds no workbook");
      }
    }
  });
  return std::make_unique<XlsWorkbook>(std::move(stream), path, biff);
}

}  // namespace oq::xls
