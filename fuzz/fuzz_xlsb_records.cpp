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

namespace {

using namespace oq;

using fuzz::PieceSource;

std::shared_ptr<const xlsx::BookData> book(numfmt::DateSystem dates) {
  auto b = std::make_shared<xlsx::BookData>();
  for (const char* s : {"alpha", "", "gamma \xC3\xA9"}) {
    b->strings.chars += s;
    b->strings.ends.push_back(static_cast<std::uint32_t>(b->strings.chars.size()));
  }
  b->styles =
      xlsx::buildStyles({{164, "yyyy-mm-dd hh:mm:ss"}, {165, "[h]:mm;\"neg\";\"zero\";[Red]@"}}, {0, 2, 164, 49, 165});
  b->dates = dates;
  return b;
}

// What a parse of a sheet gave: its failure, or its used range and the texts
// of its first rows and columns.
struct Outcome {
  std::string error;
  std::int32_t lastRow = 0, lastColumn = 0;
  std::string texts;
  bool sameAsBlocks = true;
  bool operator==(const Outcome&) const = default;
};

template <class Text>
void appendTexts(std::int32_t lastRow, std::int32_t lastColumn, Text&& text, std::string& out) {
  for (std::int32_t r = 1; r <= std::min(lastRow, 64); ++r) {
    for (std::int32_t c = 1; c <= std::min(lastColumn, 64); ++c) {
      text(r, c, out);
      out += '\t';
    }
    out += '\n';
  }
}

Outcome parseWhole(xlsb::RecordReader& records, std::size_t size, numfmt::DateSystem dates) {
  Outcome o;
  try {
    auto ws = xlsb::parseWorksheet(records, size, book(dates), nullptr);
    o.lastRow = ws->lastRow();
    o.lastColumn = ws->lastColumn();
    appendTexts(
        o.lastRow, o.lastColumn, [&](std::int32_t r, std::int32_t c, std::string& out) { ws->appendText(r, c, out); },
        o.texts);
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  return o;
}

class Blocks : public BlockSink {
 public:
  // Blocks of a few cells, so that the small sheets a fuzzer writes have
  // many block edges.
  explicit Blocks(std::size_t cells) : cells_(cells) {}
  std::size_t blockCells() const override { return cells_; }
  void declare(std::int32_t) override {}
  bool take(std::unique_ptr<Worksheet> block) override {
    blocks.push_back(std::move(block));
    return true;
  }
  void end(bool same) override { sameAsBlocks = same; }
  std::vector<std::unique_ptr<Worksheet>> blocks;
  bool sameAsBlocks = false;

 private:
  std::size_t cells_;
};

Outcome parseInBlocks(std::string_view bytes, numfmt::DateSystem dates, std::size_t blockCells) {
  Outcome o;
  Blocks sink(blockCells);
  try {
    xlsb::RecordReader records(bytes, "xl/part.bin");
    auto range = xlsb::parseWorksheet(records, bytes.size(), book(dates), nullptr, &sink);
    o.lastRow = range->lastRow();
    o.lastColumn = range->lastColumn();
    o.sameAsBlocks = sink.sameAsBlocks;
    // Each row from the first block that reaches it, as a writer takes them.
    appendTexts(
        o.lastRow, o.lastColumn,
        [&](std::int32_t r, std::int32_t c, std::string& out) {
          for (const auto& b : sink.blocks)
            if (r <= b->lastRow()) return b->appendText(r, c, out);
        },
        o.texts);
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  return o;
}

// The sheet read whole, in pieces and in blocks must agree; where the blocks
// claim to be the sheet, their texts are the whole sheet's.
void compareSheetReadings(std::string_view bytes, std::size_t piece, numfmt::DateSystem dates) {
  xlsb::RecordReader whole(bytes, "xl/part.bin");
  const Outcome a = parseWhole(whole, bytes.size(), dates);
  PieceSource src(bytes, piece);
  xlsb::RecordReader pieces(src, piece, bytes.size(), "xl/part.bin");
  if (!(parseWhole(pieces, bytes.size(), dates) == a)) __builtin_trap();
  const Outcome b = parseInBlocks(bytes, dates, piece % 7 + 1);
  if (b.error != a.error) __builtin_trap();
  if (!a.error.empty()) return;
  if (b.lastRow != a.lastRow || b.lastColumn != a.lastColumn) __builtin_trap();
  if (b.sameAsBlocks && b.texts != a.texts) __builtin_trap();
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
