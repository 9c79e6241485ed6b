// One table: its rows and cells, with their repeats written out only as far as
// something is shown or formatted, into the compact cell storage the other
// readers use.

#include "engine/ods/ods_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/cells.h"
#include "engine/iso_dates.h"
#include "engine/ods/ods_tags.h"
#include "engine/reader_errors.h"
#include "engine/sheet_blocks.h"
#include "engine/xml/text_search.h"
#include "engine/xml/xml_scanner.h"

namespace oq::ods {

namespace {

using xml::XmlScanner;
using Token = XmlScanner::Token;

constexpr std::int64_t kMaxRows = cells::kMaxRows;
constexpr std::int64_t kMaxColumns = cells::kMaxColumns;
// Repeat counts are taken up to here; every position beyond is off the sheet.
constexpr std::int64_t kRepeatCap = std::int64_t{1} << 40;
// A run of empty formatted cells reaching this far (the narrowest grids writers
// have used) formats the rest of its row or column, as a row or column format
// does; it holds no cell and leaves the used range alone.
constexpr std::int64_t kEdgeColumn = 1024;
constexpr std::int64_t kEdgeRow = 65536;
// Spaces that <text:s text:c="N"/> may ask for in one table: a few bytes of XML
// must not become gigabytes of text.
constexpr std::uint64_t kMaxSpaces = std::uint64_t{1} << 26;

constexpr int kNoStyle = -1;  // a cell or row that names no style of its own

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool parseDouble(std::string_view s, double& v) {
  s = trimmed(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size() && std::isfinite(v);
}

// An ISO 8601 duration as office:time-value holds it ("PT10H10M10.5S",
// "-P1DT2H"), in days.
bool parseDuration(std::string_view s, double& days) {
  s = trimmed(s);
  bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  if (s.empty() || s.front() != 'P') return false;
  s.remove_prefix(1);
  double seconds = 0;
  bool inTime = false, any = false;
  while (!s.empty()) {
    if (s.front() == 'T') {
      if (inTime) return false;
      inTime = true;
      s.remove_prefix(1);
      continue;
    }
    std::size_t n = 0;
    while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
    double v;
    if (n == 0 || n == s.size()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + n, v);
    if (ec != std::errc() || p != s.data() + n) return false;
    const char unit = s[n];
    if (unit == 'D' && !inTime)
      seconds += v * 86400;
    else if (unit == 'H' && inTime)
      seconds += v * 3600;
    else if (unit == 'M' && inTime)
      seconds += v * 60;
    else if (unit == 'S' && inTime)
      seconds += v;
    else
      return false;
    any = true;
    s.remove_prefix(n + 1);
  }
  if (!any || !std::isfinite(seconds)) return false;
  days = (negative ? -seconds : seconds) / 86400.0;
  return true;
}

// Local names of what a paragraph holds besides its own text (ODF: notes,
// ruby annotations, comments, drawing shapes): none of it is shown in the cell.
bool isOutsideParagraphText(std::string_view n) {
  static constexpr std::string_view kNames[] = {
      "annotation", "annotation-end", "note-body", "ruby-text", "frame",          "custom-shape", "rect",
      "line",       "polyline",       "polygon",   "path",      "circle",         "ellipse",      "connector",
      "caption",    "measure",        "control",   "g",         "regular-polygon"};
  return std::find(std::begin(kNames), std::end(kNames), n) != std::end(kNames);
}

// Appends a paragraph's decoded text as the writer displayed it: white space
// collapses to one space, dropped at the paragraph's start (`afterSpace` true).
void appendCollapsed(std::string_view text, std::string& out, bool& afterSpace) {
  const char* p = text.data();
  const char* const e = p + text.size();
  while (p < e) {
    const char* s = p;
    while (s < e && !isSpace(*s)) ++s;
    if (s > p) {
      out.append(p, s);
      afterSpace = false;
    }
    if (s == e) return;
    if (!afterSpace) out += ' ';
    afterSpace = true;
    p = s + 1;
  }
}

// On a row's start tag: moves past its end tag, giving the cells its repeats
// stand for (as repeatedCells counts them) where they show something, as a
// table reads them.
std::uint64_t skipRow(XmlScanner& sc) {
  std::string_view v;
  const std::uint64_t rows = sc.attr("number-rows-repeated", v) ? repeatCount(v) : 1;
  if (sc.selfClosing()) {
    sc.skipElement();
    return 0;
  }
  const std::size_t depth = sc.depth();
  std::uint64_t cells = 0;
  for (;;) {
    const Token t = sc.next();
    if (t == Token::kEnd) {
      if (sc.depth() < depth) return cells;
      continue;
    }
    if (t == Token::kEof) return cells;
    if (sc.name() != "table-cell") {
      sc.skipElement();  // a covered cell shows nothing
      continue;
    }
    const std::uint64_t columns = sc.attr("number-columns-repeated", v) ? repeatCount(v) : 1;
    bool shows = sc.attr("value-type", v) || sc.attr("formula", v);
    if (sc.selfClosing() || shows) {
      sc.skipElement();
    } else {
      // A text, even an empty one, is a paragraph of the cell.
      const std::size_t cellDepth = sc.depth();
      for (Token c; (c = sc.next()) != Token::kEof;) {
        if (c == Token::kEnd) {
          if (sc.depth() < cellDepth) break;
          continue;
        }
        if (sc.name() == "p" || sc.name() == "h") shows = true;
        sc.skipElement();
      }
    }
    cells += repeatedCells(rows, columns, shows);
  }
}

// Inside the table whose start tag was at `depth`: moves past its end tag,
// giving the cells the repeated rows and cells passed over stand for. Whole
// rows buffered in their common form are passed over straight from the bytes;
// everything else goes through the scanner, which checks it as skipping the
// table would.
std::uint64_t skipRestOfTable(XmlScanner& sc, std::size_t depth) {
  StartTags tags;
  std::uint64_t repeats = 0;
  for (;;) {
    if (const std::size_t n = tags.wholeElementAt(sc.atHand(), &repeats)) {
      sc.skipTaken(n);
      continue;
    }
    const Token t = sc.next();
    if (t == Token::kEnd) {
      if (sc.depth() < depth) return repeats;
      continue;
    }
    if (t == Token::kEof) return repeats;  // the scanner has said what is wrong already
    const std::string_view n = sc.name();
    // Rows inside groups are passed over one by one, like those outside.
    if (isRowOrColumnGroup(n)) continue;
    if (n == "table-row")
      repeats += skipRow(sc);
    else
      sc.skipElement();
  }
}

class TableParser {
 public:
  TableParser(XmlScanner& sc, std::size_t sizeHint, const std::string& name, std::string_view part,
              std::size_t maxCells, RepeatTally& tally, const std::atomic<bool>* cancel, BlockSink* blocks)
      : sc_(sc),
        name_(name),
        part_(part),
        maxCells_(maxCells),
        tally_(tally),
        sheet_(cells::generalBook(), blocks, cancel),
        stop_(cancel) {
    // Space reserved for the cells a content of this size can hold, at a few dozen bytes of XML a cell.
    sheet_.reserve(sizeHint / 32 + 16, sizeHint / 64 + 64);
  }

  std::unique_ptr<Worksheet> run() {
    tally_.table = 0;
    if (sc_.selfClosing()) {
      sc_.next();
      return finish();
    }
    depth_ = sc_.depth();
    const std::size_t depth = depth_;
    for (;;) {
      Token t = sc_.next();
      if (t == Token::kEof) break;
      stop_.at(sc_.offset());
      if (t == Token::kEnd) {
        if (sc_.depth() < depth) break;
        continue;
      }
      std::string_view n = sc_.name();
      if (n == "table-row") {
        row();
      } else if (n == "table-column") {
        column();
        sc_.skipElement();
      } else if (isRowOrColumnGroup(n)) {
        continue;  // groups of rows or columns: read on inside
      } else {
        sc_.skipElement();  // shapes, named ranges, forms, soft page breaks
      }
    }
    return finish();
  }

 private:
  std::unique_ptr<Worksheet> finish() { return sheet_.finish({}); }

  enum class Value : std::uint8_t { kText, kNumber, kBool };
  // A run of filled cells in the row being read.
  struct Run {
    std::int64_t column;
    std::int64_t count;
    Value kind;
    double number;
    std::uint64_t ref;  // text handle, or the boolean
    // A text: where it is in texts_, and the block its handle is of (none yet).
    std::size_t textAt = 0, textSize = 0;
    std::uint64_t generation = UINT64_MAX;
  };
  // Columns up to `end` (inclusive) with this default cell style; neighbours differ.
  struct ColumnStyle {
    std::int64_t end;
    int style;
  };

  std::string where() const { return "table \"" + name_ + "\" in " + std::string(part_); }

  // Attributes by local name, from the scanner's current start tag.
  auto scanned() const {
    return [this](std::string_view local, std::string_view& v) { return sc_.attr(local, v); };
  }

  template <class Attrs>
  static std::int64_t repeat(const Attrs& attrs, std::string_view attr) {
    std::string_view v;
    std::uint64_t n = 0;
    if (!attrs(attr, v)) return 1;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc::result_out_of_range) return kRepeatCap;
    if (ec != std::errc() || p != v.data() + v.size() || n == 0) return 1;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(n, kRepeatCap));
  }

  template <class Attrs>
  int styleOf(const Attrs& attrs, std::string_view attr) {
    std::string_view v;
    if (!attrs(attr, v)) return kNoStyle;
    // Looked up once a cell: a name seen before costs no string of its own.
    if (auto it = styles_.find(v); it != styles_.end()) return it->second;
    return styles_.emplace(std::string(v), static_cast<int>(styles_.size())).first->second;
  }

  // "collapse" (hidden by hand) or "filter" (hidden by a filter); "visible" is the default.
  static bool hiddenBy(std::string_view visibility) { return visibility == "collapse" || visibility == "filter"; }

  void column() {
    const std::int64_t n = repeat(scanned(), "number-columns-repeated");
    const int style = styleOf(scanned(), "default-cell-style-name");
    if (declared_ >= kRepeatCap) return;
    std::string_view visibility;
    if (!sheet_.inBlocks() && declared_ < kMaxColumns && sc_.attr("visibility", visibility) && hiddenBy(visibility))
      sheet_.hideColumns(static_cast<std::int32_t>(declared_ + 1),
                         static_cast<std::int32_t>(std::min(declared_ + n, kMaxColumns)));
    declared_ = std::min(declared_ + n, kRepeatCap);
    if (!columns_.empty() && columns_.back().style == style)
      columns_.back().end = declared_;
    else
      columns_.push_back({declared_, style});
  }

  // The last column of first..last whose default cell style is not `style`; 0 for none.
  // Neighbouring entries of columns_ differ, so at most two are looked at.
  std::int64_t lastColumnStyledOtherThan(std::int64_t first, std::int64_t last, int style) const {
    auto it = std::lower_bound(columns_.begin(), columns_.end(), last,
                               [](const ColumnStyle& c, std::int64_t v) { return c.end < v; });
    if (it == columns_.end() || it->style != style) return last;
    std::int64_t before = it == columns_.begin() ? 0 : (it - 1)->end;
    return before >= first ? before : 0;
  }

  void row() {
    const std::int64_t n = repeat(scanned(), "number-rows-repeated");
    const int rowStyle = styleOf(scanned(), "default-cell-style-name");
    std::string_view visibility;
    if (!sheet_.inBlocks() && row_ <= kMaxRows && sc_.attr("visibility", visibility) && hiddenBy(visibility))
      sheet_.hideRows(static_cast<std::int32_t>(row_), static_cast<std::int32_t>(std::min(row_ + n - 1, kMaxRows)));
    spans_.clear();
    runs_.clear();
    texts_.clear();
    cellsInRow_ = 0;
    rowColumns_ = rowCells_ = 0;
    std::int64_t column = 1, extent = 0;
    if (sc_.selfClosing()) {
      sc_.next();
    } else {
      for (;;) {
        if (quickCell(rowStyle, column, extent)) {
          ++cellsInRow_;
          continue;
        }
        Token t = sc_.next();
        if (t != Token::kStart) break;  // the row's end tag
        std::string_view name = sc_.name();
        if (name == "table-cell" || name == "covered-table-cell")
          cell(name == "covered-table-cell", rowStyle, column, extent);
        else
          sc_.skipElement();
      }
    }
    emit(n, extent);
    row_ = std::min(row_ + n, kRepeatCap);
  }

  enum class Type : std::uint8_t { kNone, kFloat, kDate, kTime, kBool, kString, kOther };
  // What a cell's start tag says of it.
  struct CellTag {
    std::int64_t repeat;
    int style;
    Type type;
    bool formula;
    std::string_view value;  // as written; most cells show a paragraph instead
    // The merged area it starts, in columns and rows; 1 by 1 for none.
    std::int64_t spanColumns = 1, spanRows = 1;
  };

  // The value is decoded only where it is used: most cells show a paragraph.
  template <class Attrs>
  CellTag cellTag(const Attrs& attrs) {
    CellTag tag{repeat(attrs, "number-columns-repeated"), styleOf(attrs, "style-name"), Type::kNone, false, {}};
    std::string_view v;
    if (attrs("value-type", v)) {
      if (v == "float" || v == "percentage" || v == "currency")
        tag.type = Type::kFloat;
      else if (v == "date")
        tag.type = Type::kDate;
      else if (v == "time")
        tag.type = Type::kTime;
      else if (v == "boolean")
        tag.type = Type::kBool;
      else if (v == "string")
        tag.type = Type::kString;
      else
        tag.type = Type::kOther;
    }
    const char* valueAttr = tag.type == Type::kFloat    ? "value"
                            : tag.type == Type::kDate   ? "date-value"
                            : tag.type == Type::kTime   ? "time-value"
                            : tag.type == Type::kBool   ? "boolean-value"
                            : tag.type == Type::kString ? "string-value"
                                                        : nullptr;
    if (valueAttr && attrs(valueAttr, v)) tag.value = v;
    tag.formula = attrs("formula", v);
    // Merged areas matter only to a sheet read whole (see SheetBuilder::merged).
    if (!sheet_.inBlocks()) {
      tag.spanColumns = repeat(attrs, "number-columns-spanned");
      tag.spanRows = repeat(attrs, "number-rows-spanned");
    }
    return tag;
  }

  // Reads one cell element, repeated or not, at `column` and moves past it.
  void cell(bool covered, int rowStyle, std::int64_t& column, std::int64_t& extent) {
    CellTag tag = cellTag(scanned());
    // Attribute values last only until the scanner moves on.
    rawValue_.assign(tag.value);
    tag.value = rawValue_;
    text_.clear();
    int paragraphs = 0;
    if (sc_.selfClosing()) {
      sc_.next();
    } else {
      while (sc_.next() == Token::kStart) {
        std::string_view name = sc_.name();
        if (name == "p" || name == "h") {
          if (paragraphs++) text_ += '\n';
          paragraph(text_);
        } else {
          sc_.skipElement();  // comments, shapes anchored to the cell, detective marks
        }
      }
    }
    place(covered, rowStyle, tag, paragraphs, column, extent);
  }

  // Where the buffered bytes start with a cell written in one of the common
  // ways (no paragraph, or paragraphs of plain text, all of it buffered):
  // reads it as cell() would and moves past it. Otherwise moves nothing and
  // returns false, and the scanner reads the cell, saying what is wrong with it
  // where anything is.
  bool quickCell(int rowStyle, std::int64_t& column, std::int64_t& extent) {
    static constexpr std::string_view kCell = "table:table-cell", kCovered = "table:covered-table-cell";
    static constexpr std::string_view kParagraph = "text:p", kParagraphEnd = "</text:p>";
    const std::string_view at = sc_.atHand();
    const char* p = at.data();
    const char* const end = p + at.size();
    while (p < end && isSpace(*p)) ++p;
    if (end - p < 2 || p[0] != '<' || p[1] == '/' || p[1] == '!' || p[1] == '?') return false;
    bool selfClosing = false;
    std::string_view name;
    p = tags_.read(p, end, &quickAttrs_, selfClosing, name, cellsInRow_);
    if (!p) return false;
    bool covered = false;
    if (name == kCovered)
      covered = true;
    else if (name != kCell)
      return false;
    text_.clear();
    int paragraphs = 0;
    if (!selfClosing) {
      for (;;) {
        if (p < end && *p != '<') p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        if (!p || end - p < 2) return false;
        if (p[1] == '/') {
          const std::string_view endTag = covered ? "</table:covered-table-cell>" : "</table:table-cell>";
          if (static_cast<std::size_t>(end - p) < endTag.size() || std::memcmp(p, endTag.data(), endTag.size()) != 0)
            return false;
          p += endTag.size();
          break;
        }
        if (!startsTag(p + 1, end, kParagraph)) return false;
        bool empty = false;
        p = readTagRest(p + 1 + kParagraph.size(), end, nullptr, empty);
        if (!p) return false;
        if (paragraphs++) text_ += '\n';
        if (empty) continue;
        // Mostly plain text up to the paragraph's end; an entity or a CR is decoded first.
        const char* lt = xml::findTextStop(p, end);
        const bool plain = lt < end && *lt == '<';
        if (!plain) lt = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        if (!lt || static_cast<std::size_t>(end - lt) < kParagraphEnd.size() ||
            std::memcmp(lt, kParagraphEnd.data(), kParagraphEnd.size()) != 0)
          return false;
        const std::string_view raw(p, static_cast<std::size_t>(lt - p));
        bool afterSpace = true;
        if (plain) {
          appendCollapsed(raw, text_, afterSpace);
        } else {
          raw_.clear();
          xml::appendXmlText(raw, raw_);
          appendCollapsed(raw_, text_, afterSpace);
        }
        p = lt + kParagraphEnd.size();
      }
    }
    const CellTag tag = cellTag(quickAttrs_);
    sc_.skipTaken(static_cast<std::size_t>(p - at.data()));
    place(covered, rowStyle, tag, paragraphs, column, extent);
    return true;
  }

  // Places the cell read, repeated or not, at `column`.
  void place(bool covered, int rowStyle, const CellTag& tag, int paragraphs, std::int64_t& column,
             std::int64_t& extent) {
    const std::int64_t n = tag.repeat;
    const int style = tag.style;
    const Type type = tag.type;
    const bool formula = tag.formula;
    const std::int64_t first = column, last = std::min(column + n - 1, kRepeatCap);
    column = std::min(column + n, kRepeatCap);
    if (!covered && (tag.spanColumns > 1 || tag.spanRows > 1) && first <= kMaxColumns)
      spans_.push_back({first, tag.spanColumns, tag.spanRows});
    if (!covered && (type != Type::kNone || formula || paragraphs > 0)) {
      if (last > kMaxColumns)
        throw WorkbookError(where() + " has a filled cell beyond the 16,384 columns of a worksheet (row " +
                            std::to_string(row_) + ")");
      Run r{first, last - first + 1, Value::kText, 0, 0};
      double number;
      // A text is kept in the sheet when its cells are: a block handed over
      // between the rows a repeated row gives takes its texts with it.
      auto keep = [&](const std::string& t) {
        r.textAt = texts_.size();
        r.textSize = t.size();
        texts_ += t;
      };
      if (paragraphs == 0) {
        value_.clear();
        xml::appendXmlText(tag.value, value_);
      }
      if (paragraphs > 0) {
        keep(text_);
      } else if (type == Type::kFloat && parseDouble(value_, number)) {
        r.kind = Value::kNumber;
        r.number = number;
      } else if (type == Type::kDate && isoToSerial(value_, numfmt::DateSystem::k1900, number)) {
        r.kind = Value::kNumber;
        r.number = number;
      } else if (type == Type::kTime && parseDuration(value_, number)) {
        r.kind = Value::kNumber;
        r.number = number;
      } else if (type == Type::kBool && (trimmed(value_) == "true" || trimmed(value_) == "false")) {
        r.kind = Value::kBool;
        r.ref = trimmed(value_) == "true";
      } else {
        keep(value_);  // a string, or a value as written that is no such value
      }
      runs_.push_back(r);
      // What it stands for beyond itself, as often as the row is repeated.
      rowColumns_ += static_cast<std::uint64_t>(r.count);
      ++rowCells_;
      return;
    }
    // Shows nothing; counts towards the used range when it is covered by a merged
    // area or formatted otherwise than its row or column, unless it runs to the
    // edge (a whole-row format).
    if (first > kMaxColumns || last >= std::max(kEdgeColumn, std::min(declared_, kMaxColumns))) return;
    std::int64_t reach = 0;
    if (covered)
      reach = last;
    else if (style == kNoStyle)
      reach = 0;
    else if (rowStyle != kNoStyle)
      reach = style != rowStyle ? last : 0;
    else
      reach = lastColumnStyledOtherThan(first, last, style);
    extent = std::max(extent, reach);
  }

  // Past a cap: the rest of the table is passed over, so that the workbook
  // learns what the whole of it stands for and reads on after it.
  [[noreturn]] void overCap() {
    tally_.table += skipRestOfTable(sc_, depth_);
    throw TableOverCap(where() + " holds more than " + withCommas(maxCells_) +
                           " cells once its repeated rows and cells are written out",
                       tally_.table);
  }

  // Writes the row read `n` times from row_ on.
  void emit(std::int64_t n, std::int64_t extent) {
    const std::int64_t last = std::min(row_ + n - 1, kRepeatCap);
    if (rowCells_) tally_.table += static_cast<std::uint64_t>(std::min(n, kMaxRows)) * rowColumns_ - rowCells_;
    if (!runs_.empty()) {
      if (last > kMaxRows) throw WorkbookError(where() + " has a filled row beyond the 1,048,576 rows of a worksheet");
      std::uint64_t perRow = 0;
      for (const Run& r : runs_) perRow += static_cast<std::uint64_t>(r.count);
      if (sheet_.cellCount() + perRow * static_cast<std::uint64_t>(n) > maxCells_) overCap();
    }
    // Checked before the row is written out: what a workbook's repeats stand
    // for reaches the output only up to the cap.
    if (tally_.before + tally_.table > maxCells_) overCap();
    if (!runs_.empty()) {
      // What the row's texts take in the output at least, each time the row
      // is written out: the size check sees what its repeats stand for.
      std::uint64_t shown = 0;
      for (const Run& run : runs_)
        if (run.kind == Value::kText) shown += static_cast<std::uint64_t>(run.count) * run.textSize;
      for (std::int64_t r = row_; r <= last; ++r) {
        const auto row = static_cast<std::int32_t>(r);
        // A block is handed over here if at all, before any text of the row is
        // looked at: none goes between the row's cells.
        sheet_.startRow(row);
        if (shown && row >= 2) sheet_.shownText(row, shown);
        for (Run& run : runs_) {
          if (run.kind == Value::kText && run.generation != sheet_.generation()) {
            run.ref = sheet_.text(row, std::string_view(texts_).substr(run.textAt, run.textSize));
            run.generation = sheet_.generation();
          }
          for (std::int64_t c = run.column; c < run.column + run.count; ++c) {
            cells::Cell cell{};
            cell.column = static_cast<std::uint16_t>(c);
            if (run.kind == Value::kNumber) {
              cell.kind = cells::Kind::kNumber;
              cell.number = run.number;
            } else {
              cell.kind = run.kind == Value::kBool ? cells::Kind::kBool : cells::Kind::kText;
              cell.ref = run.ref;
            }
            sheet_.add(row, cell);
          }
        }
      }
    }
    // Each row the element stands for starts its merged areas anew.
    for (std::int64_t r = row_; !spans_.empty() && r <= std::min(last, kMaxRows) && merges_ < kMaxMerges; ++r)
      for (const Span& a : spans_) {
        sheet_.merged({static_cast<std::int32_t>(r), static_cast<std::int32_t>(a.column),
                       static_cast<std::int32_t>(std::min(r + a.rows - 1, kMaxRows)),
                       static_cast<std::int32_t>(std::min(a.column + a.columns - 1, kMaxColumns))});
        ++merges_;
      }
    // Empty formatted rows down to the edge are a column format.
    if (extent > 0 && row_ <= kMaxRows && (!runs_.empty() || last < kEdgeRow))
      sheet_.extendTo(static_cast<std::int32_t>(std::min(last, kMaxRows)), static_cast<std::int32_t>(extent));
  }

  // On a <text:p> or <text:h>: appends its text as the writer displayed it. White
  // space in the XML collapses to one space and is dropped at the start;
  // <text:s>, <text:tab> and <text:line-break> stand for what they name.
  void paragraph(std::string& out) {
    if (sc_.selfClosing()) {
      sc_.next();
      return;
    }
    const std::size_t depth = sc_.depth();
    bool afterSpace = true;
    for (;;) {
      raw_.clear();
      Token t = sc_.nextWithText(raw_);
      appendCollapsed(raw_, out, afterSpace);
      if (t == Token::kEof) return;
      if (t == Token::kEnd) {
        if (sc_.depth() < depth) return;
        continue;
      }
      std::string_view n = sc_.name();
      if (n == "s") {
        std::uint64_t count = 1;
        std::string_view c;
        if (sc_.attr("c", c)) {
          auto [p, ec] = std::from_chars(c.data(), c.data() + c.size(), count);
          if (ec == std::errc::result_out_of_range)
            count = kMaxSpaces + 1;
          else if (ec != std::errc() || p != c.data() + c.size())
            count = 1;
        }
        if (count > kMaxSpaces - spaces_)
          throw WorkbookError(where() + " asks for more than " + withCommas(kMaxSpaces) + " repeated spaces");
        spaces_ += count;
        out.append(count, ' ');
        afterSpace = false;
        sc_.skipElement();
      } else if (n == "tab") {
        out += '\t';
        afterSpace = false;
        sc_.skipElement();
      } else if (n == "line-break") {
        out += '\n';
        afterSpace = false;
        sc_.skipElement();
      } else if (isOutsideParagraphText(n)) {
        sc_.skipElement();
      }
      // Anything else (spans, links, fields) holds text of the paragraph: read on inside.
    }
  }

  XmlScanner& sc_;
  const std::string& name_;
  std::string_view part_;
  std::size_t maxCells_;
  RepeatTally& tally_;
  std::size_t depth_ = 0;  // of the table's start tag
  // The cell elements of the row being read that show something, and the
  // columns they repeat over.
  std::uint64_t rowColumns_ = 0, rowCells_ = 0;
  SheetBuilder sheet_;
  ByteCancelCheck stop_;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> styles_;
  std::vector<ColumnStyle> columns_;
  std::int64_t declared_ = 0;  // columns the table declares
  std::int64_t row_ = 1;       // the row the next row element starts at
  std::vector<Run> runs_;
  // The merged areas the row's cells start.
  struct Span {
    std::int64_t column, columns, rows;
  };
  std::vector<Span> spans_;
  // A repeated row of merged areas could list billions of them.
  static constexpr std::size_t kMaxMerges = std::size_t{1} << 20;
  std::size_t merges_ = 0;
  std::string rawValue_, value_, text_, raw_;
  TagAttributes quickAttrs_;
  StartTags tags_;
  std::size_t cellsInRow_ = 0;  // cells read quickly so far in the row
  std::string texts_;           // the texts of the row's runs
  std::uint64_t spaces_ = 0;
};

}  // namespace

std::unique_ptr<Worksheet> readTable(XmlScanner& sc, std::size_t sizeHint, const std::string& name,
                                     std::string_view part, std::size_t maxCells, RepeatTally& tally,
                                     const std::atomic<bool>* cancel, BlockSink* blocks) {
  return TableParser(sc, sizeHint, name, part, maxCells, tally, cancel, blocks).run();
}

std::uint64_t skipTable(XmlScanner& sc) {
  if (sc.selfClosing()) {
    sc.skipElement();
    return 0;
  }
  return skipRestOfTable(sc, sc.depth());
}

}  // namespace oq::ods
