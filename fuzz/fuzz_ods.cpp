// Fuzzed bytes as the content of an OpenDocument spreadsheet, stored as a flat
// file so that no zip stands in the way: the list of tables, every table's
// rows, repeats and paragraphs. The content is scanned in small pieces, so that
// tokens split across a refill are exercised too, and a table may hold few
// cells, so that a repeat asking for millions fails fast. Every table is read
// whole and in blocks of a few cells too, which must agree.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/ods/ods_reader.h"
#include "engine/sheet_blocks.h"
#include "engine/workbook.h"
#include "fuzz/sheet_readings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/oq-fuzz-" + std::to_string(getpid()) + ".fods";
  }();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  oq::SheetBuilder::setBlockCells(7);
  oq::ods::OdsOptions options;
  options.chunkSize = size % 2 ? 61 : 4096;
  options.maxCells = 100000;
  try {
    std::unique_ptr<oq::Workbook> wb = oq::ods::openOds(path, options);
    std::string out;
    // Out of order too, so that the content is passed over again from its start.
    for (std::size_t i : {std::size_t{1}, std::size_t{0}, std::size_t{2}, std::size_t{3}}) {
      if (i >= wb->sheetCount()) continue;
      (void)wb->sheetName(i);
      try {
        std::unique_ptr<oq::Worksheet> ws = wb->loadSheet(i);
        for (std::int32_t r = 1; r <= ws->lastRow() && r <= 32; ++r)
          for (std::int32_t c = 1; c <= ws->lastColumn() && c <= 32; ++c) ws->appendText(r, c, out);
        ws->appendText(ws->lastRow(), ws->lastColumn(), out);
      } catch (const oq::WorkbookError&) {
      }
    }
    for (std::size_t i = 0; i < wb->sheetCount() && i < 4; ++i) oq::fuzz::compareBlocksWithWhole(*wb, i);
  } catch (const oq::WorkbookError&) {
  }
  return 0;
}
