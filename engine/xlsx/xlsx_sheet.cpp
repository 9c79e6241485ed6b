// One worksheet: parsed once from its part into compact cell records.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/iso_dates.h"
#include "engine/sheet_blocks.h"
#include "engine/xlsx/xlsx_parts.h"
#include "engine/xml/quick_tag.h"
#include "engine/xml/text_search.h"
#include "engine/xml/xml_chars.h"
#include "engine/xml/xml_scanner.h"

namespace oq::xlsx {

namespace {

using cells::Cell;
using cells::Kind;
using cells::kMaxColumns;
using cells::kMaxRows;
using cells::Range;

// "AB12" (or "$AB$12") into row and column; false when it is no reference.
// Out-of-range numbers are returned as they are (saturated) for the caller to report.
bool parseReference(std::string_view s, std::int32_t& row, std::int32_t& column) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '$') ++i;
  std::int64_t c = 0;
  std::size_t letters = i;
  for (; i < s.size(); ++i) {
    char ch = s[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') break;
    if (c <= kMaxColumns) c = c * 26 + (ch - 'A' + 1);
  }
  if (i == letters) return false;
  if (i < s.size() && s[i] == '$') ++i;
  std::int64_t r = 0;
  std::size_t ds = i;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    if (r <= kMaxRows) r = r * 10 + (s[i] - '0');
  if (i == ds || i != s.size()) return false;
  row = static_cast<std::int32_t>(std::min<std::int64_t>(r, INT32_MAX));
  column = static_cast<std::int32_t>(std::min<std::int64_t>(c, INT32_MAX));
  return true;
}

bool parseUnsigned(std::string_view s, std::uint64_t& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// Reads a decimal written -?digits(.digits)? from b and returns where it ends,
// or b itself where none starts there. Most values are written so (12, -3.5,
// 45572.7). Where the digits make an integer of at most 2^53, both it and the
// power of ten are exact doubles, and their quotient is the correctly rounded
// value that from_chars gives too: `exact` then tells that v holds it. More
// digits than that are left to from_chars. Inlined into the quick cell path,
// where most values are read.
[[gnu::always_inline]] inline const char* scanDecimal(const char* b, const char* e, double& v, bool& exact) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = b;
  const bool negative = p < e && *p == '-';
  if (negative) ++p;
  const char* const first = p;
  std::uint64_t m = 0;
  for (; p < e && static_cast<unsigned char>(*p - '0') < 10; ++p) m = m * 10 + static_cast<std::uint64_t>(*p - '0');
  if (p == first) return b;
  std::ptrdiff_t digits = p - first;
  std::ptrdiff_t decimals = 0;
  if (p < e && *p == '.') {
    const char* const point = ++p;
    for (; p < e && static_cast<unsigned char>(*p - '0') < 10; ++p) m = m * 10 + static_cast<std::uint64_t>(*p - '0');
    decimals = p - point;
    if (decimals == 0) return b;
    digits += decimals;
  }
  // The counts come from the pointers, so that the loops keep no counter of their own.
  exact = digits <= 19 && m <= (std::uint64_t{1} << 53);
  if (!exact) return p;
  v = static_cast<double>(m);
  if (decimals) v /= kPowersOfTen[decimals];
  if (negative) v = -v;
  return p;
}

bool parsePlainDecimal(std::string_view s, double& v) {
  const char* e = s.data() + s.size();
  bool exact = false;
  return !s.empty() && scanDecimal(s.data(), e, v, exact) == e && exact;
}

bool parseNumber(std::string_view s, double& v) {
  if (parsePlainDecimal(s, v)) return true;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty() && std::isfinite(v);
}

// A shared-string index, perhaps between spaces.
bool parseIndex(std::string_view v, std::uint64_t& index) {
  // Mostly a few digits and nothing else.
  if (!v.empty() && v.size() <= 9) {
    std::uint64_t n = 0;
    std::size_t i = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10 + static_cast<std::uint64_t>(v[i] - '0');
    if (i == v.size()) {
      index = n;
      return true;
    }
  }
  while (!v.empty() && (v.front() == ' ' || v.front() == '\n' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\n' || v.back() == '\t')) v.remove_suffix(1);
  return parseUnsigned(v, index);
}

// Whether the bytes at p (before e) begin with `s`.
inline bool startsWith(const char* p, const char* e, std::string_view s) {
  return static_cast<std::size_t>(e - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

// "B7": up to three capital letters and seven digits, the way nearly every
// reference is written; anything else is read by parseReference.
inline bool parseShortReference(std::string_view s, std::int32_t& row, std::int32_t& column) {
  const char* p = s.data();
  const char* e = p + s.size();
  std::int32_t c = 0, r = 0;
  const char* letters = p;
  for (; p < e && static_cast<unsigned char>(*p - 'A') < 26; ++p)
    if (p - letters < 3) c = c * 26 + (*p - 'A' + 1);
  const char* digits = p;
  for (; p < e && static_cast<unsigned char>(*p - '0') < 10; ++p)
    if (p - digits < 7) r = r * 10 + (*p - '0');
  if (p != e || digits == letters || digits - letters > 3 || p == digits || p - digits > 7) return false;
  row = r;
  column = c;
  return true;
}

class SheetParser {
  enum class Type { kNumber, kShared, kBool, kError, kString, kDate, kOther };

 public:
  SheetParser(XmlScanner& sc, std::size_t sizeHint, std::string_view part, std::shared_ptr<const BookData> book,
              const std::atomic<bool>* cancel, BlockSink* blocks)
      : sc_(sc), part_(part), dates_(book->dates), cancel_(cancel), sheet_(std::move(book), blocks, cancel) {
    value_.reserve(64);
    // A part of long tags, comments or empty rows stores no cells to count:
    // the scanner looks at the flag as it reads on.
    sc_.stopWhen(cancel_);
    // A cell takes a dozen bytes of XML at least.
    sheet_.reserve(sizeHint / 12 + 16, sizeHint / 64 + 64);
  }

  std::unique_ptr<Worksheet> run() {
    bool inData = false;
    XmlScanner::Token tok;
    while ((tok = sc_.next()) != XmlScanner::Token::kEof) {
      std::string_view n = sc_.name();
      if (tok == XmlScanner::Token::kEnd) {
        if (n == "sheetData") inData = false;
        continue;
      }
      if (inData) {
        if (n == "c")
          cell();
        else if (n == "row")
          row();
        else
          continue;
        takeCells();
      } else if (n == "sheetData") {
        inData = true;
      } else if (n == "mergeCell") {
        mergeCell();
      } else if (n == "col" && !sheet_.inBlocks()) {
        column();
      } else if (n == "dimension" && sheet_.inBlocks()) {
        std::string_view ref;
        std::int32_t row = 0, column = 0;
        if (sc_.attr("ref", ref)) {
          const std::size_t colon = ref.find(':');
          if (parseReference(colon == std::string_view::npos ? ref : ref.substr(colon + 1), row, column)) {
            sheet_.declare(column);
            sheet_.declareRows(row);
          }
        }
      }
    }
    return sheet_.finish(std::move(merges_));
  }

 private:
  // `what` names the position: "cell reference XFE1", "row 1048577", ...
  [[noreturn]] void beyond(const std::string& what, bool rows) {
    throw WorkbookError(
        what + " in " + std::string(part_) +
        (rows ? " is beyond the 1,048,576 rows of a worksheet" : " is beyond the 16,384 columns of a worksheet"));
  }

  void row() {
    std::string_view r;
    std::int32_t number;
    if (sc_.attr("r", r)) {
      std::uint64_t v = 0;
      if (!parseUnsigned(r, v) || v == 0) sc_.fail("bad row number \"" + std::string(r) + "\"");
      if (v > kMaxRows) beyond("row " + std::string(r), true);
      number = static_cast<std::int32_t>(v);
    } else {
      if (row_ >= kMaxRows) beyond("a row after row 1048576", true);
      number = row_ + 1;
    }
    beginRow(number);
    std::string_view hidden;
    if (!sheet_.inBlocks() && sc_.attr("hidden", hidden) && isTrue(hidden)) sheet_.hideRows(number, number);
  }

  // xsd:boolean, as the hidden flags of rows and columns are written.
  static bool isTrue(std::string_view v) { return v == "1" || v == "true"; }

  // <col min="2" max="4" hidden="1"/>: the columns' widths and formats matter
  // not, only whether they are hidden.
  void column() {
    std::string_view hidden, min, max;
    std::uint64_t first = 0, last = 0;
    if (!sc_.attr("hidden", hidden) || !isTrue(hidden)) return;
    if (!sc_.attr("min", min) || !parseUnsigned(min, first) || first == 0 || first > kMaxColumns) return;
    if (!sc_.attr("max", max) || !parseUnsigned(max, last) || last < first) last = first;
    sheet_.hideColumns(static_cast<std::int32_t>(first),
                       static_cast<std::int32_t>(std::min<std::uint64_t>(last, kMaxColumns)));
  }

  void beginRow(std::int32_t number) {
    row_ = number;
    column_ = 0;
  }

  void cell() {
    std::string_view ref, type, style;
    std::int32_t row = row_ ? row_ : 1;
    std::int32_t column = column_ + 1;
    if (sc_.attr("r", ref)) {
      if (!parseReference(ref, row, column) || row == 0) sc_.fail("bad cell reference \"" + std::string(ref) + "\"");
      if (row > kMaxRows) beyond("cell reference " + std::string(ref), true);
      if (column > kMaxColumns) beyond("cell reference " + std::string(ref), false);
      row_ = row;
    } else if (column > kMaxColumns) {
      beyond("a cell after XFD" + std::to_string(row), false);
    }
    column_ = column;
    const std::uint32_t styleIndex = sc_.attr("s", style) ? styleOf(style) : 0;
    // Taken now: attribute values last only until the scanner moves on.
    const Type t = sc_.attr("t", type) ? typeOf(type) : Type::kNumber;

    value_.clear();
    bool haveValue = false, haveInline = false, haveFormula = false;
    for (;;) {
      if (sc_.takePlainElement("v", value_)) {
        haveValue = true;
        continue;
      }
      if (sc_.next() != XmlScanner::Token::kStart) break;
      std::string_view n = sc_.name();
      if (n == "v") {
        sc_.appendText(value_);
        haveValue = true;
      } else if (n == "is") {
        value_.clear();
        appendInlineString(sc_, value_);
        haveInline = true;
      } else {
        haveFormula |= n == "f";
        sc_.skipElement();  // the formula itself, extLst
      }
    }
    store(row, emptyCell(column, styleIndex), haveInline ? Type::kString : t, value_, haveValue || haveInline,
          haveFormula);
  }

  static Cell emptyCell(std::int32_t column, std::uint32_t style) {
    Cell c{};
    c.column = static_cast<std::uint16_t>(column);
    c.kind = Kind::kEmpty;
    c.style = style;
    return c;
  }

  // Gives c its value and keeps it. A record with neither a value, nor a
  // formula, nor a style other than the default holds nothing: some writers
  // pad rows with them out to column XFD.
  void store(std::int32_t row, Cell c, Type t, std::string_view value, bool haveValue, bool haveFormula) {
    if (haveValue) setValue(c, row, t, value);
    if (haveValue || haveFormula || c.style != 0)
      keep(row, c);
    else if ((++dropped_ & 0xFFFF) == 0)
      checkCancel(cancel_);  // rows padded with empty cells keep no cell to count
  }

  // Inlined: it is the end of every cell's quickest path.
  [[gnu::always_inline]] void keep(std::int32_t row, const Cell& c) { sheet_.add(row, c); }

  static std::uint32_t styleOf(std::string_view style) {
    std::uint64_t s = 0;
    return parseUnsigned(style, s) && s <= UINT32_MAX ? static_cast<std::uint32_t>(s) : 0;
  }

  // Nearly every cell of a sheet is written alike: <c r="B7" s="3" t="s"><v>12</v></c>,
  // perhaps with a formula before the value. Such cells are read here straight
  // from the buffered bytes, without the scanner's bookkeeping of what is open.
  // Anything else (a cell cut off by the end of the buffered bytes, an inline
  // string, an entity, a line end, spaces or comments between the parts, a
  // prefix, a reference that is bad or out of range) is left where it is, for
  // the scanner to check and for cell() to read and report.
  void takeCells() {
    // One run over the buffered bytes, the scanner told once where it stopped.
    const std::string_view at = sc_.atHand();
    const char* const b = at.data();
    const char* const e = b + at.size();
    const char* p = b;
    for (;;) {
      const char* next = takeCell(p, e);
      if (!next) next = takeNextRow(p, e);
      if (!next) break;
      p = next;
    }
    if (p != b) sc_.skipTaken(static_cast<std::size_t>(p - b));
  }

  // The end of one row and the start of the next, "</row><row r="8" ...>", taken
  // together so that the scanner's open elements stay as they are: the next
  // row's number read as row() would. Anything else (a prefix, an empty row, a
  // row without a number or with a bad one, a tag cut off) is left to the scanner.
  const char* takeNextRow(const char* b, const char* e) {
    constexpr std::string_view kBoundary = "</row><row";
    if (!startsWith(b, e, kBoundary) || sc_.openName() != "row") return nullptr;
    const char* q = b + kBoundary.size();
    if (q >= e || *q != ' ') return nullptr;
    // The first of a name counts, as the scanner's lookup has it.
    std::string_view r, hidden;
    bool haveNumber = false, haveHidden = false, empty = false;
    q = xml::eachAttribute(q, e, empty, [&](std::string_view local, std::string_view value) {
      if (local == "r" && !haveNumber) {
        r = value;
        haveNumber = true;
      } else if (local == "hidden" && !haveHidden) {
        hidden = value;
        haveHidden = true;
      }
      return true;
    });
    if (!q || empty || !haveNumber || r.empty() || r.size() > 7) return nullptr;
    std::int32_t number = 0;
    for (const char ch : r) {
      if (static_cast<unsigned char>(ch - '0') >= 10) return nullptr;
      number = number * 10 + (ch - '0');
    }
    if (number == 0 || number > kMaxRows) return nullptr;
    beginRow(number);
    if (haveHidden && isTrue(hidden)) sheet_.hideRows(number, number);
    return q;
  }

  // What a cell's start tag says.
  struct Head {
    std::int32_t row = 0, column = 0;
    std::uint32_t style = 0;
    Type type = Type::kNumber;
    bool haveRef = false, selfClosing = false;
  };

  // Whether the `known` (1 to 7) bytes at p are the last reference's row digits;
  // eight buffered bytes compared at once.
  bool sameDigits(const char* p, std::size_t known) const {
    std::uint64_t here, last;
    std::memcpy(&here, p, 8);
    std::memcpy(&last, lastDigits_, 8);
    // The first bytes in memory are the low ones on a little-endian machine.
    const std::uint64_t low = (std::uint64_t{1} << (8 * known)) - 1;
    const std::uint64_t mask = std::endian::native == std::endian::little ? low : ~(~std::uint64_t{0} >> (8 * known));
    return ((here ^ last) & mask) == 0;
  }

  // The bytes a start tag written the commonest way takes at most:
  // <c r="XFD1048576" s="123456789" t="inlineStr"/>, with a byte to spare.
  static constexpr std::ptrdiff_t kQuickHead = 48;

  // A start tag written the commonest way, <c r="B7" s="3" t="s"> (the style and
  // the type optional, in that order), read with kQuickHead bytes buffered, so
  // that no byte needs its own bound check. Null for anything else, which
  // generalHead() reads.
  const char* quickHead(const char* b, Head& h) {
    const char* q = b + 2;
    if (std::memcmp(q, " r=\"", 4) != 0) return nullptr;
    q += 4;
    auto letter = [](char ch) { return static_cast<unsigned char>(ch - 'A') < 26; };
    auto digit = [](char ch) { return static_cast<unsigned char>(ch - '0') < 10; };
    if (!letter(*q)) return nullptr;
    std::int32_t column = *q++ - 'A' + 1;
    if (letter(*q)) {
      column = column * 26 + (*q++ - 'A' + 1);
      if (letter(*q)) {
        column = column * 26 + (*q++ - 'A' + 1);
        if (letter(*q)) return nullptr;
      }
    }
    // The cells of a row mostly repeat its number: compared, not read again.
    std::int32_t row = 0;
    const std::size_t known = lastDigitsSize_;
    if (known && q[known] == '"' && sameDigits(q, known)) {
      row = lastDigitsRow_;
      q += known;
    } else {
      const char* digits = q;
      for (; digit(*q) && q - digits < 8; ++q) row = row * 10 + (*q - '0');
      if (q == digits || q - digits > 7) return nullptr;
      lastDigitsSize_ = static_cast<std::uint8_t>(q - digits);
      std::memcpy(lastDigits_, digits, lastDigitsSize_);
      lastDigitsRow_ = row;
    }
    if (*q != '"' || row == 0 || row > kMaxRows || column > kMaxColumns) return nullptr;
    ++q;
    h.row = row;
    h.column = column;
    h.haveRef = true;
    if (std::memcmp(q, " s=\"", 4) == 0) {
      q += 4;
      const char* digits = q;
      std::uint32_t style = 0;
      for (; digit(*q) && q - digits < 10; ++q) style = style * 10 + static_cast<std::uint32_t>(*q - '0');
      if (q == digits || q - digits > 9 || *q != '"') return nullptr;
      h.style = style;
      ++q;
    }
    if (std::memcmp(q, " t=\"", 4) == 0) {
      const char* v = q + 4;
      // A quote for the letter is an empty value run into the next byte, which
      // the scanner refuses.
      if (static_cast<unsigned char>(v[0] - 'a') < 26 && v[1] == '"') {
        h.type = typeOf(std::string_view(v, 1));
        q = v + 2;
      } else if (std::memcmp(v, "inlineStr\"", 10) == 0) {
        h.type = Type::kString;
        q = v + 10;
      } else if (std::memcmp(v, "str\"", 4) == 0) {
        h.type = Type::kString;
        q = v + 4;
      } else {
        return nullptr;
      }
    }
    if (*q == '>') return q + 1;
    if (q[0] == '/' && q[1] == '>') {
      h.selfClosing = true;
      return q + 2;
    }
    return nullptr;
  }

  // Any start tag of a cell whose attributes are all written name="value" and
  // whose reference, if any, is good and in range; null otherwise, or where it
  // runs past e. The first attribute of a local name counts, as the scanner's
  // lookup has it. Only what quickHead() leaves comes here: attributes in
  // another order or with others between them, a tag near the end of the
  // buffered bytes.
  const char* generalHead(const char* b, const char* e, Head& h) {
    h = Head{};
    h.row = row_ ? row_ : 1;
    h.column = column_ + 1;
    bool haveStyle = false, haveType = false;
    const char* q = xml::eachAttribute(b + 2, e, h.selfClosing, [&](std::string_view local, std::string_view value) {
      // The first of a name counts, as the scanner's lookup has it.
      if (local.size() != 1) return true;
      if (local[0] == 'r' && !h.haveRef) {
        // A bad reference leaves the tag to the scanner, to report.
        if (!parseShortReference(value, h.row, h.column) && !parseReference(value, h.row, h.column)) return false;
        h.haveRef = true;
      } else if (local[0] == 's' && !haveStyle) {
        h.style = styleOf(value);
        haveStyle = true;
      } else if (local[0] == 't' && !haveType) {
        h.type = typeOf(value);
        haveType = true;
      }
      return true;
    });
    if (!q) return nullptr;
    if (h.haveRef ? h.row == 0 || h.row > kMaxRows || h.column > kMaxColumns : h.column > kMaxColumns) return nullptr;
    return q;
  }

  // The commonest cell bodies, <v>12.5</v></c> of a number or a shared
  // string's index and <is><t>text</t></is></c>, read and the cell kept; null
  // for anything else, which the general loop of takeCell() reads from q again.
  const char* takeQuickValue(const char* q, const char* e, const Head& h) {
    constexpr std::string_view kValueEnd = "</v></c>", kInline = "<is><t>", kInlineEnd = "</t></is></c>";
    if (startsWith(q, e, kInline)) {
      // Text that needs no decoding but the _xHHHH_ escapes that text() undoes.
      const char* from = q + kInline.size();
      const char* lt = xml::findTextStop(from, e);
      if (!startsWith(lt, e, kInlineEnd)) return nullptr;
      Cell c = emptyCell(h.column, h.style);
      text(c, h.row, Kind::kText, std::string_view(from, static_cast<std::size_t>(lt - from)));
      row_ = h.row;
      column_ = h.column;
      keep(h.row, c);
      return lt + kInlineEnd.size();
    }
    if (e - q < 3 || q[0] != '<' || q[1] != 'v' || q[2] != '>') return nullptr;
    const char* text = q + 3;
    Cell c = emptyCell(h.column, h.style);
    const char* lt;
    if (h.type == Type::kNumber) {
      bool exact = false;
      lt = scanDecimal(text, e, c.number, exact);
      if (lt == text || !exact) return nullptr;
      c.kind = Kind::kNumber;
    } else if (h.type == Type::kShared) {
      std::uint64_t index = 0;
      for (lt = text; lt < e && lt - text < 10 && static_cast<unsigned char>(*lt - '0') < 10; ++lt)
        index = index * 10 + static_cast<std::uint64_t>(*lt - '0');
      if (lt == text || lt - text > 9) return nullptr;
      c.kind = Kind::kShared;
      c.ref = index;
    } else {
      return nullptr;
    }
    if (!startsWith(lt, e, kValueEnd)) return nullptr;
    row_ = h.row;
    column_ = h.column;
    keep(h.row, c);
    return lt + kValueEnd.size();
  }

  // Reads the cell at b, converting its reference, style and value in the same
  // pass that finds where they end; returns the end of the cell, or null (see
  // takeCells).
  const char* takeCell(const char* b, const char* e) {
    if (e - b < 4 || b[0] != '<' || b[1] != 'c' || (b[2] != ' ' && b[2] != '>' && b[2] != '/')) return nullptr;
    Head h;
    const char* q = e - b >= kQuickHead ? quickHead(b, h) : nullptr;
    if (q && !h.selfClosing) {
      if (const char* end = takeQuickValue(q, e, h)) return end;
    }
    if (!q) q = generalHead(b, e, h);
    if (!q) return nullptr;

    Type type = h.type;
    Cell c = emptyCell(h.column, h.style);
    std::string_view value;
    bool haveValue = false, converted = false, haveFormula = false;
    bool selfClosing = h.selfClosing;
    while (!selfClosing) {
      if (e - q < 4 || q[0] != '<') return nullptr;
      if (q[1] == '/') {
        if (q[2] != 'c' || q[3] != '>') return nullptr;
        q += 4;
        break;
      }
      if (q[1] == 'i' && q[2] == 's' && q[3] == '>' && !haveValue) {
        // An inline string of one run whose text needs no decoding but the
        // _xHHHH_ escapes that text() undoes.
        constexpr std::string_view kText = "<t>", kPreserved = "<t xml:space=\"preserve\">", kEnd = "</t></is>";
        const char* text = q + 4;
        if (startsWith(text, e, kText))
          text += kText.size();
        else if (startsWith(text, e, kPreserved))
          text += kPreserved.size();
        else
          return nullptr;
        const char* lt = xml::findTextStop(text, e);
        if (!startsWith(lt, e, kEnd)) return nullptr;
        value = std::string_view(text, static_cast<std::size_t>(lt - text));
        type = Type::kString;
        haveValue = true;
        q = lt + kEnd.size();
      } else if (q[1] == 'v' && q[2] == '>' && !haveValue) {
        const char* text = q + 3;
        const char* lt = text;
        if (type == Type::kShared) {
          std::uint64_t index = 0;
          for (; lt < e && static_cast<unsigned char>(*lt - '0') < 10; ++lt)
            index = index * 10 + static_cast<std::uint64_t>(*lt - '0');
          if (lt < e && *lt == '<' && lt > text && lt - text <= 9) {
            c.kind = Kind::kShared;
            c.ref = index;
            converted = true;
          }
        } else if (type == Type::kNumber) {
          double number;
          bool exact = false;
          lt = scanDecimal(text, e, number, exact);
          if (lt > text && lt < e && *lt == '<') {
            // Too many digits to be exact by division: from_chars, as parseNumber would.
            if (!exact) {
              const auto [end, ec] = std::from_chars(text, lt, number);
              exact = ec == std::errc() && end == lt && std::isfinite(number);
            }
            if (exact) {
              c.kind = Kind::kNumber;
              c.number = number;
              converted = true;
            }
          } else {
            lt = text;
          }
        }
        // Values are short: one pass finds the end and what only the scanner decodes.
        if (lt >= e || *lt != '<') lt = xml::findTextStop(lt, e);
        if (e - lt < 4 || lt[0] != '<' || lt[1] != '/' || lt[2] != 'v' || lt[3] != '>') return nullptr;
        value = std::string_view(text, static_cast<std::size_t>(lt - text));
        haveValue = true;
        q = lt + 4;
      } else if (q[1] == 'f' && (q[2] == ' ' || q[2] == '>' || q[2] == '/')) {
        bool empty = false;
        q = xml::readTagRest(q + 2, e, nullptr, empty);
        if (!q) return nullptr;
        if (!empty) {
          // The formula's text holds no markup: its first '<' opens the end tag.
          const auto* lt = static_cast<const char*>(std::memchr(q, '<', static_cast<std::size_t>(e - q)));
          if (!lt || e - lt < 4 || lt[1] != '/' || lt[2] != 'f' || lt[3] != '>') return nullptr;
          q = lt + 4;
        }
        haveFormula = true;
      } else {
        return nullptr;
      }
    }
    if (h.haveRef) row_ = h.row;
    column_ = h.column;
    if (converted)
      keep(h.row, c);
    else
      store(h.row, c, type, value, haveValue, haveFormula);
    return q;
  }

  static Type typeOf(std::string_view t) {
    if (t == "s") return Type::kShared;
    if (t == "n" || t.empty()) return Type::kNumber;
    if (t == "str" || t == "inlineStr") return Type::kString;
    if (t == "b") return Type::kBool;
    if (t == "e") return Type::kError;
    if (t == "d") return Type::kDate;
    return Type::kOther;
  }

  void setValue(Cell& c, std::int32_t row, Type type, std::string_view value) {
    double number;
    std::uint64_t index;
    if (type == Type::kString) {
      text(c, row, Kind::kText, value);
    } else if (type == Type::kNumber) {
      if (parseNumber(value, number)) {
        c.kind = Kind::kNumber;
        c.number = number;
      } else if (!value.empty()) {
        text(c, row, Kind::kText, value);  // not a number after all: shown as written
      }
    } else if (type == Type::kShared) {
      if (parseIndex(value, index)) {
        c.kind = Kind::kShared;
        c.ref = index;
      }
    } else if (type == Type::kBool) {
      c.kind = Kind::kBool;
      c.ref = value == "1" || value == "true" || (parseNumber(value, number) && number != 0);
    } else if (type == Type::kError) {
      c.kind = Kind::kError;
      c.ref = sheet_.text(row, value);
    } else if (type == Type::kDate) {
      if (isoToSerial(value, dates_, number)) {
        c.kind = Kind::kNumber;
        c.number = number;
      } else if (!value.empty()) {
        text(c, row, Kind::kText, value);
      }
    } else {
      text(c, row, Kind::kText, value);  // a type we do not know: its value as written
    }
  }

  // Keeps the text in the block that will hold the cell, of `row`.
  void text(Cell& c, std::int32_t row, Kind kind, std::string_view value) {
    c.kind = kind;
    if (value.find("_x") == std::string_view::npos) {
      c.ref = sheet_.text(row, value);
      return;
    }
    decoded_.assign(value);
    decodeXEscapes(decoded_);
    c.ref = sheet_.text(row, decoded_);
  }

  void mergeCell() {
    std::string_view ref;
    if (!sc_.attr("ref", ref)) return;
    std::size_t colon = ref.find(':');
    Range m{};
    std::string_view a = ref.substr(0, colon);
    std::string_view b = colon == std::string_view::npos ? a : ref.substr(colon + 1);
    if (!parseReference(a, m.row1, m.col1) || !parseReference(b, m.row2, m.col2)) return;
    if (m.row1 > m.row2) std::swap(m.row1, m.row2);
    if (m.col1 > m.col2) std::swap(m.col1, m.col2);
    if (m.row1 < 1 || m.col1 < 1 || m.row1 > kMaxRows || m.col1 > kMaxColumns) return;
    m.row2 = std::min(m.row2, kMaxRows);
    m.col2 = std::min(m.col2, kMaxColumns);
    merges_.push_back(m);
  }

  XmlScanner& sc_;
  std::string_view part_;
  numfmt::DateSystem dates_;
  const std::atomic<bool>* cancel_;
  SheetBuilder sheet_;
  std::vector<Range> merges_;
  std::string value_;
  std::string decoded_;
  char lastDigits_[8] = {};  // the row digits of the last reference read, and their row
  std::uint8_t lastDigitsSize_ = 0;
  std::int32_t lastDigitsRow_ = 0;
  std::int32_t row_ = 0;
  std::int32_t column_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace

std::unique_ptr<Worksheet> parseWorksheet(XmlScanner& sc, std::size_t sizeHint, std::string_view part,
                                          std::shared_ptr<const BookData> book, const std::atomic<bool>* cancel,
                                          BlockSink* blocks) {
  return SheetParser(sc, sizeHint, part, std::move(book), cancel, blocks).run();
}

}  // namespace oq::xlsx
