// Fuzzed bytes as a workbook file: the archive, the package parts and every
// worksheet go through the public entry point, as the converter calls it. Inputs
// of odd length go through the workbook reader with tiny streaming thresholds
// instead, so that small parts take the piece-by-piece inflating path too; some
// read their sheets in blocks, and some are read from memory, as the bytes a
// caller hands over.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/package/package_workbook.h"
#include "engine/workbook.h"
#include "engine/xlsb/xlsb_reader.h"
#include "engine/xlsx/xlsx_reader.h"
#include "engine/zip/zip_archive.h"

namespace {

// The reader of the package's kind of parts, opened with small pieces so that
// streamed parts are cut at many places.
std::unique_ptr<oq::Workbook> openStreamed(const std::string& path) {
  oq::package::PackageOptions streamed;
  streamed.streamAbove = 64;
  streamed.chunkSize = 97;
  bool binary = false;
  try {
    const oq::zip::Archive archive(path);
    binary = oq::package::findWorkbookPart(archive, streamed.maxPartSize).kind == oq::package::PartKind::kBinary;
  } catch (const std::exception&) {
  }
  return binary ? oq::xlsb::openXlsb(path, streamed) : oq::xlsx::openXlsx(path, streamed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/oq-fuzz-" + std::to_string(getpid()) + ".xlsx";
  }();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  try {
    std::unique_ptr<oq::Workbook> wb =
        size % 2        ? openStreamed(path)
        : size % 4 == 0 ? oq::openWorkbook(oq::WorkbookInput{
                              path, std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size)})
                        : oq::openWorkbook(path);
    std::string out;
    auto texts = [&](const oq::Worksheet& ws) {
      for (std::int32_t r = 1; r <= ws.lastRow() && r <= 32; ++r)
        for (std::int32_t c = 1; c <= ws.lastColumn() && c <= 32; ++c) ws.appendText(r, c, out);
    };
    // Every fourth input reads its sheets as the converter does without a
    // window: in blocks where the reader gives them, whole again where the
    // blocks were not the sheet.
    const bool inBlocks = size % 4 == 2;
    for (std::size_t i = 0; i < wb->sheetCount() && i < 8; ++i) {
      (void)wb->sheetName(i);
      try {
        if (auto blocks = inBlocks ? wb->loadSheetInBlocks(i) : nullptr) {
          while (auto block = blocks->nextBlock()) texts(*block);
          std::int32_t lastRow = 0, lastColumn = 0;
          if (!blocks->end(lastRow, lastColumn)) texts(*blocks->whole());
          continue;
        }
        texts(*wb->loadSheet(i));
      } catch (const oq::WorkbookError&) {
      }
    }
  } catch (const oq::WorkbookError&) {
  }
  return 0;
}
