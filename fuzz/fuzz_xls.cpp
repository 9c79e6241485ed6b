// Fuzzed bytes as .xls parts. The first byte picks what they are: even, a
// compound file from which every stream of the root storage is read; odd, a
// BIFF record stream (the "Workbook" stream's contents) whose every sheet and
// cell is read, whole and in blocks of a few cells, which must agree.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/cfb/compound_file.h"
#include "engine/sheet_blocks.h"
#include "engine/workbook.h"
#include "engine/xls/xls_reader.h"
#include "fuzz/sheet_readings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  oq::SheetBuilder::setBlockCells(5);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    try {
      auto cf = oq::cfb::CompoundFile::fromMemory(bytes);
      for (const std::string& name : cf->streamNames()) {
        try {
          (void)cf->readStream(name);
        } catch (const oq::cfb::CfbError&) {
        }
      }
    } catch (const oq::cfb::CfbError&) {
    }
    return 0;
  }
  try {
    std::unique_ptr<oq::Workbook> wb = oq::xls::openXlsStream(std::string(bytes), "fuzz.xls");
    std::string out;
    for (std::size_t i = 0; i < wb->sheetCount() && i < 8; ++i) {
      (void)wb->sheetName(i);
      oq::fuzz::compareBlocksWithWhole(*wb, i);
      try {
        std::unique_ptr<oq::Worksheet> ws = wb->loadSheet(i);
        for (std::int32_t r = 1; r <= ws->lastRow() && r <= 64; ++r)
          for (std::int32_t c = 1; c <= ws->lastColumn() && c <= 32; ++c) ws->appendText(r, c, out);
        out.clear();
      } catch (const oq::WorkbookError&) {
      }
    }
  } catch (const oq::WorkbookError&) {
  }
  return 0;
}
