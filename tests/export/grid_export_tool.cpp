// Test helper: builds an in-memory workbook from a grid file and runs one export
// routine on it, so scripts can read the output with other YAML readers.
//
// usage: grid_export_tool book|sheet|row|column GRIDFILE OUTPUT.yml
// Grid file: per worksheet a line "sheet LASTROW LASTCOLUMN CELLS", then per cell
// a line "ROW COLUMN BYTES" followed by exactly BYTES bytes of text and a newline.
// Reports go to standard error, one line each; exit status 1 when there were any.

#include <cstdio>
#include <fstream>
#include <iostream>

#include "engine/export/export.h"
#include "tests/export/fake_workbook.h"

namespace {

class StderrReporter : public oq::ErrorReporter {
 public:
  void report(const oq::ErrorReport& r) override {
    std::fprintf(stderr, "%s\n", oq::errorReportLine(r).c_str());
    ++count;
  }
  int count = 0;
};

bool readGrid(const char* path, std::vector<oq::test::FakeSheet>& sheets) {
  std::ifstream in(path, std::ios::binary);
  std::string word;
  while (in >> word) {
    if (word != "sheet") return false;
    oq::test::FakeSheet s;
    std::size_t cells = 0;
    in >> s.lastRow >> s.lastColumn >> cells;
    for (std::size_t i = 0; i < cells; ++i) {
      std::int32_t r, c;
      std::size_t bytes;
      in >> r >> c >> bytes;
      in.get();
      std::string text(bytes, '\0');
      in.read(text.data(), static_cast<std::streamsize>(bytes));
      s.cells[{r, c}] = std::move(text);
    }
    if (!in) return false;
    sheets.push_back(std::move(s));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: grid_export_tool book|sheet|row|column GRIDFILE OUTPUT.yml\n", stderr);
    return 2;
  }
  std::vector<oq::test::FakeSheet> sheets;
  if (!readGrid(argv[2], sheets)) {
    std::fprintf(stderr, "%s: bad grid file\n", argv[2]);
    return 2;
  }
  oq::test::FakeLibrary library;
  library.add("grid", sheets);
  StderrReporter reporter;
  oq::ExportContext context;
  context.reporter = &reporter;
  context.opener = [&](const std::string& p) { return library.open(p); };
  const std::string mode = argv[1];
  if (mode == "book")
    oq::SaveEachBook("grid", argv[3], context);
  else if (mode == "sheet")
    oq::SaveEachSheet("grid", argv[3], context);
  else if (mode == "row")
    oq::SaveEachRow("grid", argv[3], context);
  else if (mode == "column")
    oq::SaveEachCol("grid", argv[3], context);
  else
    return 2;
  return reporter.count ? 1 : 0;
}
