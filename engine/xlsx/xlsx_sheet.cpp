// One worksheet: parsed once from its part into compact cell records.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/xlsx/xlsx_parts.h"
#include "engine/xlsx/xml_scanner.h"

namespace oq::xlsx {

namespace {

using cells::Cell;
using cells::Kind;
using cells::kMaxColumns;
using cells::kMaxRows;
using cells::Range;
using XlsxWorksheet = cells::Sheet;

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

bool parseNumber(std::string_view s, double& v) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty() && std::isfinite(v);
}

class SheetParser {
 public:
  SheetParser(XmlScanner& sc, std::size_t sizeHint, std::string_view part, std::shared_ptr<const BookData> book,
              const std::atomic<bool>* cancel)
      : sc_(sc), part_(part), dates_(book->dates), cancel_(cancel),
        sheet_(std::make_unique<XlsxWorksheet>(std::move(book))) {
    value_.reserve(64);
    // A cell takes a dozen bytes of XML at least.
    sheet_->reserve(sizeHint / 12 + 16, sizeHint / 64 + 64);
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
        if (n == "c") cell();
        else if (n == "row") row();
      } else if (n == "sheetData") {
        inData = true;
      } else if (n == "mergeCell") {
        mergeCell();
      }
    }
    sheet_->finish(std::move(merges_));
    return std::move(sheet_);
  }

 private:
  // `what` names the position: "cell reference XFE1", "row 1048577", ...
  [[noreturn]] void beyond(const std::string& what, bool rows) {
    throw WorkbookError(what + " in " + std::string(part_) +
                        (rows ? " is beyond the 1,048,576 rows of a worksheet"
                              : " is beyond the 16,384 columns of a worksheet"));
  }

  void row() {
    std::string_view r;
    if (sc_.attr("r", r)) {
      std::uint64_t v = 0;
      if (!parseUnsigned(r, v) || v == 0) sc_.fail("bad row number \"" + std::string(r) + "\"");
      if (v > kMaxRows) beyond("row " + std::string(r), true);
      row_ = static_cast<std::int32_t>(v);
    } else {
      if (row_ >= kMaxRows) beyond("a row after row 1048576", true);
      ++row_;
    }
    column_ = 0;
  }

  void cell() {
    if ((++count_ & 0xFFFF) == 0 && cancel_ && cancel_->load(std::memory_order_relaxed)) throw ParseCancelled{};
    std::string_view ref, type, style;
    std::int32_t row = row_ ? row_ : 1;
    std::int32_t column = column_ + 1;
    if (sc_.attr("r", ref)) {
      if (!parseReference(ref, row, column) || row == 0)
        sc_.fail("bad cell reference \"" + std::string(ref) + "\"");
      if (row > kMaxRows) beyond("cell reference " + std::string(ref), true);
      if (column > kMaxColumns) beyond("cell reference " + std::string(ref), false);
      row_ = row;
    } else if (column > kMaxColumns) {
      beyond("a cell after XFD" + std::to_string(row), false);
    }
    column_ = column;
    Cell c{};
    c.column = static_cast<std::uint16_t>(column);
    c.kind = Kind::kEmpty;
    std::uint64_t s = 0;
    if (sc_.attr("s", style) && parseUnsigned(style, s) && s <= UINT32_MAX) c.style = static_cast<std::uint32_t>(s);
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
    if (haveValue || haveInline) setValue(c, t, haveInline);
    // A record with neither a value, nor a formula, nor a style other than the
    // default holds nothing: some writers pad rows with them out to column XFD.
    if (haveValue || haveInline || haveFormula || c.style != 0) sheet_->add(row, c);
  }

  enum class Type { kNumber, kShared, kBool, kError, kString, kDate, kOther };
  static Type typeOf(std::string_view t) {
    if (t == "s") return Type::kShared;
    if (t == "n" || t.empty()) return Type::kNumber;
    if (t == "str" || t == "inlineStr") return Type::kString;
    if (t == "b") return Type::kBool;
    if (t == "e") return Type::kError;
    if (t == "d") return Type::kDate;
    return Type::kOther;
  }

  void setValue(Cell& c, Type type, bool isInline) {
    double number;
    std::uint64_t index;
    if (isInline || type == Type::kString) {
      text(c, Kind::kText);
    } else if (type == Type::kNumber) {
      if (parseNumber(value_, number)) {
        c.kind = Kind::kNumber;
        c.number = number;
      } else if (!value_.empty()) {
        text(c, Kind::kText);  // not a number after all: shown as written
      }
    } else if (type == Type::kShared) {
      std::string_view v = value_;
      while (!v.empty() && (v.front() == ' ' || v.front() == '\n' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\n' || v.back() == '\t')) v.remove_suffix(1);
      if (parseUnsigned(v, index)) {
        c.kind = Kind::kShared;
        c.ref = index;
      }
    } else if (type == Type::kBool) {
      c.kind = Kind::kBool;
      c.ref = value_ == "1" || value_ == "true" || (parseNumber(value_, number) && number != 0);
    } else if (type == Type::kError) {
      c.kind = Kind::kError;
      c.ref = sheet_->addText(value_);
    } else if (type == Type::kDate) {
      if (isoToSerial(value_, dates_, number)) {
        c.kind = Kind::kNumber;
        c.number = number;
      } else if (!value_.empty()) {
        text(c, Kind::kText);
      }
    } else {
      text(c, Kind::kText);  // a type we do not know: its value as written
    }
  }

  void text(Cell& c, Kind kind) {
    decodeXEscapes(value_);
    c.kind = kind;
    c.ref = sheet_->addText(value_);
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
  std::unique_ptr<XlsxWorksheet> sheet_;
  std::vector<Range> merges_;
  std::string value_;
  std::int32_t row_ = 0;
  std::int32_t column_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace

std::unique_ptr<Worksheet> parseWorksheet(XmlScanner& sc, std::size_t sizeHint, std::string_view part,
                                          std::shared_ptr<const BookData> book, const std::atomic<bool>* cancel) {
  return SheetParser(sc, sizeHint, part, std::move(book), cancel).run();
}

}  // namespace oq::xlsx
