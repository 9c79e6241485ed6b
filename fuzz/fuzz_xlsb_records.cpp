// Raw bytes into the parsers of the binary workbook parts: the worksheet, the
// shared strings, the styles and the workbook part. The first byte picks the
// parser and whether the bytes arrive whole or in small pieces, so that a
// record split across a refill is exercised as well; for a worksheet, the
// readings whole, in pieces and in blocks of a few cells are compared.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sheet_blocks.h"
#include "engine/workbook.h"
#include "engine/xlsb/xlsb_parts.h"
#include "fuzz/piece_sources.h"
#include "fuzz/sheet_readings.h"

namespace {

using namespace oq;

using fuzz::PieceSource;

std::shared_ptr<const cells::BookData> book(numfmt::DateSystem dates) {
  auto b = std::make_shared<cells::BookData>();
  for (const char* s : {"alpha", "", "gamma \xC3\xA9"}) {
    b->strings.chars += s;
    b->strings.ends.push_back(static_cast<std::uint32_t>(b->strings.chars.size()));
  }
  b->styles =
      cells::buildStyles({{164, "yyyy-mm-dd hh:mm:ss"}, {165, "[h]:mm;\"neg\";\"zero\";[Red]@"}}, {0, 2, 164, 49, 165});
  b->dates = dates;
  return b;
}

// The sheet read whole, in pieces and in blocks must agree; where the blocks
// claim to be the sheet, what a writer makes of them is what it makes of the
// whole sheet.
void compareSheetReadings(std::string_view bytes, std::size_t piece, numfmt::DateSystem dates) {
  auto parseFrom = [&](xlsb::RecordReader& records) {
    return [&](BlockSink* sink) { return xlsb::parseWorksheet(records, bytes.size(), book(dates), nullptr, sink); };
  };
  xlsb::RecordReader whole(bytes, "xl/part.bin");
  const fuzz::Reading a = fuzz::parsedWhole(parseFrom(whole));
  PieceSource src(bytes, piece);
  xlsb::RecordReader pieces(src, piece, bytes.size(), "xl/part.bin");
  if (!(fuzz::parsedWhole(parseFrom(pieces)) == a)) __builtin_trap();
  xlsb::RecordReader again(bytes, "xl/part.bin");
  fuzz::compareWithWhole(a, fuzz::parsedInBlocks(piece % 7 + 1, parseFrom(again)));
}

void run(xlsb::RecordReader& records, unsigned parser, std::size_t size, numfmt::DateSystem dates) {
  std::string out;
  switch (parser) {
    case 0: {
      std::unique_ptr<Worksheet> ws = xlsb::parseWorksheet(records, size, book(dates), nullptr);
      std::int32_t rows = std::min(ws->lastRow(), 64), cols = std::min(ws->lastColumn(), 64);
      for (std::int32_t r = 0; r <= rows + 1; ++r)
        for (std::int32_t c = 0; c <= cols + 1; ++c) ws->appendText(r, c, out);
      ws->appendText(ws->lastRow(), ws->lastColumn(), out);
      break;
    }
    case 1: {
      cells::SharedStrings s = xlsb::parseSharedStrings(records, size);
      std::size_t total = 0;
      for (std::size_t i = 0; i < s.size(); ++i) total += s.at(i).size();
      if (total > s.chars.size()) __builtin_trap();
      break;
    }
    case 2: {
      cells::Styles st = xlsb::parseStyles(records);
      for (const numfmt::NumberFormat& f : st.formats) f.formatNumber(45000.5, dates, out);
      break;
    }
    default: {
      xlsb::WorkbookListing wb = xlsb::parseWorkbook(records);
      for (const xlsb::SheetListing& s : wb.sheets) out += s.name;
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned mode = data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const numfmt::DateSystem dates = (mode & 0x10) ? numfmt::DateSystem::k1904 : numfmt::DateSystem::k1900;
  const std::size_t piece = 1 + ((mode >> 5) & 7) * 5;  // 1 to 36 bytes
  if ((mode & 0x07) == 0) {                             // a worksheet in memory: in pieces and in blocks too
    compareSheetReadings(bytes, piece, dates);
    return 0;
  }
  // Half the time streamed, with a part size as recorded that may be wrong.
  try {
    if (mode & 0x04) {
      PieceSource src(bytes, piece);
      xlsb::RecordReader records(src, piece, (mode & 0x08) ? bytes.size() / 2 : bytes.size(), "xl/part.bin");
      run(records, mode & 0x03, bytes.size(), dates);
    } else {
      xlsb::RecordReader records(bytes, "xl/part.bin");
      run(records, mode & 0x03, bytes.size(), dates);
    }
  } catch (const WorkbookError&) {
  }
  return 0;
}
