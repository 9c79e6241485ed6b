// The conversion options end to end: a workbook written by libxlsxwriter,
// read by the program's own reader and converted in each mode, its files
// compared whole; and the pieces the options are made of (sheet entries,
// JSON strings).

#include <xlsxwriter.h>

#include <map>

#include "engine/export/export_run.h"
#include "engine/export/item_text.h"
#include "engine/workbook.h"
#include "tests/export/export_support.h"

namespace oq::test {
namespace {

using Files = std::map<std::string, std::string>;  // file name -> bytes

// "Sales Q1" has a title above its header, a blank row and empty cells;
// "Notes" has no title; "Sales Q2" is a second sheet for the wildcard;
// "Faint" has a number under a format that shows nothing (a row blank as
// texts but not as values), a blank row and a row after it.
void writeBook(const std::string& path) {
  // libxlsxwriter rows and columns count from 0, while the options count from 1. The sheets are
  // added in this order, so "2" picks Notes, "3" picks Sales Q2 and "Sales*" picks Sales Q1, then
  // Sales Q2.
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* q1 = workbook_add_worksheet(wb, "Sales Q1");
  // Row index 0 is sheet row 1, the title. The header is at index 1, which is why the cases use
  // headerRow = 2 to leave the title out.
  worksheet_write_string(q1, 0, 0, "Report", nullptr);
  worksheet_write_string(q1, 1, 0, "Item", nullptr);
  worksheet_write_string(q1, 1, 1, "Qty", nullptr);
  worksheet_write_string(q1, 1, 2, "Note", nullptr);
  // Row index 3 is never written. Under header row 2 it becomes the blank item kBlank, or a
  // dropped row with skipBlankRows.
  worksheet_write_string(q1, 2, 0, "pens", nullptr);
  worksheet_write_number(q1, 2, 1, 12, nullptr);
  // The quotes are kept so that the YAML cases can show them as written and the JSON cases can
  // show them escaped.
  worksheet_write_string(q1, 4, 0, "ink \"blue\"", nullptr);
  worksheet_write_string(q1, 4, 2, "dry", nullptr);
  lxw_worksheet* notes = workbook_add_worksheet(wb, "Notes");
  worksheet_write_string(notes, 0, 0, "x", nullptr);
  worksheet_write_string(notes, 0, 1, "y", nullptr);
  lxw_worksheet* q2 = workbook_add_worksheet(wb, "Sales Q2");
  worksheet_write_string(q2, 0, 0, "Report", nullptr);
  worksheet_write_string(q2, 1, 0, "Item", nullptr);
  worksheet_write_string(q2, 1, 1, "Qty", nullptr);
  worksheet_write_string(q2, 2, 0, "paper", nullptr);
  worksheet_write_number(q2, 2, 1, 5, nullptr);
  lxw_worksheet* faint = workbook_add_worksheet(wb, "Faint");
  lxw_format* shown = workbook_add_format(wb);
  // ";;;" leaves every section of the number format empty, so a cell under it displays as nothing
  // while still holding its value.
  format_set_num_format(shown, ";;;");
  worksheet_write_string(faint, 0, 0, "a", nullptr);
  worksheet_write_string(faint, 0, 1, "b", nullptr);
  // As text, row 2 of Faint is blank and dropped by skipBlankRows. As a typed value it holds 7 and
  // stays, which is the difference between blank_rows_by_text and typed_blank_rows_by_value.
  worksheet_write_number(faint, 1, 0, 7, shown);
  worksheet_write_string(faint, 3, 1, "z", nullptr);
  // The book is only complete on disk once workbook_close returns. An ASSERT here returns from
  // writeBook alone, not from the test that called it.
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

// Each case is one conversion of the shared book. Its options go into the context, its mode name
// is looked up with exportModeNamed, and the whole output folder and the reports are compared
// against it.
struct Case {
  const char* name;
  ConversionOptions options;
  const char* mode;
  // This holds the expected folder contents, by file name. An empty map means the mode must write
  // no file at all.
  Files files;
  // These are compared in order against the descriptions the CollectingReporter received; the line
  // numbers of the reports are not compared.
  std::vector<std::string> reports{};  // descriptions, in order
  // This is copied into context.typedValues. It turns "12" into 12 and empty cells into null,
  // whatever the empty option says.
  bool typed = false;                  // typed values rather than texts
};

// The items of "Sales Q1" and "Sales Q2" under their row-2 headers.
const std::string kPens = "-  Item: pens\r\n   Qty: 12\r\n   Note: \r\n\r\n";
// Under the keep default, an empty row still gives every header key, each with an empty value.
const std::string kBlank = "-  Item: \r\n   Qty: \r\n   Note: \r\n\r\n";
const std::string kInk = "-  Item: ink \"blue\"\r\n   Qty: \r\n   Note: dry\r\n\r\n";
// Sales Q2 has only two header cells, so its items carry two keys.
const std::string kPaper = "-  Item: paper\r\n   Qty: 5\r\n\r\n";

// The designated initializers must name ConversionOptions fields in their declaration order
// (headerRow, skipRows, sheets, empty, skipBlankRows, format), or the code does not compile.
std::vector<Case> cases() {
  // Files are numbered in workbook order, not entry order. With entries {"Sales Q2", "Sales Q1"},
  // B_1 is Q1 and B_2 is Q2. Under the default header row 1, the title "Report" becomes the first
  // key, and the columns with no header text get their letters B and C as keys. With skipRows 2
  // under header row 2, the pens and blank rows are dropped, leaving only ink.
  return {
      {"header_row_2_leaves_the_title_out",
       {.headerRow = 2, .sheets = {"Sales*"}},
       "book",
       {{"B.yml", "---\r\n" + kPens + kBlank + kInk + kPaper}}},
      {"skip_rows_after_the_header",
       {.headerRow = 2, .skipRows = 2, .sheets = {"sales q1"}},
       "book",
       {{"B.yml", "---\r\n" + kInk}}},
      {"header_row_0_keys_are_column_letters",
       {.headerRow = 0, .sheets = {"2"}},
       "book",
       {{"B.yml", "---\r\n-  A: x\r\n   B: y\r\n\r\n"}}},
      {"header_row_beyond_the_last_row_gives_no_items",
       {.headerRow = 9},
       "sheet",
       {{"B_1.yml", "---\r\n"}, {"B_2.yml", "---\r\n"}, {"B_3.yml", "---\r\n"}, {"B_4.yml", "---\r\n"}}},
      {"skipped_rows_beyond_the_last_row_give_no_items",
       {.headerRow = 1, .skipRows = 1, .sheets = {"Notes"}},
       "book",
       {{"B.yml", "---\r\n"}}},
      {"empty_omit_and_blank_rows_skipped",
       {.headerRow = 2, .sheets = {"Sales Q1"}, .empty = EmptyValues::kOmit, .skipBlankRows = true},
       "book",
       {{"B.yml", "---\r\n-  Item: pens\r\n   Qty: 12\r\n\r\n-  Item: ink \"blue\"\r\n   Note: dry\r\n\r\n"}}},
      {"empty_omit_keeps_a_blank_item_as_an_empty_mapping",
       {.headerRow = 2, .skipRows = 1, .sheets = {"Sales Q1"}, .empty = EmptyValues::kOmit},
       "book",
       {{"B.yml", "---\r\n-  {}\r\n\r\n-  Item: ink \"blue\"\r\n   Note: dry\r\n\r\n"}}},
      {"empty_null",
       {.headerRow = 2, .skipRows = 2, .sheets = {"Sales Q1"}, .empty = EmptyValues::kNull},
       "book",
       {{"B.yml", "---\r\n-  Item: ink \"blue\"\r\n   Qty: ~\r\n   Note: dry\r\n\r\n"}}},
      {"sheet_files_numbered_across_the_chosen_sheets",
       {.sheets = {"Sales Q2", "Sales Q1"}},
       "sheet",
       {{"B_1.yml",
         "---\r\n-  Report: Item\r\n   B: Qty\r\n   C: Note\r\n\r\n-  Report: pens\r\n   B: 12\r\n   C: "
         "\r\n\r\n-  Report: \r\n   B: \r\n   C: \r\n\r\n-  Report: ink \"blue\"\r\n   B: \r\n   C: dry\r\n\r\n"},
        {"B_2.yml", "---\r\n-  Report: Item\r\n   B: Qty\r\n\r\n-  Report: paper\r\n   B: 5\r\n\r\n"}}},
      {"row_files_numbered_without_the_skipped_rows",
       {.headerRow = 2, .sheets = {"Sales*"}, .skipBlankRows = true},
       "row",
       {{"B_1.yml", "---\r\n" + kPens}, {"B_2.yml", "---\r\n" + kInk}, {"B_3.yml", "---\r\n" + kPaper}}},
      {"column_files_of_one_sheet_under_a_lower_header",
       {.headerRow = 2, .sheets = {"3"}},
       "column",
       {{"B_1.yml", "---\r\n-  Item: paper\r\n\r\n"}, {"B_2.yml", "---\r\n-  Qty: 5\r\n\r\n"}}},
      {"column_items_with_blank_values_skipped",
       {.headerRow = 2, .sheets = {"Sales Q1"}, .empty = EmptyValues::kNull, .skipBlankRows = true},
       "column",
       {{"B_1.yml", "---\r\n-  Item: pens\r\n-  Item: ink \"blue\"\r\n\r\n"},
        {"B_2.yml", "---\r\n-  Qty: 12\r\n\r\n"},
        {"B_3.yml", "---\r\n-  Note: dry\r\n\r\n"}}},
      {"json_one_array_a_file",
       {.headerRow = 2, .sheets = {"Sales*"}, .empty = EmptyValues::kNull, .format = OutputFormat::kJson},
       "book",
       {{"B.json",
         "[\n{\"Item\": \"pens\", \"Qty\": \"12\", \"Note\": null},\n{\"Item\": null, \"Qty\": null, \"Note\": null},\n"
         "{\"Item\": \"ink \\\"blue\\\"\", \"Qty\": null, \"Note\": \"dry\"},\n{\"Item\": \"paper\", \"Qty\": "
         "\"5\"}\n]\n"}}},
      {"json_sheet_without_items_is_an_empty_array",
       {.headerRow = 5, .sheets = {"Notes", "Sales Q1"}, .format = OutputFormat::kJson},
       "sheet",
       {{"B_1.json", "[\n]\n"}, {"B_2.json", "[\n]\n"}}},
      {"json_lines_an_object_a_line",
       {.headerRow = 2, .sheets = {"Sales Q1"}, .skipBlankRows = true, .format = OutputFormat::kJsonLines},
       "book",
       {{"B.jsonl",
         "{\"Item\": \"pens\", \"Qty\": \"12\", \"Note\": \"\"}\n"
         "{\"Item\": \"ink \\\"blue\\\"\", \"Qty\": \"\", \"Note\": \"dry\"}\n"}}},
      {"json_lines_row_files",
       {.headerRow = 2, .sheets = {"Sales Q2"}, .format = OutputFormat::kJsonLines},
       "row",
       {{"B_1.jsonl", "{\"Item\": \"paper\", \"Qty\": \"5\"}\n"}}},
      {"json_column_files",
       {.headerRow = 2, .sheets = {"Sales Q2"}, .empty = EmptyValues::kOmit, .format = OutputFormat::kJson},
       "column",
       {{"B_1.json", "[\n{\"Item\": \"paper\"}\n]\n"}, {"B_2.json", "[\n{\"Qty\": \"5\"}\n]\n"}}},
      {"unmatched_entry_is_reported_and_the_rest_converted",
       {.headerRow = 0, .sheets = {"Nope", "Notes", "9"}},
       "book",
       {{"B.yml", "---\r\n-  A: x\r\n   B: y\r\n\r\n"}},
       {"no worksheet matches \"Nope\"", "no worksheet matches \"9\""}},
      {"no_entry_matching_writes_nothing", {.sheets = {"Nope"}}, "sheet", {}, {"no worksheet matches \"Nope\""}},
      {"blank_rows_by_text",
       {.sheets = {"Faint"}, .skipBlankRows = true},
       "row",
       {{"B_1.yml", "---\r\n-  a: \r\n   b: z\r\n\r\n"}}},
      // Typed values in every layout: an empty cell is null however it is
      // written, and a blank row one whose cells hold no value.
      {"typed_blank_rows_by_value",
       {.sheets = {"Faint"}, .skipBlankRows = true},
       "row",
       {{"B_1.yml", "---\r\n-  a: 7\r\n   b: null\r\n\r\n"}, {"B_2.yml", "---\r\n-  a: null\r\n   b: z\r\n\r\n"}},
       {},
       true},
      {"typed_empty_omit",
       {.headerRow = 2, .sheets = {"Sales Q1"}, .empty = EmptyValues::kOmit},
       "book",
       {{"B.yml",
         "---\r\n-  Item: pens\r\n   Qty: 12\r\n\r\n-  {}\r\n\r\n-  Item: ink \"blue\"\r\n   Note: dry\r\n\r\n"}},
       {},
       true},
      {"typed_empty_null",
       {.headerRow = 2, .skipRows = 2, .sheets = {"Sales Q1"}, .empty = EmptyValues::kNull},
       "book",
       {{"B.yml", "---\r\n-  Item: ink \"blue\"\r\n   Qty: null\r\n   Note: dry\r\n\r\n"}},
       {},
       true},
      {"typed_json",
       {.headerRow = 2, .sheets = {"Sales*"}, .format = OutputFormat::kJson},
       "book",
       {{"B.json",
         "[\n{\"Item\": \"pens\", \"Qty\": 12, \"Note\": null},\n{\"Item\": null, \"Qty\": null, \"Note\": null},\n"
         "{\"Item\": \"ink \\\"blue\\\"\", \"Qty\": null, \"Note\": \"dry\"},\n{\"Item\": \"paper\", \"Qty\": "
         "5}\n]\n"}},
       {},
       true},
      {"typed_json_lines_blank_rows_skipped",
       {.headerRow = 2, .sheets = {"Sales Q1"}, .skipBlankRows = true, .format = OutputFormat::kJsonLines},
       "sheet",
       {{"B_1.jsonl",
         "{\"Item\": \"pens\", \"Qty\": 12, \"Note\": null}\n"
         "{\"Item\": \"ink \\\"blue\\\"\", \"Qty\": null, \"Note\": \"dry\"}\n"}},
       {},
       true},
      {"typed_json_column_files_omit",
       {.sheets = {"Faint"}, .empty = EmptyValues::kOmit, .format = OutputFormat::kJson},
       "column",
       {{"B_1.json", "[\n{\"a\": 7},\n{},\n{}\n]\n"}, {"B_2.json", "[\n{},\n{},\n{\"b\": \"z\"}\n]\n"}},
       {},
       true},
      {"typed_column_items_blank_values_skipped",
       {.sheets = {"Faint"}, .empty = EmptyValues::kNull, .skipBlankRows = true},
       "column",
       {{"B_1.yml", "---\r\n-  a: 7\r\n\r\n"}, {"B_2.yml", "---\r\n-  b: z\r\n\r\n"}},
       {},
       true},
  };
}

// The map sorts by name, so the comparison does not depend on the order the directory is listed
// in.
Files filesIn(const fs::path& folder) {
  Files files;
  for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = readFile(e.path());
  return files;
}

TEST(conversion_options, table_of_options_modes_and_files) {
  TempDir dir;
  const std::string book = dir.file("B.xlsx");
  // One book serves every case. Each case writes into a folder of its own, named after it, so no
  // case's files can appear in another's comparison.
  writeBook(book);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir.path() / c.name;
    fs::create_directory(out);
    CollectingReporter reporter;
    // A fresh context for each case keeps options and reports from leaking into the next case.
    ExportContext context;
    context.reporter = &reporter;
    context.conversion = c.options;
    context.typedValues = c.typed;
    const ExportMode* mode = exportModeNamed(c.mode);
    // exportModeNamed gives null for an unknown mode name. The ASSERT then stops the test instead
    // of calling through null.
    ASSERT_NE(mode, nullptr);
    // The output path is the book's base name in the case folder, with the extension of the chosen
    // format. The per-sheet, per-row and per-column modes number their files from it, as in
    // B_1.yml or B_2.jsonl.
    mode->routine(book, OutputPathInFolder(out.string(), book, outputExtension(c.options.format)), context);
    // The whole folder is compared, so an extra file fails the case just as a missing or different
    // one does.
    EXPECT_EQ(filesIn(out), c.files);
    std::vector<std::string> reports;
    for (const ErrorReport& r : reporter.reports) reports.push_back(r.description);
    EXPECT_EQ(reports, c.reports);
  }
}

// The defaults take the window's own paths: a sheet read in blocks gives the
// same bytes as with no options at all.
TEST(conversion_options, defaults_are_the_window_layout) {
  TempDir dir;
  const std::string book = dir.file("B.xlsx");
  writeBook(book);
  // Every registered mode is checked. The two folders are made fresh for each mode and removed
  // after it, so each comparison sees only that mode's files.
  for (const ExportMode& mode : kExportModes) {
    SCOPED_TRACE(mode.name);
    fs::create_directory(dir.path() / "plain");
    fs::create_directory(dir.path() / "options");
    ExportContext plain;
    // A default ExportContext converts with no reporter or options set.
    mode.routine(book, dir.file("plain/B.yml"), plain);
    ExportContext explicitDefaults;
    // The values given are the defaults. sheets is left empty, so all four sheets are converted in
    // both runs.
    explicitDefaults.conversion = {.headerRow = 1, .skipRows = 0, .empty = EmptyValues::kKeep};
    mode.routine(book, dir.file("options/B.yml"), explicitDefaults);
    EXPECT_EQ(filesIn(dir.path() / "plain"), filesIn(dir.path() / "options"));
    fs::remove_all(dir.path() / "plain");
    fs::remove_all(dir.path() / "options");
  }
}

TEST(conversion_options, sheet_entries) {
  struct Row {
    const char* entry;
    const char* name;
    bool matches;
  };
  // Several matching rules are pinned here. A wildcard is anchored at both ends, so "Sales*"
  // rejects "Old Sales". "?" takes one character, even the two-byte "É". Brackets are literal.
  // Case folding covers ASCII only, since "sales" matches "SALES" but "é" does not match "É". An
  // empty entry matches only an empty name.
  const Row rows[] = {
      {"Sales", "Sales", true},
      {"sales", "SALES", true},
      {"Sales*", "Sales Q1", true},
      {"Sales*", "Sales", true},
      {"Sales*", "Old Sales", false},
      {"*Q?", "Sales Q1", true},
      {"*Q?", "Sales Q10", false},
      {"?", "É", true},
      {"*", "", true},
      {"", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYcZ", false},
      {"Q[1]", "Q[1]", true},
      {"é", "É", false},
      {"**", "anything", true},
  };
  // The entry and the name go into the failure message, because one loop runs all the rows.
  for (const Row& r : rows) EXPECT_EQ(sheetNameMatches(r.entry, r.name), r.matches) << r.entry << " / " << r.name;

  // The list splits at ';' and drops empty pieces, whether between separators or at the end.
  EXPECT_EQ(splitSheetList("Sales*;3;;Notes;"), (std::vector<std::string>{"Sales*", "3", "Notes"}));
  EXPECT_TRUE(splitSheetList(";;").empty());
}

TEST(conversion_options, positions_and_names_in_workbook_order_once_each) {
  TempDir dir;
  const std::string book = dir.file("B.xlsx");
  writeBook(book);
  const auto workbook = openWorkbook(book);
  std::vector<std::string> unmatched;
  // Positions count from 1 and indices from 0. "3" gives 2, "Sales*" gives 0 and 2, "1" gives 0
  // again and "Notes" gives 1. The result is sorted, with each sheet once.
  EXPECT_EQ(chooseSheets(*workbook, {"3", "Sales*", "1", "0", "5", "Notes"}, unmatched),
            (std::vector<std::size_t>{0, 1, 2}));
  // "0" is below the first position and "5" is past the four sheets. They are kept in the order
  // given; entries that matched are not listed.
  EXPECT_EQ(unmatched, (std::vector<std::string>{"0", "5"}));
}

TEST(conversion_options, json_strings) {
  struct Row {
    std::string text, json;
  };
  const Row rows[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a \"b\" \\ c", "\"a \\\"b\\\" \\\\ c\""},
      {"line\r\nnext\ttab", "\"line\\r\\nnext\\ttab\""},
      {std::string("nul\0bell\a", 9), "\"nul\\u0000bell\\u0007\""},
      {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
      {"bad \xFF\xC3 end", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\""},
  };
  for (const Row& r : rows) {
    std::string out;
    // appendJsonString appends to out. Starting from an empty string leaves just the quoted result
    // to compare.
    appendJsonString(out, r.text);
    EXPECT_EQ(out, r.json);
  }
}

}  // namespace
}  // namespace oq::test
