// The rules the window's run and the command line share (output names, modes,
// the guard for the workbook itself) and the command line's plan of a run.

#include <gtest/gtest.h>

#include <atomic>

#include "cli/batch.h"
#include "engine/error_report.h"
#include "engine/export/export_run.h"
#include "engine/export/output_paths.h"
#include "tests/export/export_support.h"

namespace oq {
namespace {

// Each input is run through the in-folder join when a folder is given, else through the
// beside-the-input join, so one table checks both ways of naming an output.
TEST(export_run_names, folder_and_base_name) {
  struct Case {
    const char* input;
    const char* folder;  // null: beside the input
    const char* expected;
  };
  // Only the last extension is swapped for .yml: a dot in the name keeps the part before the last
  // dot, and a name with no extension or only a leading dot gains .yml whole.
  const Case cases[] = {
      {"/data/Sales.xlsx", "/out", "/out/Sales.yml"},
      {"/data/Sales.xlsx", "/out/", "/out/Sales.yml"},
      {"/data/Sales.xlsx", "/out//", "/out//Sales.yml"},  // one pass over the pairs
      {"/data/Report.2021.xlsx", "/out", "/out/Report.2021.yml"},
      {"/data/Book", "/out", "/out/Book.yml"},
      {"/data/v1.2/Book", "/out", "/out/Book.yml"},  // a dot in a folder name is no extension
      {"/data/.profile", "/out", "/out/.profile.yml"},
      {"/data/Sales.xlsx", "/", "/Sales.yml"},
      {"/data/Sales.xlsx", nullptr, "/data/Sales.yml"},
      {"//data//Sales.xlsx", nullptr, "/data//Sales.yml"},  // as the window joins it
      {"rel/Sales.xlsx", nullptr, "rel/Sales.yml"},
      {"Sales.xlsx", nullptr, "Sales.yml"},  // beside it, in the current folder
  };
  for (const Case& c : cases) {
    const std::string got = c.folder ? OutputPathInFolder(c.folder, c.input) : OutputPathBeside(c.input);
    // The message names the input and folder, because a failure inside a loop otherwise shows no
    // case.
    EXPECT_EQ(got, c.expected) << c.input << " in " << (c.folder ? c.folder : "its folder");
  }
}

// Each pair of slashes becomes one in a single pass, so three slashes leave two and four leave
// two, not one.
TEST(export_run_names, collapse_slashes_in_one_pass) {
  EXPECT_EQ(collapseSlashes("/a//b.yml"), "/a/b.yml");
  EXPECT_EQ(collapseSlashes("/a///b.yml"), "/a//b.yml");
  EXPECT_EQ(collapseSlashes("///a//b"), "/a/b");
  EXPECT_EQ(collapseSlashes("a////b"), "a//b");
  EXPECT_EQ(collapseSlashes(""), "");
  // The parent folder keeps its trailing slash, and a bare name has an empty parent.
  EXPECT_EQ(parentFolder("/data/Book.xlsx"), "/data/");
  EXPECT_EQ(parentFolder("Book.xlsx"), "");
}

// A mode is found by its lowercase name or by its digit index into kExportModes; a capitalised
// name, an index past the table, a padded digit and the empty string all give null.
TEST(export_run_modes, names_digits_and_entries) {
  ASSERT_EQ(exportModeNamed("book"), &kExportModes[0]);
  EXPECT_EQ(exportModeNamed("3"), &kExportModes[3]);
  EXPECT_EQ(exportModeNamed("column")->routine, &SaveEachCol);
  EXPECT_EQ(exportModeNamed("sheet")->entry, "Save each sheet to a YAML file");
  for (const char* bad : {"", "Book", "4", "rows", "00"}) EXPECT_EQ(exportModeNamed(bad), nullptr) << bad;
}

// The guard compares the files on disk, not their spellings, so a symlink or a doubled slash still
// counts as the workbook.
TEST(export_run_guard, the_workbook_itself_also_through_a_link) {
  test::TempDir dir;
  const std::string book = dir.file("Data.yml");
  // The contents only need to make the file exist.
  test::writeFile(book, "PK");
  std::filesystem::create_symlink(book, dir.path() / "Link.yml");
  EXPECT_TRUE(OutputIsWorkbook(book, book));
  EXPECT_TRUE(OutputIsWorkbook(book, dir.file("Link.yml")));
  EXPECT_TRUE(OutputIsWorkbook(book, dir.path().string() + "//Data.yml"));
  // An output that does not exist is never the workbook, and neither is a workbook that does not
  // exist.
  EXPECT_FALSE(OutputIsWorkbook(book, dir.file("Other.yml")));  // not there
  EXPECT_FALSE(OutputIsWorkbook(dir.file("gone.yml"), dir.file("gone.yml")));
}

// With one output folder, inputs in different folders that share a base name collide; the first
// keeps the output and each later one is refused with a message naming itself, the output and the
// first input.
TEST(cli_plan, a_second_input_with_the_same_output_is_refused_naming_both) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "a");
  std::filesystem::create_directories(dir.path() / "b");
  const std::string a = dir.file("a/Book.xlsx"), b = dir.file("b/Book.xls"), out = dir.file("out");
  const auto inFolder = cli::planOutputs({a, b, dir.file("a/Other.xlsx")}, &out);
  ASSERT_EQ(inFolder.size(), 3u);
  EXPECT_EQ(inFolder[0].refusal, "");
  EXPECT_EQ(inFolder[1].refusal, b + ": not converted: its output " + out + "/Book.yml is already the output of " + a);
  EXPECT_EQ(inFolder[2].refusal, "");

  // Beside their workbooks the two are apart; the same file under two
  // spellings is not.
  const std::string again = dir.path().string() + "/a/./Book.xlsx";
  // Without a folder, outputs stay beside their inputs, so a and b differ, while a/./Book.xlsx
  // resolves to the same file as a and is refused.
  const auto beside = cli::planOutputs({a, b, again}, nullptr);
  EXPECT_EQ(beside[1].refusal, "");
  EXPECT_NE(beside[2].refusal.find("already the output of " + a), std::string::npos);
}

// A workbook whose own name ends in .yml would be overwritten by its output, so the plan refuses
// it before any run.
TEST(cli_plan, a_workbook_named_like_its_output_is_refused) {
  test::TempDir dir;
  const std::string book = dir.file("Data.yml");
  test::writeFile(book, "PK");
  const auto plan = cli::planOutputs({book}, nullptr);
  EXPECT_EQ(plan[0].refusal, book + ": the output file would replace the workbook itself");
}

// A report that carries a system error code has its text after the path replaced by that code's
// standard message; a report not starting with a path gets the input path in front, and each CR LF
// becomes two spaces.
TEST(cli_messages, reports_in_a_terminals_words_naming_a_file) {
  const cli::PlannedFile f{"in/Book.xlsx", "out/Book.yml", ""};
  const std::string loc = errorLocation("Excel1", "SaveEachSheet");
  struct Case {
    ErrorReport report;
    const char* expected;
  };
  const Case cases[] = {
      {{"in/Book.xlsx: cannot open the file: No such file or directory", loc, 100},
       "in/Book.xlsx: cannot open the file: No such file or directory"},
      {{"out/Book_2.yml: Path not found", loc, 112, ENOENT}, "out/Book_2.yml: No such file or directory"},
      {{"out/Book_2.yml: Disk full", loc, 142, ENOSPC}, "out/Book_2.yml: No space left on device"},
      {{"cell reference XFE1 in xl/worksheets/sheet1.xml is beyond\r\nthe columns", loc, 114},
       "in/Book.xlsx: cell reference XFE1 in xl/worksheets/sheet1.xml is beyond  the columns"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::terminalReason(c.report, f), c.expected);
}

// The count words follow the number: 1 gives file, other counts give files. Seconds show one
// decimal, so 0.04 prints 0.0.
TEST(cli_messages, summary_line) {
  cli::BatchResult r;
  r.converted = 1;
  r.filesWritten = 3;
  r.seconds = 0.04;
  EXPECT_EQ(cli::summaryLine(r), "1 file converted, 0 failed, 3 output files written in 0.0 s");
  // The not converted part appears only when its count is above zero, and an interrupted run is
  // prefixed with interrupted:, as the second expected line shows.
  r.converted = 12;
  r.failed = 2;
  r.notConverted = 5;
  r.filesWritten = 1;
  r.interrupted = true;
  r.seconds = 61.25;
  EXPECT_EQ(cli::summaryLine(r),
            "interrupted: 12 files converted, 2 failed, 5 not converted, 1 output file written in 61.2 s");
}

// The terminal line joins the message, the location and the line number, with the CR LF in the
// message turned into two spaces.
TEST(error_report_line, one_line_for_a_terminal) {
  const ErrorReport r{"a.xlsx: bad\r\nthing", errorLocation("Excel1", "SaveEachRow"), 126};
  EXPECT_EQ(errorReportLine(r), "a.xlsx: bad  thing in Quenmark2021/08/31.Excel1.SaveEachRow at line 126");
}

}  // namespace
// A stop set while a tree is scanned ends the scan where it is: nothing is
// converted, nothing said.
TEST(cli_scan, a_stop_ends_the_folder_scan) {
  // Fifty folders give the scan enough entries for the stop flag to be checked.
  test::TempDir dir;
  for (int i = 0; i < 50; ++i) {
    std::filesystem::create_directories(dir.file("t/f" + std::to_string(i)));
    test::writeFile(dir.file("t/f" + std::to_string(i) + "/b.xlsx"), "");
  }
  std::vector<std::string> problems, notes;
  std::atomic<bool> stop{false};
  EXPECT_EQ(cli::expandPaths({dir.file("t")}, "xl*", problems, notes, &stop).size(), 50u);
  // Once the flag is set, the same scan returns nothing and adds neither problems nor notes.
  stop = true;
  EXPECT_TRUE(cli::expandPaths({dir.file("t")}, "xl*", problems, notes, &stop).empty());
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(notes.empty());
}

// Well-formed UTF-8 passes unchanged, while each byte the cases expect escaped is written as a
// backslash, x and two lowercase hex digits.
TEST(cli_messages, printable_paths) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/Book.yml", "plain/Book.yml"},
      {"\xc3\x9c"
       "bersicht.yml",
       "\xc3\x9c"
       "bersicht.yml"},
      {"r\xe9sum\xe9.yml", "r\\xe9sum\\xe9.yml"},
      {"cut\xc3", "cut\\xc3"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"esc\x1b[31m", "esc\\x1b[31m"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(cli::printablePath(raw), shown);
}

}  // namespace oq
