// The four export routines on in-memory workbooks: exact bytes, file naming and
// numbering, skipped worksheets, and every failure reported once.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "engine/export/export.h"
#include "engine/export/output_budget.h"
#include "engine/export/yaml_text.h"
#include "tests/export/export_support.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/unprivileged.h"

namespace oq::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

const std::string kNameAge =
    "---\r\n"
    "-  Name: Ann\r\n"
    "   Age: 31\r\n"
    "\r\n"
    "-  Name: Bob\r\n"
    "   Age: \r\n"
    "\r\n";

FakeSheet nameAgeSheet(std::string name = "People") {
  return FakeSheet::grid({{"Name", "Age"}, {"Ann", "31"}, {"Bob", ""}}, std::move(name));
}

TEST(save_each_book, name_age_example_byte_for_byte) {
  TempDir dir;
  ExportHarness h;
  h.library.add("book.xlsx", {nameAgeSheet()});
  SaveEachBook("book.xlsx", dir.file("book.yml"), h.context());
  EXPECT_EQ(readFile(dir.file("book.yml")), kNameAge);
  EXPECT_TRUE(h.reporter.reports.empty());
}

TEST(save_each_book, sheets_follow_each_other_and_skipped_sheets_give_nothing) {
  TempDir dir;
  ExportHarness h;
  h.library.add("b.xlsx",
                {nameAgeSheet(), FakeSheet::grid({{"Only"}, {"x"}, {"y"}}), FakeSheet::grid({{"Header", "Row"}}),
                 FakeSheet::grid({{"City", "Land"}, {"Oslo", "NO"}}), FakeSheet{}});
  SaveEachBook("b.xlsx", dir.file("b.yml"), h.context());
  EXPECT_EQ(readFile(dir.file("b.yml")), kNameAge + "-  City: Oslo\r\n   Land: NO\r\n\r\n");
  // The progress text counts sheet rows (the row being written) and starts
  // again on every worksheet.
  EXPECT_EQ(h.sink.texts, (std::vector<std::string>{"Please wait.. processing.. 2", "Please wait.. processing.. 2"}));
  EXPECT_EQ(h.sink.busyCount, 2);
  // Once per worksheet, once per block of rows.
  EXPECT_EQ(h.yields, 5 + 2);
}

TEST(save_each_book, only_skipped_sheets_give_the_document_start_alone) {
  TempDir dir;
  ExportHarness h;
  h.library.add("b.xlsx", {FakeSheet::grid({{"A", "B"}}), FakeSheet::grid({{"A"}, {"1"}})});
  SaveEachBook("b.xlsx", dir.file("b.yml"), h.context());
  EXPECT_EQ(readFile(dir.file("b.yml")), "---\r\n");
}

TEST(save_each_book, used_range_below_row_1_keys_columns_by_letter) {
  TempDir dir;
  ExportHarness h;
  FakeSheet s;
  s.at(3, 1, "x").at(3, 2, "y").at(4, 2, "z");
  h.library.add("b.xlsx", {s});
  SaveEachBook("b.xlsx", dir.file("b.yml"), h.context());
  EXPECT_EQ(readFile(dir.file("b.yml")),
            "---\r\n"
            "-  A: \r\n   B: \r\n\r\n"  // row 2 lies inside the range and is empty
            "-  A: x\r\n   B: y\r\n\r\n"
            "-  A: \r\n   B: z\r\n\r\n");
}

TEST(save_each_book, repeated_and_empty_headers_become_unique_keys) {
  TempDir dir;
  ExportHarness h;
  h.library.add("b.xlsx", {FakeSheet::grid({{"Id", "", "Id", "Id"}, {"1", "2", "3", "4"}})});
  SaveEachBook("b.xlsx", dir.file("b.yml"), h.context());
  EXPECT_EQ(readFile(dir.file("b.yml")), "---\r\n-  Id: 1\r\n   B: 2\r\n   Id_2: 3\r\n   Id_3: 4\r\n\r\n");
}

TEST(save_each_sheet, one_file_per_worksheet_numbered_without_gaps) {
  TempDir dir;
  ExportHarness h;
  h.library.add("Sales.xlsx", {nameAgeSheet(), FakeSheet::grid({{"Only"}, {"x"}}),
                               FakeSheet::grid({{"City", "Land"}, {"Oslo", "NO"}, {"Lima", "PE"}})});
  writeFile(dir.file("Sales_4.yml"), "from an earlier run");
  SaveEachSheet("Sales.xlsx", dir.file("Sales.yml"), h.context());
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"Sales_1.yml", "Sales_2.yml", "Sales_3.yml", "Sales_4.yml"}));
  EXPECT_EQ(readFile(dir.file("Sales_1.yml")), kNameAge);
  EXPECT_EQ(readFile(dir.file("Sales_2.yml")), "---\r\n");
  EXPECT_EQ(readFile(dir.file("Sales_3.yml")),
            "---\r\n-  City: Oslo\r\n   Land: NO\r\n\r\n-  City: Lima\r\n   Land: PE\r\n\r\n");
  EXPECT_EQ(readFile(dir.file("Sales_4.yml")), "from an earlier run");
  ASSERT_EQ(h.sink.texts.size(), 2u);
  EXPECT_EQ(h.sink.texts[1], "Please wait.. processing.. 2");
  EXPECT_TRUE(h.reporter.reports.empty());
}

TEST(save_each_row, numbers_run_on_across_worksheets) {
  TempDir dir;
  ExportHarness h;
  h.library.add("r.xlsx", {FakeSheet::grid({{"K", "V"}, {"a", "1"}, {"", ""}, {"c", "3"}}),
                           FakeSheet::grid({{"Single"}, {"s"}}),  // no file, no number
                           FakeSheet::grid({{"X", "Y"}, {"d", "4"}, {"e", "5"}})});
  writeFile(dir.file("r_9.yml"), "keep");
  SaveEachRow("r.xlsx", dir.file("r.yml"), h.context());
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"r_1.yml", "r_2.yml", "r_3.yml", "r_4.yml", "r_5.yml", "r_9.yml"}));
  EXPECT_EQ(readFile(dir.file("r_1.yml")), "---\r\n-  K: a\r\n   V: 1\r\n\r\n");
  EXPECT_EQ(readFile(dir.file("r_2.yml")), "---\r\n-  K: \r\n   V: \r\n\r\n");
  EXPECT_EQ(readFile(dir.file("r_4.yml")), "---\r\n-  X: d\r\n   Y: 4\r\n\r\n");
  EXPECT_EQ(readFile(dir.file("r_5.yml")), "---\r\n-  X: e\r\n   Y: 5\r\n\r\n");
  EXPECT_EQ(readFile(dir.file("r_9.yml")), "keep");
  // The progress text shows the sheet row, not the file number.
  EXPECT_EQ(h.sink.texts.back(), "Please wait.. processing.. 3");
}

TEST(save_each_col, city_example_byte_for_byte_and_numbering_across_sheets) {
  TempDir dir;
  ExportHarness h;
  h.library.add("c.xlsx", {FakeSheet::grid({{"City", ""}, {"Oslo", "1"}, {"Lima", "2"}}),
                           FakeSheet::grid({{"A", "B", "C"}}),  // header only: no file
                           FakeSheet::grid({{"Land", "Code"}, {"NO", "47"}})});
  writeFile(dir.file("c_5.yml"), "keep");
  SaveEachCol("c.xlsx", dir.file("c.yml"), h.context());
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"c_1.yml", "c_2.yml", "c_3.yml", "c_4.yml", "c_5.yml"}));
  EXPECT_EQ(readFile(dir.file("c_1.yml")), "---\r\n-  City: Oslo\r\n-  City: Lima\r\n\r\n");
  EXPECT_EQ(readFile(dir.file("c_2.yml")), "---\r\n-  B: 1\r\n-  B: 2\r\n\r\n");
  EXPECT_EQ(readFile(dir.file("c_3.yml")), "---\r\n-  Land: NO\r\n\r\n");
  EXPECT_EQ(readFile(dir.file("c_4.yml")), "---\r\n-  Code: 47\r\n\r\n");
  EXPECT_EQ(readFile(dir.file("c_5.yml")), "keep");
  // Progress per column, showing the column number.
  EXPECT_EQ(h.sink.texts, (std::vector<std::string>{"Please wait.. processing.. 1", "Please wait.. processing.. 2",
                                                    "Please wait.. processing.. 1", "Please wait.. processing.. 2"}));
  EXPECT_EQ(h.sink.busyCount, 4);
}

// A column file is written a block of rows at a time into room made for the
// texts as they stand; quoted texts outgrow it, a little each or (a long text
// of control characters, each escaped) by more than the whole room at once.
// (A second column, as a sheet of one column is not converted.)
TEST(save_each_col, texts_that_outgrow_their_room_come_out_whole_and_in_order) {
  FakeSheet sheet;
  sheet.at(1, 1, "K").at(1, 2, "N").at(2, 2, "2");
  std::string expected = "---\r\n";
  for (std::int32_t r = 2; r <= 12000; ++r) {
    std::string text = r % 3 ? "p" + std::to_string(r) : std::string("\x01\x02:") + std::to_string(r);
    if (r % 2500 == 0) text.append(20000, '\x07');
    sheet.at(r, 1, text);
    expected += r == 2 ? "-  K: " : "\r\n-  K: ";
    appendScalar(expected, text);
  }
  expected += "\r\n\r\n";
  TempDir dir;
  ExportHarness h;
  h.library.add("q.xlsx", {sheet});
  SaveEachCol("q.xlsx", dir.file("q.yml"), h.context());
  EXPECT_TRUE(h.reporter.reports.empty());
  EXPECT_TRUE(readFile(dir.file("q_1.yml")) == expected);
}

using Routine = void (*)(const std::string&, const std::string&, const ExportContext&);
struct RoutineCase {
  const char* name;
  Routine routine;
  int firstWriteLine;
};
const RoutineCase kRoutines[] = {
    {"SaveEachBook", SaveEachBook, 106},
    {"SaveEachSheet", SaveEachSheet, 112},
    {"SaveEachRow", SaveEachRow, 126},
    {"SaveEachCol", SaveEachCol, 126},
};

// The command line counts rows and can be interrupted, but has no window: it
// takes the block path too, sees its progress once a block, and a stop between
// blocks removes the file being written.
TEST(export_unwatched, progress_and_stop_without_a_window) {
  FakeSheet big;
  big.name = "Big";
  big.at(1, 1, "Id").at(1, 2, "Square");
  for (std::int32_t r = 2; r <= 60000; ++r) big.at(r, 1, std::to_string(r)).at(r, 2, std::to_string(r));
  TempDir watchedDir;
  ExportHarness watched;
  watched.library.add("b.xlsx", {big});
  SaveEachBook("b.xlsx", watchedDir.file("b.yml"), watched.context());

  class StopAfter final : public ProgressSink {
   public:
    StopAfter(std::atomic<bool>& stop, std::size_t after) : stop_(stop), after_(after) {}
    void progressText(std::string_view text) override {
      texts.emplace_back(text);
      if (texts.size() == after_) stop_ = true;
    }
    void busy() override {}
    std::vector<std::string> texts;

   private:
    std::atomic<bool>& stop_;
    std::size_t after_;
  };
  for (std::size_t stopAfter : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(stopAfter);
    TempDir dir;
    ExportHarness h;
    h.library.add("b.xlsx", {big});
    std::atomic<bool> stop{false};
    StopAfter sink(stop, stopAfter);
    ExportContext c;
    c.reporter = &h.reporter;
    c.progress = &sink;
    c.stop = &stop;
    c.opener = [&](const std::string& p) { return h.library.open(p); };
    SaveEachBook("b.xlsx", dir.file("b.yml"), c);
    EXPECT_TRUE(h.reporter.reports.empty());
    if (stopAfter == 0) {
      // Not stopped: the window's bytes, and a progress text for each block.
      ASSERT_EQ(dir.names(), std::vector<std::string>{"b.yml"});
      EXPECT_TRUE(readFile(dir.path() / "b.yml") == readFile(watchedDir.path() / "b.yml"));
      ASSERT_FALSE(sink.texts.empty());
      EXPECT_EQ(sink.texts.front(), "Please wait.. processing.. 2");
      // Once a block of some thousands of cells, not once a row.
      EXPECT_GE(sink.texts.size(), 2u);
      EXPECT_LT(sink.texts.size(), 30u);
    } else {
      EXPECT_TRUE(dir.names().empty());
    }
  }
}

// A cell that fails while the blocks are formatted on two threads, early (this
// thread's first block) or late (a block the helper may hold): one report at
// the item's step, the run ends, nothing hangs.
TEST(export_unwatched, a_failing_cell_is_one_report_whichever_thread_meets_it) {
  for (std::int32_t failingRow : {3, 40000}) {
    FakeSheet big;
    big.at(1, 1, "Id").at(1, 2, "Text");
    for (std::int32_t r = 2; r <= 60000; ++r) big.at(r, 1, std::to_string(r)).at(r, 2, "t");
    big.failingRow = failingRow;
    for (const RoutineCase& rc : {kRoutines[0], kRoutines[3]}) {
      SCOPED_TRACE(std::string(rc.name) + " " + std::to_string(failingRow));
      TempDir dir;
      ExportHarness h;
      h.library.add("b.xlsx", {big});
      ExportContext bare;
      bare.reporter = &h.reporter;
      bare.opener = [&](const std::string& p) { return h.library.open(p); };
      rc.routine("b.xlsx", dir.file("b.yml"), bare);
      ASSERT_EQ(h.reporter.reports.size(), 1u);
      EXPECT_EQ(h.reporter.reports[0].description, "fake.xlsx: a cell cannot be read");
      EXPECT_EQ(h.reporter.reports[0].line, rc.name == std::string("SaveEachBook") ? 134 : 136);
    }
  }
}

TEST(export_failures, unopenable_workbook_is_one_report_at_line_100_and_no_file) {
  for (const auto& rc : kRoutines) {
    SCOPED_TRACE(rc.name);
    TempDir dir;
    ExportHarness h;
    rc.routine("/nowhere/missing.xlsx", dir.file("missing.yml"), h.context());
    ASSERT_EQ(h.reporter.reports.size(), 1u);
    const ErrorReport& r = h.reporter.reports[0];
    EXPECT_EQ(r.line, 100);
    EXPECT_EQ(r.location, std::string("in Quenmark2021/08/31.Excel1.") + rc.name + " ");
    EXPECT_EQ(r.description, "/nowhere/missing.xlsx: not a workbook this program can read");
    EXPECT_TRUE(dir.names().empty());
  }
}

TEST(export_failures, unwritable_folder_is_one_report_at_the_first_write) {
  for (const auto& rc : kRoutines) {
    SCOPED_TRACE(rc.name);
    TempDir dir;
    ExportHarness h;
    h.library.add("b.xlsx", {nameAgeSheet(), nameAgeSheet()});
    rc.routine("b.xlsx", dir.file("no-such-folder/b.yml"), h.context());
    ASSERT_EQ(h.reporter.reports.size(), 1u);
    EXPECT_EQ(h.reporter.reports[0].line, rc.firstWriteLine);
    EXPECT_NE(h.reporter.reports[0].description.find("Path not found"), std::string::npos);
    EXPECT_NE(h.reporter.reports[0].description.find("no-such-folder/b"), std::string::npos);
  }
}

TEST(export_failures, read_only_folder_is_one_report_and_writes_nothing) {
  // Root writes into read-only folders: the routines run as nobody.
  const auto check = [] {
    for (const auto& rc : kRoutines) {
      SCOPED_TRACE(rc.name);
      TempDir dir;
      ExportHarness h;
      h.library.add("b.xlsx", {nameAgeSheet(), nameAgeSheet()});
      ::chmod(dir.path().c_str(), 0500);
      rc.routine("b.xlsx", dir.file("b.yml"), h.context());
      ::chmod(dir.path().c_str(), 0700);
      EXPECT_EQ(h.reporter.reports.size(), 1u);
      if (h.reporter.reports.empty()) continue;
      EXPECT_NE(h.reporter.reports[0].description.find("Permission denied"), std::string::npos);
      EXPECT_TRUE(dir.names().empty());
    }
    return !::testing::Test::HasFailure();
  };
  EXPECT_EQ(oq::testing::runUnprivileged(check), "");
}

TEST(export_failures, failing_write_ends_the_routine_after_one_report) {
  // A file that takes no bytes: opening works, writing fails as on a full disk,
  // at the "---" line, whether the small sheets' bytes go at the closing flush
  // or a large one's while its blocks are written, on two threads without a window.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  FakeSheet big;
  big.at(1, 1, "Id").at(1, 2, "Text");
  for (std::int32_t r = 2; r <= 70000; ++r) big.at(r, 1, std::to_string(r)).at(r, 2, "plain " + std::to_string(r));
  for (const auto& sheets : {std::vector<FakeSheet>{nameAgeSheet(), nameAgeSheet()}, std::vector<FakeSheet>{big}}) {
    for (bool watched : {true, false}) {
      SCOPED_TRACE(std::to_string(sheets.size()) + (watched ? " watched" : " unwatched"));
      ExportHarness h;
      h.library.add("b.xlsx", sheets);
      ExportContext c = h.context();
      if (!watched) c.yield = nullptr;
      SaveEachBook("b.xlsx", "/dev/full", c);
      ASSERT_EQ(h.reporter.reports.size(), 1u);
      EXPECT_EQ(h.reporter.reports[0].line, 106);
      EXPECT_EQ(h.reporter.reports[0].description, "/dev/full: Disk full");
    }
  }
  {
    TempDir dir;
    fs::create_symlink("/dev/full", dir.path() / "s_1.yml");
    ExportHarness h;
    h.library.add("s.xlsx", {nameAgeSheet(), nameAgeSheet()});
    SaveEachSheet("s.xlsx", dir.file("s.yml"), h.context());
    ASSERT_EQ(h.reporter.reports.size(), 1u);
    EXPECT_EQ(h.reporter.reports[0].line, 112);
    EXPECT_FALSE(fs::exists(dir.path() / "s_2.yml"));  // the routine's writing ended
  }
}

// The reports of `routine` run in a child process whose files may grow to
// `limit` bytes only, as on a disk that fills there, each as "line description".
std::vector<std::string> reportsUnderFileLimit(Routine routine, const std::string& workbook, const std::string& output,
                                               const ExportContext& context, rlim_t limit) {
  int fds[2];
  if (::pipe(fds) != 0) return {"no pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    const rlimit fileLimit{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &fileLimit);
    CollectingReporter reporter;
    ExportContext c = context;
    c.reporter = &reporter;
    routine(workbook, output, c);
    std::string text;
    for (const ErrorReport& r : reporter.reports) text += std::to_string(r.line) + " " + r.description + "\n";
    const ssize_t ignored = ::write(fds[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A write that fails is reported once, at the step that writes the piece of
// the layout its first lost byte belongs to, in every mode and whether the
// sheet is read whole (an in-memory workbook) or in blocks (a text table):
// the "---" line, an item marker, a key line, the empty line.
TEST(export_failures, a_failing_write_is_reported_at_the_step_of_the_piece_it_struck) {
  // Book, sheet and the first row file begin "---\r\n-  Name: Ann\r\n   Age: 31\r\n\r\n-  ";
  // the first column file is "---\r\n-  Name: Ann\r\n-  Name: Bob\r\n\r\n".
  struct Case {
    const char* name;
    Routine routine;
    std::vector<std::pair<rlim_t, int>> lineByLimit;
  };
  const Case cases[] = {
      {"SaveEachBook",
       SaveEachBook,
       {{0, 106}, {3, 106}, {5, 126}, {7, 126}, {8, 136}, {19, 136}, {30, 136}, {31, 140}, {32, 140}, {33, 126}}},
      {"SaveEachSheet",
       SaveEachSheet,
       {{0, 112}, {3, 112}, {5, 128}, {7, 128}, {8, 138}, {19, 138}, {30, 138}, {31, 142}, {32, 142}, {33, 128}}},
      {"SaveEachRow",
       SaveEachRow,
       {{0, 126}, {3, 126}, {5, 128}, {7, 128}, {8, 138}, {19, 138}, {30, 138}, {31, 142}, {32, 142}}},
      {"SaveEachCol",
       SaveEachCol,
       {{0, 126}, {5, 132}, {8, 138}, {18, 138}, {19, 132}, {22, 138}, {33, 142}, {34, 142}}},
  };
  TempDir in;
  const std::string csv = in.file("b.csv");
  writeFile(csv, "Name,Age\r\nAnn,31\r\nBob,\r\n");
  for (const Case& c : cases) {
    for (bool blocks : {false, true}) {
      for (const auto& [limit, line] : c.lineByLimit) {
        SCOPED_TRACE(std::string(c.name) + (blocks ? " in blocks, " : " whole, ") + std::to_string(limit) + " bytes");
        TempDir dir;
        ExportHarness h;
        h.library.add("b.xlsx", {nameAgeSheet()});
        ExportContext context = h.context();
        if (blocks) context.opener = nullptr;
        const auto reports =
            reportsUnderFileLimit(c.routine, blocks ? csv : "b.xlsx", dir.file("b.yml"), context, limit);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].substr(0, reports[0].find(' ')), std::to_string(line)) << reports[0];
        EXPECT_NE(reports[0].find(": Disk full"), std::string::npos) << reports[0];
      }
    }
  }
}

TEST(export_failures, damaged_worksheet_is_reported_once_and_the_others_converted) {
  TempDir dir;
  ExportHarness h;
  FakeSheet bad = nameAgeSheet();
  bad.broken = true;
  h.library.add("b.xlsx", {bad, nameAgeSheet()});
  SaveEachBook("b.xlsx", dir.file("b.yml"), h.context());
  ASSERT_EQ(h.reporter.reports.size(), 1u);
  EXPECT_EQ(h.reporter.reports[0].line, 112);
  // The report names the sheet left out.
  EXPECT_EQ(h.reporter.reports[0].description, "fake.xlsx: worksheet data is damaged (worksheet \"People\" left out)");
  EXPECT_EQ(readFile(dir.file("b.yml")), kNameAge);

  ExportHarness hs;
  hs.library.add("b.xlsx", {bad, nameAgeSheet()});
  SaveEachSheet("b.xlsx", dir.file("s.yml"), hs.context());
  ASSERT_EQ(hs.reporter.reports.size(), 1u);
  EXPECT_EQ(hs.reporter.reports[0].line, 114);
  EXPECT_EQ(readFile(dir.file("s_1.yml")), "---\r\n");
  EXPECT_EQ(readFile(dir.file("s_2.yml")), kNameAge);
}

TEST(export_yield, a_slow_worksheet_read_keeps_yielding_until_it_is_done) {
  for (const auto& rc : kRoutines) {
    SCOPED_TRACE(rc.name);
    TempDir dir;
    ExportHarness h;
    // The read ends only once the window has been let in ten times more than
    // the routine's own yields for a 3-row, 2-column sheet (at most 9); a
    // routine that waits for the read without yielding waits out the fake's
    // 30 s and fails below.
    FakeSheet slow = nameAgeSheet();
    slow.loadedWhen = [&h] { return h.yieldsSeen.load() > 9 + 10; };
    h.library.add("b.xlsx", {slow});
    rc.routine("b.xlsx", dir.file("b.yml"), h.context());
    EXPECT_TRUE(h.reporter.reports.empty());
    EXPECT_GT(h.yields, 9 + 10);
  }
}

TEST(export_cancel, a_refused_yield_stops_quietly_and_leaves_no_file_open) {
  for (const auto& rc : kRoutines) {
    SCOPED_TRACE(rc.name);
    TempDir dir;
    ExportHarness h;
    h.library.add("b.xlsx", {nameAgeSheet(), nameAgeSheet()});
    h.stopAfterYields = 1;
    rc.routine("b.xlsx", dir.file("b.yml"), h.context());
    EXPECT_TRUE(h.reporter.reports.empty());
    EXPECT_EQ(h.yields, 2);  // nothing after the refusal
  }
}

// Whichever cell the stop comes at, the files left are finished ones, each
// byte for byte as an uninterrupted run writes it; the one being written goes.
TEST(export_cancel, a_stopped_routine_leaves_only_finished_files) {
  for (const auto& rc : kRoutines) {
    SCOPED_TRACE(rc.name);
    TempDir whole;
    ExportHarness full;
    full.library.add("b.xlsx", {nameAgeSheet(), nameAgeSheet("Two")});
    rc.routine("b.xlsx", whole.file("b.yml"), full.context());
    const int allYields = full.yields;
    for (int stopAt = 0; stopAt < allYields; ++stopAt) {
      for (bool byFlag : {false, true}) {
        SCOPED_TRACE(std::to_string(stopAt) + (byFlag ? " by the stop flag" : " by the yield"));
        TempDir dir;
        ExportHarness h;
        h.library.add("b.xlsx", {nameAgeSheet(), nameAgeSheet("Two")});
        ExportContext c = h.context();
        std::atomic<bool> stop{false};
        if (byFlag) {
          c.stop = &stop;
          // Set from outside at that yield; the routine sees it at its next cell.
          c.yield = [&] {
            if (++h.yields > stopAt) stop = true;
            return true;
          };
        } else {
          h.stopAfterYields = stopAt;
        }
        std::vector<std::string> written;
        c.fileWritten = [&](const std::string& path) { written.push_back(fs::path(path).filename()); };
        rc.routine("b.xlsx", dir.file("b.yml"), c);
        EXPECT_TRUE(h.reporter.reports.empty());
        EXPECT_EQ(dir.names(), written);
        for (const std::string& name : dir.names())
          EXPECT_EQ(readFile(dir.path() / name), readFile(whole.path() / name)) << name;
        if (!byFlag || stopAt + 1 < allYields) {
          EXPECT_LT(written.size(), whole.names().size());
        }
      }
    }
  }
}

// A workbook that opens but none of whose worksheets can be read writes no
// file in any mode, watched or not: a lone "---" would pass for an empty
// conversion. The earlier file under the name stays.
TEST(export_failures, no_readable_worksheet_writes_no_file) {
  FakeSheet bad = nameAgeSheet();
  bad.broken = true;
  for (const auto& rc : kRoutines) {
    for (bool watched : {true, false}) {
      SCOPED_TRACE(std::string(rc.name) + (watched ? " watched" : " unwatched"));
      TempDir dir;
      writeFile(dir.file("b.yml"), "earlier");
      ExportHarness h;
      h.library.add("b.xlsx", {bad, bad});
      ExportContext c = h.context();
      if (!watched) c.yield = nullptr;
      rc.routine("b.xlsx", dir.file("b.yml"), c);
      EXPECT_EQ(h.reporter.reports.size(), 2u);
      EXPECT_EQ(dir.names(), std::vector<std::string>{"b.yml"});
      EXPECT_EQ(readFile(dir.file("b.yml")), "earlier");
    }
  }
}

// The size estimate is a lower bound: an output refused needs more than the
// free space, and one given exactly the room it takes is never refused. The
// refusal comes before anything is under an output's name.
TEST(export_budget, a_lower_bound_of_the_size_against_the_free_space) {
  FakeSheet quoted = FakeSheet::grid(
      {{"", "Key: with colon", "Key"}, {"a", "#x", std::string(2000, 'k')}, {"", "", ""}, {"tab\there", "- b", "1"}},
      "Quoted");
  FakeSheet longKey = FakeSheet::grid({{std::string(1500, 'L'), "B"}, {"1", "2"}}, "Long");
  for (const auto& rc : kRoutines) {
    for (bool watched : {true, false}) {
      SCOPED_TRACE(std::string(rc.name) + (watched ? " watched" : " unwatched"));
      TempDir whole;
      {
        ExportHarness h;
        h.library.add("b.xlsx", {quoted, nameAgeSheet(), longKey});
        rc.routine("b.xlsx", whole.file("b.yml"), h.context());
        ASSERT_TRUE(h.reporter.reports.empty());
      }
      std::uint64_t bytes = 0;
      for (const std::string& n : whole.names()) bytes += fs::file_size(whole.path() / n);
      for (std::uint64_t room : {bytes, bytes / 3}) {
        TempDir dir;
        ExportHarness h;
        h.library.add("b.xlsx", {quoted, nameAgeSheet(), longKey});
        ExportContext c = h.context();
        if (!watched) c.yield = nullptr;
        c.freeSpace = [&](const std::string& path) {
          EXPECT_EQ(path, dir.file("b.yml"));
          return std::optional<std::uint64_t>(room);
        };
        rc.routine("b.xlsx", dir.file("b.yml"), c);
        if (room == bytes) {
          EXPECT_TRUE(h.reporter.reports.empty()) << h.reporter.reports[0].description;
          continue;
        }
        ASSERT_EQ(h.reporter.reports.size(), 1u);
        const std::string& d = h.reporter.reports[0].description;
        // The file refused: the book's own, or a numbered one that was not written.
        const std::string refused = d.substr(0, d.find(": needs at least "));
        ASSERT_NE(refused, d);
        if (rc.routine == SaveEachBook)
          EXPECT_EQ(refused, dir.file("b.yml"));
        else
          EXPECT_EQ(refused.rfind(dir.file("b_"), 0), 0u) << d;
        EXPECT_FALSE(fs::exists(refused));
        EXPECT_NE(d.find(", the disk has " + PersonBytes(room) + " free"), std::string::npos) << d;
        for (const std::string& n : dir.names()) EXPECT_NE(n[0], '.') << n << " left behind";
      }
    }
  }
}

// Items in another layout (JSON, keys left out, nulls, a lower header) are
// estimated by their own fewest bytes: never more than they take.
TEST(export_budget, reshaped_items_never_ask_for_more_than_they_take) {
  FakeSheet quoted = FakeSheet::grid(
      {{"", "Key: with colon", "Key"}, {"a", "#x", std::string(2000, 'k')}, {"", "", ""}, {"tab\there", "- b", "1"}},
      "Quoted");
  FakeSheet longKey = FakeSheet::grid({{std::string(1500, 'L'), "B"}, {"1", "2"}}, "Long");
  const ConversionOptions optionSets[] = {
      {.empty = EmptyValues::kOmit},
      {.headerRow = 0, .empty = EmptyValues::kNull},
      {.skipRows = 1, .skipBlankRows = true},
      {.format = OutputFormat::kJson},
      {.headerRow = 2, .empty = EmptyValues::kNull, .format = OutputFormat::kJson},
      {.empty = EmptyValues::kOmit, .format = OutputFormat::kJsonLines},
  };
  for (const auto& rc : kRoutines) {
    for (const ConversionOptions& options : optionSets) {
      SCOPED_TRACE(std::string(rc.name) + " " + std::string(outputExtension(options.format)) + " header " +
                   std::to_string(options.headerRow) + " empty " + std::to_string(int(options.empty)));
      const std::string name = "b" + std::string(outputExtension(options.format));
      TempDir whole;
      {
        ExportHarness h;
        h.library.add("b.xlsx", {quoted, nameAgeSheet(), longKey});
        ExportContext c = h.context();
        c.conversion = options;
        rc.routine("b.xlsx", whole.file(name), c);
        ASSERT_TRUE(h.reporter.reports.empty()) << h.reporter.reports[0].description;
      }
      std::uint64_t bytes = 0;
      for (const std::string& n : whole.names()) bytes += fs::file_size(whole.path() / n);
      TempDir dir;
      ExportHarness h;
      h.library.add("b.xlsx", {quoted, nameAgeSheet(), longKey});
      ExportContext c = h.context();
      c.conversion = options;
      c.freeSpace = [&](const std::string&) { return std::optional<std::uint64_t>(bytes); };
      rc.routine("b.xlsx", dir.file(name), c);
      EXPECT_TRUE(h.reporter.reports.empty()) << h.reporter.reports[0].description;
      EXPECT_EQ(dir.names(), whole.names());
    }
  }
}

// A tiny workbook whose used range reaches the sheet's far corner would ask
// for some 170 GB: refused at once, nothing written, in every mode, also as
// JSON, whose items hold every key as the YAML ones do.
TEST(export_budget, far_corner_workbook_is_refused_at_once) {
  FakeSheet corner;
  corner.at(2, 16384, "x").at(1048576, 2, "y");
  const ConversionOptions optionSets[] = {
      {},
      {.format = OutputFormat::kJson},
      {.empty = EmptyValues::kNull, .format = OutputFormat::kJsonLines},
  };
  for (const auto& rc : kRoutines) {
    for (const ConversionOptions& options : optionSets) {
      SCOPED_TRACE(std::string(rc.name) + " " + std::string(outputExtension(options.format)));
      TempDir dir;
      ExportHarness h;
      h.library.add("c.xlsx", {corner});
      ExportContext c = h.context();
      c.conversion = options;
      c.freeSpace = [](const std::string&) { return std::optional<std::uint64_t>(61'000'000'000ull); };
      {
        // A write begun before the refusal would fail here instead, with another report.
        oq::testing::FileSizeLimit limit(1 << 20);
        rc.routine("c.xlsx", dir.file("c" + std::string(outputExtension(options.format))), c);
      }
      ASSERT_EQ(h.reporter.reports.size(), 1u);
      const std::string& d = h.reporter.reports[0].description;
      // Some hundreds of gigabytes, by the layout's own bytes.
      EXPECT_NE(d.find(": needs at least 1"), d.find(": needs at least 2")) << d;
      EXPECT_NE(d.find(" GB, the disk has 61 GB free"), std::string::npos) << d;
      EXPECT_TRUE(dir.names().empty());
    }
  }
}

TEST(export_budget, person_units) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1.0 KB"},
      {3'450'000, "3.5 MB"},
      {9'960'000, "10 MB"},
      {999'600, "1.0 MB"},
      {170'123'456'789ull, "170 GB"},
      {61'400'000'000ull, "61 GB"},
      {~std::uint64_t(0), "18 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(PersonBytes(bytes), text) << bytes;
}

}  // namespace
}  // namespace oq::test
