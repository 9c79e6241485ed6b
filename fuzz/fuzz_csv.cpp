// Fuzzed bytes as a text table: separator sniffing, quoting, line ends, the
// UTF-8 check and the limits. Small limits and odd sizes keep each run short.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/csv/csv_reader.h"
#include "engine/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/oq-fuzz-" + std::to_string(getpid()) + ".csv";
  }();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)oq::csv::sniffSeparator(bytes, true);
  (void)oq::csv::sniffSeparator(bytes.substr(0, size / 2), false);
  oq::csv::CsvOptions options;
  options.maxField = 300;
  options.maxRow = 2000;
  // Some inputs in pieces of five bytes, so that UTF-16 units and surrogate
  // pairs fall across them.
  if (size % 3 == 1) options.chunkSize = 5;
  try {
    std::unique_ptr<oq::Workbook> wb = oq::csv::openCsv(path, options);
    std::unique_ptr<oq::Worksheet> ws = wb->loadSheet(0);
    std::string out;
    for (std::int32_t r = 1; r <= ws->lastRow() && r <= 64; ++r)
      for (std::int32_t c = 1; c <= ws->lastColumn() && c <= 64; ++c) ws->appendText(r, c, out);
  } catch (const oq::WorkbookError&) {
  }
  return 0;
}
