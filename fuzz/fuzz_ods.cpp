// Fuzzed bytes as the content of an OpenDocument spreadsheet, stored as a flat
// file so that no zip stands in the way: the list of tables, every table's
// rows, repeats and paragraphs. The content is scanned in small pieces, so that
// tokens split across a refill are exercised too, and a table may hold few
// cells, so that a repeat asking for millions fails fast. Every table is read
// whole and in blocks of a few cells too, which must agree. Read again in
// pieces of a few bytes, where the scanner reads everything that the common
// forms are otherwise read by straight from the bytes, it must give the same
// cells and the same errors. The tables met in turn, as a conversion takes
// them, must be those counted up front.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "engine/ods/ods_reader.h"
#include "engine/sheet_blocks.h"
#include "engine/workbook.h"
#include "fuzz/sheet_readings.h"

namespace {

// The tables' names and texts, or the errors, as one string: the tables
// counted up front, or met in turn as a conversion meets them.
std::string outcome(const std::string& path, oq::ods::OdsOptions options, bool inTurn = false) {
  std::string out;
  try {
    std::unique_ptr<oq::Workbook> wb = oq::ods::openOds(path, options);
    for (std::size_t i = 0; i < 4 && (inTurn ? wb->hasSheet(i) : i < wb->sheetCount()); ++i) {
      out += "[" + wb->sheetName(i) + "]";
      try {
        std::unique_ptr<oq::Worksheet> ws = wb->loadSheet(i);
        out += std::to_string(ws->lastRow()) + "x" + std::to_string(ws->lastColumn()) + ":";
        for (std::int32_t r = 1; r <= ws->lastRow() && r <= 32; ++r)
          for (std::int32_t c = 1; c <= ws->lastColumn() && c <= 32; ++c) {
            ws->appendText(r, c, out);
            out += '|';
          }
      } catch (const oq::WorkbookError& e) {
        out += std::string("failed: ") + e.what();
      }
    }
  } catch (const oq::WorkbookError& e) {
    out += std::string("refused: ") + e.what();
  }
  return out;
}

}  // namespace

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
  oq::ods::OdsOptions large = options, small = options;
  large.chunkSize = std::size_t{1} << 16;
  small.chunkSize = 5;
  const std::string a = outcome(path, large), b = outcome(path, small), c = outcome(path, large, true);
  if (a != b) {
    std::fprintf(stderr, "read whole at hand:\n%s\nread in pieces:\n%s\n", a.c_str(), b.c_str());
    std::abort();
  }
  if (a != c) {
    std::fprintf(stderr, "counted up front:\n%s\nmet in turn:\n%s\n", a.c_str(), c.c_str());
    std::abort();
  }
  return 0;
}
