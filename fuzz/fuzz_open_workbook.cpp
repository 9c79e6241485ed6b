// Fuzzed bytes as a workbook file: the archive, the package parts and every
// worksheet go through the public entry point, as the converter calls it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/workbook.h"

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
    std::unique_ptr<oq::Workbook> wb = oq::openWorkbook(path);
    std::string out;
    for (std::size_t i = 0; i < wb->sheetCount() && i < 8; ++i) {
      (void)wb->sheetName(i);
      try {
        std::unique_ptr<oq::Worksheet> ws = wb->loadSheet(i);
        for (std::int32_t r = 1; r <= ws->lastRow() && r <= 32; ++r)
          for (std::int32_t c = 1; c <= ws->lastColumn() && c <= 32; ++c) ws->appendText(r, c, out);
      } catch (const oq::WorkbookError&) {
      }
    }
  } catch (const oq::WorkbookError&) {
  }
  return 0;
}
