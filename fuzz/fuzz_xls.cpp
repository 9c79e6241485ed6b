// Fuzzed bytes as .xls parts. The first byte picks what they are: even, a
// compound file from which every stream of the root storage is read, whole and
// in pieces as asked for, which must agree; odd, a
// BIFF record stream (the "Workbook" stream's contents) whose every sheet and
// cell is read, whole and in blocks of a few cells, which must agree, and read
// through a window of a few bytes (records straddling its edges) as through
// the usual one.
#include <algorithm>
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
          const std::string whole = cf->readStream(name);
          // Read as it is asked for, in pieces of an odd size, it must be the same bytes.
          std::unique_ptr<oq::cfb::Stream> stream = cf->openStream(name);
          if (stream->size() != whole.size()) __builtin_trap();
          std::string pieces(whole.size(), '\0');
          for (std::size_t at = 0; at < pieces.size(); at += 1000)
            stream->read(at, pieces.data() + at, std::min<std::size_t>(1000, pieces.size() - at));
          if (pieces != whole) __builtin_trap();
        } catch (const oq::cfb::CfbError&) {
        }
      }
    } catch (const oq::cfb::CfbError&) {
    }
    return 0;
  }
  // Everything a reading gives, errors included.
  auto reading = [&](bool inBlocksToo) {
    std::string out;
    try {
      std::unique_ptr<oq::Workbook> wb = oq::xls::openXlsStream(std::string(bytes), "fuzz.xls");
      for (std::size_t i = 0; i < wb->sheetCount() && i < 8; ++i) {
        out += wb->sheetName(i) + '\n';
        if (inBlocksToo) oq::fuzz::compareBlocksWithWhole(*wb, i);
        try {
          std::unique_ptr<oq::Worksheet> ws = wb->loadSheet(i);
          for (std::int32_t r = 1; r <= ws->lastRow() && r <= 64; ++r)
            for (std::int32_t c = 1; c <= ws->lastColumn() && c <= 32; ++c) ws->appendText(r, c, out += '\t');
        } catch (const oq::WorkbookError& e) {
          out += e.what();
        }
      }
    } catch (const oq::WorkbookError& e) {
      out += e.what();
    }
    return out;
  };
  oq::xls::setRecordWindow(16);
  const std::string small = reading(true);
  oq::xls::setRecordWindow(0);
  if (reading(false) != small) __builtin_trap();
  return 0;
}
