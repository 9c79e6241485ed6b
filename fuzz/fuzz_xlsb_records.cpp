// Raw bytes into the parsers of the binary workbook parts: the worksheet, the
// shared strings, the styles and the workbook part. The first byte picks the
// parser and whether the bytes arrive whole or in small pieces, so that a
// record split across a refill is exercised as well.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/workbook.h"
#include "engine/xlsb/xlsb_parts.h"
#include "fuzz/piece_sources.h"

namespace {

using namespace oq;

using fuzz::PieceSource;

std::shared_ptr<const xlsx::BookData> book(numfmt::DateSystem dates) {
  auto b = std::make_shared<xlsx::BookData>();
  for (const char* s : {"alpha", "", "gamma \xC3\xA9"}) {
    b->strings.chars += s;
    b->strings.ends.push_back(static_cast<std::uint32_t>(b->strings.chars.size()));
  }
  b->styles = xlsx::buildStyles({{164, "yyyy-mm-dd hh:mm:ss"}, {165, "[h]:mm;\"neg\";\"zero\";[Red]@"}}, {0, 2, 164, 49, 165});
  b->dates = dates;
  return b;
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
      xlsx::SharedStrings s = xlsb::parseSharedStrings(records, size);
      std::size_t total = 0;
      for (std::size_t i = 0; i < s.size(); ++i) total += s.at(i).size();
      if (total > s.chars.size()) __builtin_trap();
      break;
    }
    case 2: {
      xlsx::Styles st = xlsb::parseStyles(records);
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
