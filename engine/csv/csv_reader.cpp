// Text tables: the separator is guessed from the first lines, quoting follows
// the common rules (a field that starts with a quote runs to the next lone
// quote; a doubled quote inside stands for one), and the text must be UTF-8, or
// UTF-16 with a byte-order mark, which is turned into UTF-8 as it is read.

#include "engine/csv/csv_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/cells.h"
#include "engine/reader_errors.h"
#include "engine/sheet_blocks.h"
#include "engine/unicode.h"

namespace oq::csv {

namespace {

constexpr std::int64_t kMaxRows = cells::kMaxRows;
constexpr std::int64_t kMaxColumns = cells::kMaxColumns;
// The separator is guessed from this much of the file, and at most this many rows.
constexpr std::size_t kSniffBytes = 64 * 1024;
constexpr std::size_t kSniffRows = 20;

std::string hexByte(unsigned char b) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[b >> 4] + kHex[b & 15];
}

// The file name without its last extension.
std::string tableName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// UTF-16 text after its byte-order mark, handed over in pieces of any size and
// given back as UTF-8. An unpaired surrogate becomes U+FFFD, as in the binary
// formats' strings.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool littleEndian) : little_(littleEndian) {}

  std::string_view decode(std::string_view bytes) {
    out_.clear();
    for (const char ch : bytes) {
      const auto b = static_cast<unsigned char>(ch);
      if (!haveByte_) {
        byte_ = b;
        haveByte_ = true;
        continue;
      }
      haveByte_ = false;
      unit(little_ ? (byte_ | (std::uint32_t{b} << 8)) : ((std::uint32_t{byte_} << 8) | b));
    }
    return out_;
  }

  // What is left at the end of the file.
  std::string_view finish() {
    if (haveByte_) throw WorkbookError("the UTF-16 text ends inside a character (an odd number of bytes)");
    out_.clear();
    if (high_) appendUtf8(0xFFFD, out_);
    high_ = 0;
    return out_;
  }

 private:
  void unit(std::uint32_t u) {
    if (high_) {
      const std::uint32_t high = high_;
      high_ = 0;
      if (u >= 0xDC00 && u < 0xE000) {
        appendUtf8(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00), out_);
        return;
      }
      appendUtf8(0xFFFD, out_);
    }
    if (u >= 0xD800 && u < 0xDC00)
      high_ = u;
    else if (u < 0x80)
      out_ += static_cast<char>(u);
    else
      appendUtf8(u, out_);  // a lone low surrogate shows as U+FFFD
  }

  bool little_;
  bool haveByte_ = false;
  unsigned char byte_ = 0;
  std::uint32_t high_ = 0;
  std::string out_;
};

// Bytes in memory as a stream, so that a table held there is read by the loop
// that reads a file.
class MemoryBuffer final : public std::streambuf {
 public:
  explicit MemoryBuffer(const std::string& bytes) {
    char* begin = const_cast<char*>(bytes.data());  // only ever read
    setg(begin, begin, begin + bytes.size());
  }
};

// Reads the text of one table into a worksheet, piece by piece.
class CsvParser {
 public:
  CsvParser(const WorkbookInput& input, const CsvOptions& options, std::uint64_t size,
            const std::atomic<bool>* cancel = nullptr, BlockSink* blocks = nullptr)
      : input_(input), options_(options), cancel_(cancel), sheet_(cells::generalBook(), blocks, cancel) {
    // Space reserved for the fields a file of this size can hold, at a dozen bytes a field.
    sheet_.reserve(static_cast<std::size_t>(size / 12 + 16), static_cast<std::size_t>(size + 64));
  }

  std::unique_ptr<Worksheet> run() {
    if (input_.bytes) {
      MemoryBuffer memory(*input_.bytes);
      std::istream in(&memory);
      return runOn(in);
    }
    std::ifstream in(input_.name, std::ios::binary);
    if (!in) {
      int err = errno;
      throw WorkbookError(std::string("cannot open the file: ") + (err ? std::strerror(err) : "it cannot be read"));
    }
    return runOn(in);
  }

 private:
  std::unique_ptr<Worksheet> runOn(std::istream& in) {
    std::vector<char> buf(std::max(options_.chunkSize, kSniffBytes));
    // The first piece: the byte-order mark, a "sep=" line, and the sample the separator is guessed from.
    std::size_t have = 0;
    while (have < kSniffBytes && in) {
      in.read(buf.data() + have, static_cast<std::streamsize>(kSniffBytes - have));
      have += static_cast<std::size_t>(in.gcount());
    }
    if (in.bad()) throw WorkbookError("the file cannot be read");
    std::string_view head(buf.data(), have);
    std::size_t at = 0;
    // "Unicode Text" exports are UTF-16 with a byte-order mark; the parser reads them as UTF-8.
    std::optional<Utf16Decoder> utf16;
    std::string decodedHead;
    if (head.starts_with("\xEF\xBB\xBF")) {
      at = 3;
    } else if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
      utf16.emplace(head[0] == '\xFF');
      decodedHead = utf16->decode(head.substr(2));
      head = decodedHead;
    }
    const bool complete = !in;
    // A first line "sep=;" names the separator, as spreadsheet programs write it.
    std::string_view rest = head.substr(at);
    if (rest.size() >= 5 && rest.starts_with("sep=") && (rest.size() == 5 || rest[5] == '\r' || rest[5] == '\n') &&
        rest[4] != '"' && rest[4] != '\r' && rest[4] != '\n') {
      sep_ = rest[4];
      at += 5;
      if (at < head.size() && head[at] == '\r') ++at;
      if (at < head.size() && head[at] == '\n') ++at;
      rowLine_ = ++line_;
    } else {
      sep_ = sniffSeparator(rest, complete);
    }
    for (int b = 0; b < 256; ++b) {
      const bool special = b == 0 || b >= 0x80 || b == '\r' || b == '\n';
      plainStop_[static_cast<std::size_t>(b)] = special || b == static_cast<unsigned char>(sep_);
      quotedStop_[static_cast<std::size_t>(b)] = special || b == '"';
    }
    feed(head.substr(at));
    while (in) {
      // A piece at a time, however few lines or fields it ends.
      checkCancel(cancel_);
      in.read(buf.data(),
              static_cast<std::streamsize>(std::min(buf.size(), std::max<std::size_t>(options_.chunkSize, 1))));
      if (in.bad()) throw WorkbookError("the file cannot be read");
      const std::string_view piece(buf.data(), static_cast<std::size_t>(in.gcount()));
      feed(utf16 ? utf16->decode(piece) : piece);
    }
    if (utf16) feed(utf16->finish());
    if (need_)
      throw WorkbookError("the text is not UTF-8: the file ends inside a character (line " + std::to_string(line_) +
                          ")");
    if (state_ == State::kQuoted)
      throw WorkbookError("a quoted field that starts on line " + std::to_string(quoteLine_) + " is never closed");
    if (rowBytes_ > 0) endRow();
    return sheet_.finish({});
  }

  enum class State { kFieldStart, kPlain, kQuoted, kQuoteInQuoted };

  void feed(std::string_view bytes) {
    const char* p = bytes.data();
    const char* const e = p + bytes.size();
    while (p < e) {
      // Runs of ASCII that neither end the field nor need a look are taken whole.
      if (need_ == 0 && !skipLf_ && (state_ == State::kPlain || state_ == State::kQuoted)) {
        const bool* stop = state_ == State::kPlain ? plainStop_.data() : quotedStop_.data();
        const char* q = p;
        while (q < e && !stop[static_cast<unsigned char>(*q)]) ++q;
        if (q > p) {
          const auto n = static_cast<std::size_t>(q - p);
          rowBytes_ += n;
          if (rowBytes_ > options_.maxRow) rowTooLong();
          if (field_.size() + n > options_.maxField) fieldTooLong();
          field_.append(p, n);
          p = q;
          continue;
        }
      }
      step(*p++);
    }
  }

  void step(char ch) {
    const auto b = static_cast<unsigned char>(ch);
    checkUtf8(b);
    if (skipLf_) {
      skipLf_ = false;
      if (ch == '\n') return;
    }
    if (++rowBytes_ > options_.maxRow) rowTooLong();
    switch (state_) {
      case State::kFieldStart:
        if (ch == '"') {
          state_ = State::kQuoted;
          quoteLine_ = line_;
        } else {
          plain(ch);
        }
        break;
      case State::kPlain: plain(ch); break;
      case State::kQuoted:
        if (ch == '"') {
          state_ = State::kQuoteInQuoted;
        } else if (ch == '\r' || ch == '\n') {
          // A line break inside a field is kept as a cell holds it: LF.
          append('\n');
          newLine(ch);
        } else {
          append(ch);
        }
        break;
      case State::kQuoteInQuoted:
        if (ch == '"') {
          append('"');
          state_ = State::kQuoted;
        } else {
          // The closing quote; anything before the separator is kept as written.
          plain(ch);
        }
        break;
    }
  }

  [[noreturn]] void rowTooLong() const {
    throw WorkbookError("the row that starts on line " + std::to_string(rowLine_) + " is longer than " +
                        withCommas(options_.maxRow) + " bytes, more than this program reads as one row");
  }

  [[noreturn]] void fieldTooLong() const {
    throw WorkbookError("a field on line " + std::to_string(line_) + " is longer than " +
                        withCommas(options_.maxField) + " bytes, more than this program reads as one cell");
  }

  void plain(char ch) {
    if (ch == sep_) {
      endField();
    } else if (ch == '\r' || ch == '\n') {
      newLine(ch);
      endRow();
    } else {
      append(ch);
      state_ = State::kPlain;
    }
  }

  void newLine(char ch) {
    ++line_;
    if (ch == '\r') skipLf_ = true;
  }

  void append(char ch) {
    if (field_.size() >= options_.maxField) fieldTooLong();
    field_ += ch;
  }

  void endField() {
    if (!field_.empty()) {
      if (row_ > kMaxRows) throw WorkbookError("the table has more than the 1,048,576 rows of a worksheet");
      if (column_ > kMaxColumns)
        throw WorkbookError("line " + std::to_string(rowLine_) + " has more than the 16,384 columns of a worksheet");
      cells::Cell cell{};
      cell.column = static_cast<std::uint16_t>(column_);
      cell.kind = cells::Kind::kText;
      cell.ref = sheet_.text(static_cast<std::int32_t>(row_), field_);
      sheet_.add(static_cast<std::int32_t>(row_), cell);
      field_.clear();
    }
    ++column_;
    state_ = State::kFieldStart;
  }

  void endRow() {
    endField();
    ++row_;
    column_ = 1;
    rowBytes_ = 0;
    rowLine_ = line_;
  }

  // Checks the bytes as a UTF-8 sequence, one at a time, across pieces.
  void checkUtf8(unsigned char b) {
    if (need_) {
      if (b < lo_ || b > hi_) notUtf8(lead_);
      lo_ = 0x80;
      hi_ = 0xBF;
      --need_;
      return;
    }
    if (b < 0x80) {
      if (b == 0)
        throw WorkbookError("the file holds binary data (a NUL byte on line " + std::to_string(line_) + "), not text");
      return;
    }
    lead_ = b;
    if (b >= 0xC2 && b <= 0xDF)
      need_ = 1;
    else if (b == 0xE0)
      need_ = 2, lo_ = 0xA0;
    else if (b == 0xED)
      need_ = 2, hi_ = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF)
      need_ = 2;
    else if (b == 0xF0)
      need_ = 3, lo_ = 0x90;
    else if (b == 0xF4)
      need_ = 3, hi_ = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3)
      need_ = 3;
    else
      notUtf8(b);
  }

  [[noreturn]] void notUtf8(unsigned char b) const {
    throw WorkbookError("the text is not UTF-8 (line " + std::to_string(line_) + " holds the byte " + hexByte(b) +
                        "); save the table as UTF-8");
  }

  const WorkbookInput& input_;
  const CsvOptions& options_;
  const std::atomic<bool>* cancel_;
  SheetBuilder sheet_;
  char sep_ = ',';
  // Bytes that end a run taken whole, outside and inside quotes.
  std::array<bool, 256> plainStop_{}, quotedStop_{};
  State state_ = State::kFieldStart;
  std::string field_;
  std::int64_t row_ = 1, column_ = 1;
  std::size_t rowBytes_ = 0;
  std::int64_t line_ = 1, rowLine_ = 1, quoteLine_ = 1;
  bool skipLf_ = false;
  int need_ = 0;  // UTF-8 continuation bytes still to come, each within lo_..hi_
  unsigned char lo_ = 0x80, hi_ = 0xBF;
  unsigned char lead_ = 0;  // the byte that began that sequence, named when it goes wrong
};

class CsvWorkbook final : public Workbook {
 public:
  CsvWorkbook(const WorkbookInput& input, const CsvOptions& options)
      : input_(input), options_(options), name_(tableName(input.name)) {
    if (input_.bytes) {
      size_ = input_.bytes->size();
    } else {
      std::ifstream in(input_.name, std::ios::binary);
      if (!in) {
        int err = errno;
        fail(std::string("cannot open the file: ") + (err ? std::strerror(err) : "it cannot be read"));
      }
      std::error_code ec;
      size_ = std::filesystem::file_size(input_.name, ec);
      if (ec) fail("cannot open the file: " + ec.message());
    }
    if (size_ > options_.maxFile)
      fail("the table is larger than this program reads as text (" + withCommas(options_.maxFile) + " bytes)");
  }

  std::size_t sheetCount() const override { return 1; }
  const std::string& sheetName(std::size_t index) const override {
    if (index != 0) throw std::out_of_range("a text table has one sheet");
    return name_;
  }
  std::unique_ptr<Worksheet> loadSheet(std::size_t index) override {
    if (index != 0) fail("there is no sheet " + std::to_string(index + 1) + " (a text table has 1)");
    return guardRead(input_.name, "not enough memory to read the table",
                     [&] { return CsvParser(input_, options_, size_).run(); });
  }
  std::unique_ptr<SheetInBlocks> loadSheetInBlocks(std::size_t index) override {
    if (index != 0) return nullptr;
    return readInBlocks(index, [this](const std::atomic<bool>* cancel, BlockSink* blocks) {
      return guardRead(input_.name, "not enough memory to read the table",
                       [&] { return CsvParser(input_, options_, size_, cancel, blocks).run(); });
    });
  }

 private:
  [[noreturn]] void fail(const std::string& reason) const { throw WorkbookError(input_.name + ": " + reason); }

  WorkbookInput input_;
  CsvOptions options_;
  std::string name_;
  std::uint64_t size_ = 0;
};

}  // namespace

char sniffSeparator(std::string_view head, bool complete) {
  static constexpr std::array<char, 3> kCandidates = {'\t', ';', ','};  // ties go to the earlier
  std::vector<std::array<std::size_t, 3>> rows;
  std::array<std::size_t, 3> count{};
  bool quoted = false, fieldStart = true, any = false;
  std::size_t i = 0;
  for (; i < head.size() && rows.size() < kSniffRows; ++i) {
    const char c = head[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < head.size() && head[i + 1] == '"')
          ++i;
        else
          quoted = false;
      }
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (any) rows.push_back(count);
      count = {};
      any = false;
      fieldStart = true;
      continue;
    }
    any = true;
    if (c == '"' && fieldStart) {
      quoted = true;
      continue;
    }
    fieldStart = false;
    for (std::size_t k = 0; k < kCandidates.size(); ++k)
      if (c == kCandidates[k]) {
        ++count[k];
        fieldStart = true;
      }
  }
  // The last row counts when it is whole: the file ends there.
  if (any && (complete || rows.empty()) && i == head.size()) rows.push_back(count);
  if (rows.empty()) return ',';

  // A separator the rows agree on (the same number of fields in each) wins; of
  // several, the one that splits them most. Otherwise the one found in most rows.
  int best = -1;
  for (std::size_t k = 0; k < kCandidates.size(); ++k) {
    bool same = rows[0][k] > 0;
    for (const auto& r : rows) same = same && r[k] == rows[0][k];
    if (same && (best < 0 || rows[0][k] > rows[0][static_cast<std::size_t>(best)])) best = static_cast<int>(k);
  }
  if (best >= 0) return kCandidates[static_cast<std::size_t>(best)];
  std::size_t bestRows = 0, bestTotal = 0;
  for (std::size_t k = 0; k < kCandidates.size(); ++k) {
    std::size_t withIt = 0, total = 0;
    for (const auto& r : rows) {
      withIt += r[k] > 0;
      total += r[k];
    }
    if (withIt > bestRows || (withIt == bestRows && total > bestTotal)) {
      best = static_cast<int>(k);
      bestRows = withIt;
      bestTotal = total;
    }
  }
  return best >= 0 && bestRows > 0 ? kCandidates[static_cast<std::size_t>(best)] : ',';
}

std::unique_ptr<Workbook> openCsv(const std::string& path, const CsvOptions& options) {
  return openCsv(WorkbookInput{path, nullptr}, options);
}

std::unique_ptr<Workbook> openCsv(const WorkbookInput& input, const CsvOptions& options) {
  return std::make_unique<CsvWorkbook>(input, options);
}

}  // namespace oq::csv
