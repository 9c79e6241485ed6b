// orlanthe-quovaris-cli: converts workbooks into YAML files from a terminal, the
// way the window's Start button does, one file after the other.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/output_name.h"
#include "engine/error_report.h"
#include "engine/export/export.h"
#include "engine/export/output_paths.h"
#include "engine/export/text_file.h"

namespace {

constexpr const char* kProgram = "orlanthe-quovaris-cli";

// Prints every report as one line on standard error and counts them.
class StderrReporter : public oq::ErrorReporter {
 public:
  void report(const oq::ErrorReport& report) override {
    const std::string line = oq::errorReportLine(report);
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
    ++count_;
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

using Routine = void (*)(const std::string&, const std::string&, const oq::ExportContext&);

struct Mode {
  const char* name;
  const char* digit;
  Routine routine;
};

constexpr Mode kModes[] = {
    {"book", "0", oq::SaveEachBook},
    {"sheet", "1", oq::SaveEachSheet},
    {"row", "2", oq::SaveEachRow},
    {"column", "3", oq::SaveEachCol},
};

constexpr const char* kDescription =
    "Converts spreadsheet workbooks (.xlsx, .xlsm, .xltx, .xltm) into YAML files.";

constexpr const char* kFooter =
    "Row 1 of every worksheet holds the keys; every later row becomes one item\n"
    "(a mapping from those keys to the texts the cells display).\n"
    "\n"
    "Modes:\n"
    "  book    one file per workbook:   DIR/NAME.yml, every worksheet's rows\n"
    "  sheet   one file per worksheet:  DIR/NAME_1.yml, DIR/NAME_2.yml, ...\n"
    "  row     one file per data row:   DIR/NAME_1.yml, ... numbered across the workbook\n"
    "  column  one file per column:     DIR/NAME_1.yml, ... numbered across the workbook\n"
    "NAME is the workbook's file name without its last extension. A worksheet with\n"
    "only one row or one column gives no items. An old DIR/NAME.yml is removed first.\n"
    "\n"
    "Example:\n"
    "  orlanthe-quovaris-cli --mode sheet --out ~/yaml Sales.xlsx Stock.xlsx\n"
    "\n"
    "Each failure is printed as one line on standard error and the next file is\n"
    "converted. Exit status: 0 when every file was converted, 1 when any failed,\n"
    "2 for a bad command line or a missing output folder.";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kDescription, kProgram};
  app.footer(kFooter);
  app.get_formatter()->column_width(24);

  std::string modeName;
  std::string outFolder;
  std::vector<std::string> files;
  bool verbose = false;
  app.add_option("-m,--mode", modeName, "book, sheet, row or column (or 0 to 3)")
      ->required()
      ->check(CLI::IsMember({"book", "sheet", "row", "column", "0", "1", "2", "3"}));
  app.add_option("-o,--out", outFolder,
                 "Folder for the YAML files (must exist); without it each file\n"
                 "is written beside its workbook");
  app.add_option("FILE", files, "Workbooks to convert, in this order")->required();
  app.add_flag("-v,--verbose", verbose, "Name each workbook on standard error as it is converted");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }

  Routine routine = nullptr;
  for (const Mode& m : kModes) {
    if (modeName == m.name || modeName == m.digit) routine = m.routine;
  }

  const bool toFolder = app.count("--out") > 0;
  if (toFolder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(outFolder, ec)) {
      std::fprintf(stderr, "%s: %s: Folder does not exist. Please select another folder.\n", kProgram,
                   outFolder.c_str());
      return 2;
    }
  }

  StderrReporter reporter;
  oq::ExportContext context;
  context.reporter = &reporter;
  int failedFiles = 0;
  for (const std::string& input : files) {
    if (verbose) std::fprintf(stderr, "Processing: %s\n", oq::FileNameOfPath(input).c_str());
    const std::string output = oq::cli::outputPathFor(input, toFolder ? &outFolder : nullptr);
    std::error_code ec;
    if (std::filesystem::equivalent(input, output, ec)) {
      // Removing the old output file would remove the workbook itself.
      std::fprintf(stderr, "%s: %s: the YAML file would replace the workbook itself; not converted\n", kProgram,
                   input.c_str());
      ++failedFiles;
      continue;
    }
    oq::DeleteFile(output);
    const int before = reporter.count();
    routine(input, output, context);
    if (reporter.count() != before) ++failedFiles;
  }
  return failedFiles > 0 ? 1 : 0;
}
