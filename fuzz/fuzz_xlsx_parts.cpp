// Raw bytes into the parsers of the large workbook parts: the worksheet
// scanner, the shared-string table and the styles part. The first byte picks
// the parser and whether the bytes arrive whole or in small pieces, so that a
// token split across a refill is exercised as well; for a worksheet in pieces,
// the readings whole, in pieces copied or lent, and in blocks of a few cells
// are compared.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/workbook.h"
#include "engine/xlsx/xlsx_parts.h"
#include "engine/xml/xml_scanner.h"
#include "fuzz/piece_sources.h"
#include "fuzz/sheet_readings.h"

namespace {

using namespace oq;
using namespace oq::xlsx;
using namespace oq::xml;

using fuzz::LendingSource;
using fuzz::PieceSource;

std::shared_ptr<const BookData> book(numfmt::DateSystem dates) {
  auto b = std::make_shared<BookData>();
  for (const char* s : {"alpha", "", "gamma \xC3\xA9"}) {
    b->strings.chars += s;
    b->strings.ends.push_back(static_cast<std::uint32_t>(b->strings.chars.size()));
  }
  b->styles = defaultStyles();
  for (const char* code : {"0.00", "yyyy-mm-dd hh:mm:ss", "@", "[h]:mm;\"neg\";\"zero\";[Red]@"}) {
    b->styles.styleFormat.push_back(static_cast<std::uint32_t>(b->styles.formats.size()));
    b->styles.formats.emplace_back(code);
  }
  b->dates = dates;
  return b;
}

constexpr std::string_view kSheet = "xl/worksheets/sheet1.xml";

// The sheet read whole, in pieces copied or lent, and in blocks must agree:
// the quick path for common cells and the scanner's own must read alike, and
// where the blocks claim to be the sheet, what a writer makes of them is what
// it makes of the whole sheet.
void compareSheetReadings(std::string_view doc, std::size_t piece, numfmt::DateSystem dates) {
  auto parseFrom = [&](XmlScanner& sc) {
    return [&](BlockSink* sink) { return parseWorksheet(sc, doc.size(), kSheet, book(dates), nullptr, sink); };
  };
  XmlScanner whole(doc, kSheet);
  const fuzz::Reading a = fuzz::parsedWhole(parseFrom(whole));
  PieceSource copied(doc, piece);
  XmlScanner sc1(copied, piece, kSheet);
  if (!(fuzz::parsedWhole(parseFrom(sc1)) == a)) __builtin_trap();
  LendingSource lent(doc, piece);
  XmlScanner sc2(lent, piece, kSheet);
  if (!(fuzz::parsedWhole(parseFrom(sc2)) == a)) __builtin_trap();
  XmlScanner sc3(doc, kSheet);
  fuzz::compareWithWhole(a, fuzz::parsedInBlocks(piece % 7 + 1, parseFrom(sc3)));
}

void readSheet(XmlScanner& sc, std::size_t size, numfmt::DateSystem dates) {
  std::unique_ptr<Worksheet> ws = parseWorksheet(sc, size, kSheet, book(dates), nullptr);
  // Every cell of a small used range, and a few probes beyond it.
  std::string out;
  std::int32_t rows = std::min(ws->lastRow(), 64), cols = std::min(ws->lastColumn(), 64);
  for (std::int32_t r = 0; r <= rows + 1; ++r)
    for (std::int32_t c = 0; c <= cols + 1; ++c) ws->appendText(r, c, out);
  ws->appendText(ws->lastRow(), ws->lastColumn(), out);
  ws->appendText(-1, -1, out);
  ws->appendText(INT32_MAX, INT32_MAX, out);
}

void readStrings(XmlScanner& sc, std::size_t size) {
  SharedStrings s = parseSharedStrings(sc, size, "xl/sharedStrings.xml");
  std::size_t total = 0;
  for (std::size_t i = 0; i < s.size(); ++i) total += s.at(i).size();
  if (total > s.chars.size()) __builtin_trap();
}

// The table read whole and in pieces copied or lent must agree: the quick
// path for plain items and the scanner's own must read alike.
void compareStringReadings(std::string_view doc, std::size_t piece) {
  auto read = [&](XmlScanner& sc) {
    std::string out;
    try {
      SharedStrings s = parseSharedStrings(sc, doc.size(), "xl/sharedStrings.xml");
      for (std::size_t i = 0; i < s.size(); ++i) out.append(s.at(i)).push_back('\0');
    } catch (const XmlError& e) {
      out = std::string("error: ") + e.what();
    }
    return out;
  };
  XmlScanner whole(doc, "xl/sharedStrings.xml");
  const std::string a = read(whole);
  PieceSource copied(doc, piece);
  XmlScanner sc1(copied, piece, "xl/sharedStrings.xml");
  if (read(sc1) != a) __builtin_trap();
  LendingSource lent(doc, piece);
  XmlScanner sc2(lent, piece, "xl/sharedStrings.xml");
  if (read(sc2) != a) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned mode = data[0];
  std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);
  const numfmt::DateSystem dates = (mode & 0x10) ? numfmt::DateSystem::k1904 : numfmt::DateSystem::k1900;
  const std::size_t piece = 1 + ((mode >> 5) & 7) * 5;  // 1 to 36 bytes
  try {
    switch (mode & 0x0F) {
      case 0:
      case 1:
      case 2:
      case 3: {
        XmlScanner sc(doc, kSheet);
        readSheet(sc, doc.size(), dates);
        break;
      }
      case 4:
      case 5:
      case 6: {
        compareSheetReadings(doc, piece, dates);
        break;
      }
      case 7:
      case 8:
      case 9: {
        XmlScanner sc(doc, "xl/sharedStrings.xml");
        readStrings(sc, doc.size());
        break;
      }
      case 10:
      case 11: {
        compareStringReadings(doc, piece);
        break;
      }
      default: {
        Styles st = parseStyles(doc, "xl/styles.xml");
        std::string out;
        for (const numfmt::NumberFormat& f : st.formats) f.formatNumber(45000.5, dates, out);
        break;
      }
    }
  } catch (const XmlError&) {
  } catch (const WorkbookError&) {
  }
  return 0;
}
