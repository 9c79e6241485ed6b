// The built command-line converter run as a user runs it, on workbooks the test
// writes: its files byte for byte against the export routines, folders, the
// files it must leave alone, its messages, exit status and interruption.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "engine/export/export_run.h"
#include "tests/export/export_support.h"
#include "tests/support/unprivileged.h"

namespace oq::test {
namespace {

using Grid = std::vector<std::vector<std::string>>;
using Sheets = std::vector<std::pair<std::string, Grid>>;

const std::string kPrefix = "orlanthe-quovaris-cli: ";

// Text cells, and numbers where the text is one.
void writeBook(const fs::path& path, const Sheets& sheets) {
  fs::create_directories(path.parent_path());
  lxw_workbook* book = workbook_new(path.c_str());
  ASSERT_NE(book, nullptr) << path;
  for (const auto& [name, grid] : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(book, name.c_str());
    for (std::size_t r = 0; r < grid.size(); ++r) {
      for (std::size_t c = 0; c < grid[r].size(); ++c) {
        const std::string& t = grid[r][c];
        if (t.empty()) continue;
        char* end = nullptr;
        const double number = std::strtod(t.c_str(), &end);
        if (*end == '\0')
          worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), number, nullptr);
        else
          worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), t.c_str(), nullptr);
      }
    }
  }
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
}

Sheets salesBook(const std::string& tag) {
  return {{"North", {{"Item", "Qty", ""}, {tag + " pens", "12", "x"}, {"ink", "3.5", ""}}},
          {"Empty", {{"Only a header"}}},
          {"South", {{"Item", "Item"}, {"paper", "#1: a"}}}};
}

Grid bigGrid(int rows, int columns) {
  Grid g(1);
  for (int c = 0; c < columns; ++c) g[0].push_back("H" + std::to_string(c));
  for (int r = 1; r <= rows; ++r) {
    g.emplace_back();
    for (int c = 0; c < columns; ++c) g.back().push_back(std::to_string(r * 10 + c));
  }
  return g;
}

struct CliResult {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string out, err;
  std::vector<std::string> errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

struct RunSetup {
  fs::path cwd;
  long fileSizeLimit = -1;                       // bytes; -1: none
  std::function<void(pid_t)> whileRunning = {};  // called once the program started
  bool closeOutput = false;                      // nobody reads standard output (`| head` gone)
  fs::path smallDiskAt = {};                     // a file system of 64 MB mounted here for the run
  bool lowPriority = false;                      // the program yields the processor to the test's threads
  std::optional<std::string> input = {};         // standard input's bytes; none: the test's own
};

// Mounts a file system of 64 MB over `folder`, seen by this process alone (a
// mount namespace of its own); root may, other users and some containers not.
bool mountSmallDisk(const fs::path& folder) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64m") == 0;
}

// Whether a run may have a small disk of its own here.
bool smallDiskPossible(const fs::path& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(mountSmallDisk(folder) ? 0 : 1);
  int status = 1;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the converter with standard output and error read through pipes (a
// file-size limit does not touch them), for at most a minute.
CliResult runCli(const std::vector<std::string>& args, const RunSetup& setup = {}) {
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
      (setup.input && ::pipe2(inPipe, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    if (setup.input) ::dup2(inPipe[0], 0);
    if (!setup.smallDiskAt.empty() && !mountSmallDisk(setup.smallDiskAt)) ::_exit(127);
    if (setup.lowPriority) (void)::setpriority(PRIO_PROCESS, 0, 19);
    if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0) ::_exit(127);
    if (setup.fileSizeLimit >= 0) {
      // A write past the limit fails with EFBIG instead of ending the program.
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{rlim_t(setup.fileSizeLimit), rlim_t(setup.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(OQ_CLI_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(OQ_CLI_PATH, argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // Fed on a thread of its own: the program may write while it reads.
  std::thread feeding;
  if (setup.input) {
    ::close(inPipe[0]);
    feeding = std::thread([fd = inPipe[1], &bytes = *setup.input] {
      ::signal(SIGPIPE, SIG_IGN);
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += std::size_t(n);
      }
      ::close(fd);
    });
  }
  if (setup.closeOutput) {
    ::close(outPipe[0]);
    outPipe[0] = -1;
  }
  std::thread during;
  if (setup.whileRunning) during = std::thread(setup.whileRunning, pid);
  CliResult r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* texts[2] = {&r.out, &r.err};
  int open = outPipe[0] < 0 ? 1 : 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the converter did not end within a minute";
      break;
    }
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, std::size_t(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (during.joinable()) during.join();
  if (feeding.joinable()) feeding.join();
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// Every file below `root`, as relative path -> content.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = readFile(e.path());
  return files;
}

// What the window writes for these workbooks into `out`: the same routine with
// the same output path, one workbook after the other.
std::map<std::string, std::string> engineFiles(const std::vector<fs::path>& books, const ExportMode& mode,
                                               const fs::path& out) {
  fs::create_directories(out);
  ExportContext context;
  for (const fs::path& b : books) mode.routine(b.string(), OutputPathInFolder(out.string(), b.string()), context);
  return filesBelow(out);
}

class CliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(OQ_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "the converter is not built";
  }
  TempDir dir_;
  fs::path at(const std::string& name) const { return dir_.path() / name; }
};

TEST_F(CliRun, each_mode_writes_the_routines_bytes_whatever_the_jobs) {
  const std::vector<fs::path> books = {at("in/a.xlsx"), at("in/b.xlsx"), at("in/c.xlsx"), at("in/d.xlsx"),
                                       at("in/e.xlsx")};
  for (std::size_t i = 0; i < books.size(); ++i) writeBook(books[i], salesBook(std::string(1, char('A' + i))));
  writeBook(at("in/big.xlsx"), {{"Data", bigGrid(2000, 6)}});
  writeFile(at("in/broken.xlsx"), "not a workbook");
  std::vector<fs::path> good = books;
  good.insert(good.begin(), at("in/big.xlsx"));

  for (const ExportMode& mode : kExportModes) {
    SCOPED_TRACE(std::string(mode.name));
    const std::string tag(mode.name);
    const auto expected = engineFiles(good, mode, at("engine-" + tag));
    CliResult first;
    for (const char* jobs : {"1", "3"}) {
      const fs::path out = at("out-" + tag + "-" + jobs);
      fs::create_directories(out);
      std::vector<std::string> args = {"--mode", tag, "--jobs", jobs, "--out", out.string(), at("in/big.xlsx")};
      for (const fs::path& b : books) args.push_back(b.string());
      args.insert(args.begin() + 7, at("in/broken.xlsx").string());
      const CliResult r = runCli(args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(filesBelow(out), expected);
      // The failure and the summary; the order of lines is the order of the list.
      const auto lines = r.errLines();
      ASSERT_EQ(lines.size(), 2u) << r.err;
      EXPECT_EQ(
          lines[0],
          kPrefix + at("in/broken.xlsx").string() +
              ": cannot open: it is plain text, not a .xlsx workbook; a text table is read when named .csv or .txt");
      EXPECT_EQ(lines[1].rfind(kPrefix + "6 files converted, 1 failed, " + std::to_string(expected.size()) +
                                   " output files written in ",
                               0),
                0u)
          << lines[1];
      EXPECT_EQ(r.out, "");
      if (first.status < 0)
        first = r;
      else
        EXPECT_EQ(lines[0], first.errLines()[0]);
    }
  }
}

TEST_F(CliRun, a_folder_is_scanned_with_its_sub_folders) {
  for (const char* name : {"top/B.xlsx", "top/a.XLSM", "top/sub/c.xlsx", "top/sub/deeper/d.xltx", "top/Zsub/e.xlsx",
                           "top/~$a.xlsx", "top/.hidden.xlsx", "elsewhere/linked.xlsx"})
    writeBook(at(name), salesBook("x"));
  writeFile(at("top/notes.md"), "no workbook");
  fs::create_directory_symlink(at("elsewhere"), at("top/link"));

  // -v lists the files written: level by level, each folder's names without
  // regard to case; "~" names, writable dot-files and linked folders skipped.
  CliResult r = runCli({"-v", "-q", at("top").string() + "/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string top = at("top").string();
  EXPECT_EQ(r.out, top + "/a.yml\n" + top + "/B.yml\n" + top + "/sub/c.yml\n" + top + "/Zsub/e.yml\n" + top +
                       "/sub/deeper/d.yml\n");
  EXPECT_FALSE(fs::exists(at("elsewhere/linked.yml")));

  // --ext narrows the search; a folder named on the command line is followed
  // even when it is a link, and files named one by one are taken as they are.
  fs::create_directories(at("out"));
  r = runCli({"--ext", "xlsx", "--mode", "sheet", "-v", "--out", at("out").string(), "link", "notes.md"},
             {dir_.path() / "top"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, at("out").string() + "/linked_1.yml\n" + at("out").string() + "/linked_2.yml\n" +
                       at("out").string() + "/linked_3.yml\n");
  ASSERT_EQ(r.errLines().size(), 2u) << r.err;
  EXPECT_EQ(
      r.errLines()[0],
      kPrefix +
          "notes.md: cannot open: it is plain text, not a workbook; a text table is read when named .csv or .txt");

  // A folder without a matching file is said, and is no failure.
  r = runCli({"--ext", "ods", "elsewhere"}, {dir_.path()});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.errLines().size(), 2u) << r.err;
  EXPECT_EQ(r.errLines()[0], kPrefix + "elsewhere: no files named *.ods here or below (see --ext)");
}

TEST_F(CliRun, a_workbook_that_does_not_open_leaves_the_old_output_alone) {
  writeFile(at("Book.yml"), "from an earlier run");
  writeFile(at("Notes.yml"), "from an earlier run");
  writeFile(at("Notes.xlsx"), "");
  writeBook(at("Fine.xlsx"), salesBook("f"));
  writeFile(at("Fine_9.yml"), "a stale numbered file stays too");
  const CliResult r = runCli({"--mode", "row", "Book.xlsx", "Notes.xlsx", "Fine.xlsx"}, {dir_.path()});
  EXPECT_EQ(r.status, 1);
  const auto lines = r.errLines();
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], kPrefix + "Book.xlsx: cannot open the file: No such file or directory");
  EXPECT_EQ(lines[1], kPrefix + "Notes.xlsx: cannot open: it is empty");
  EXPECT_EQ(readFile(at("Book.yml")), "from an earlier run");
  EXPECT_EQ(readFile(at("Notes.yml")), "from an earlier run");
  EXPECT_TRUE(fs::exists(at("Fine_3.yml")));
  EXPECT_EQ(readFile(at("Fine_9.yml")), "a stale numbered file stays too");
}

TEST_F(CliRun, two_inputs_with_one_output_name_keep_the_first) {
  writeBook(at("a/Book.xlsx"), salesBook("first"));
  writeBook(at("b/Book.xlsm"), salesBook("second"));
  fs::create_directories(at("out"));
  const CliResult r = runCli({"--out", "out", "a/Book.xlsx", "b/Book.xlsm"}, {dir_.path()});
  EXPECT_EQ(r.status, 1);
  const auto lines = r.errLines();
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0],
            kPrefix + "b/Book.xlsm: not converted: its output out/Book.yml is already the output of a/Book.xlsx");
  EXPECT_EQ(lines[1].rfind(kPrefix + "1 file converted, 1 failed, 1 output file written in ", 0), 0u) << lines[1];
  EXPECT_NE(readFile(at("out/Book.yml")).find("first pens"), std::string::npos);
}

TEST_F(CliRun, output_folder_problems) {
  writeBook(at("Book.xlsx"), salesBook("x"));
  writeFile(at("file"), "");
  CliResult r = runCli({"--out", "absent", "Book.xlsx"}, {dir_.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, kPrefix + "absent: No such file or directory\n");
  r = runCli({"--out", "file", "Book.xlsx"}, {dir_.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, kPrefix + "file: Not a directory\n");
  EXPECT_FALSE(fs::exists(at("Book.yml")));

  // A write that fails names the file and the system's reason, once.
  fs::create_directories(at("out"));
  r = runCli({"--mode", "sheet", "--out", "out", "Book.xlsx"}, {dir_.path(), 10});
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.errLines().size(), 2u) << r.err;
  EXPECT_EQ(r.errLines()[0], kPrefix + "out/Book_1.yml: File too large");

  // A folder its user may not write into; root writes anywhere, so as nobody.
  fs::permissions(at("out"), fs::perms::owner_read | fs::perms::owner_exec);
  oq::testing::handToNobody(dir_.path());
  const auto check = [&] {
    const CliResult locked = runCli({"--out", "out", "Book.xlsx"}, {dir_.path()});
    EXPECT_EQ(locked.status, 2);
    EXPECT_EQ(locked.err, kPrefix + "out: Permission denied\n");
    return !HasFailure();
  };
  EXPECT_EQ(oq::testing::runUnprivileged(check), "");
}

TEST_F(CliRun, usage_help_and_version) {
  const std::vector<std::vector<std::string>> wrong = {{},
                                                       {"--mode", "sideways", "x.xlsx"},
                                                       {"--jobs", "0", "x.xlsx"},
                                                       {"--jobs", "many", "x.xlsx"},
                                                       {"--frobnicate", "x.xlsx"},
                                                       {"--out"},
                                                       {"--ext", "", "x.xlsx"},
                                                       {"--header-row", "-1", "x.xlsx"},
                                                       {"--header-row", "two", "x.xlsx"},
                                                       {"--skip-rows", "-2", "x.xlsx"},
                                                       {"--skip-rows", "99999999999", "x.xlsx"},
                                                       {"--sheets", ";", "x.xlsx"},
                                                       {"--empty", "none", "x.xlsx"},
                                                       {"--format", "xml", "x.xlsx"}};
  for (const auto& args : wrong) {
    const CliResult r = runCli(args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "no arguments" : args[0]);
    EXPECT_EQ(r.err.rfind(kPrefix, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Try 'orlanthe-quovaris-cli --help'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  CliResult r = runCli({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--mode", "--out", "--ext", "--jobs", "--quiet", "--verbose", "--version", "--name",
                             "--header-row", "--skip-rows", "--sheets", "--empty", "--skip-blank-rows", "--format"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  r = runCli({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("orlanthe-quovaris-cli ", 0), 0u) << r.out;
}

// A workbook on standard input converts as its file does, named as --name says,
// into a folder or to standard output.
TEST_F(CliRun, a_workbook_on_standard_input) {
  writeBook(at("Sales.xlsx"), salesBook("piped"));
  const std::string book = readFile(at("Sales.xlsx"));
  const auto expected = engineFiles({at("Sales.xlsx")}, kExportModes[0], at("expected"));
  const auto sheets = engineFiles({at("Sales.xlsx")}, kExportModes[1], at("expected-sheets"));
  auto piped = [&](std::vector<std::string> args, std::string input) {
    return runCli(args, {dir_.path(), -1, {}, false, {}, false, std::move(input)});
  };

  for (const char* folder : {"out", "split"}) fs::create_directories(at(folder));
  CliResult r = piped({"-q", "--out", "out", "--name", "Upload.xlsx", "-"}, book);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesBelow(at("out")), (std::map<std::string, std::string>{{"Upload.yml", expected.at("Sales.yml")}}));

  r = piped({"-q", "--mode", "sheet", "--out", "split", "--name", "Sales.xlsx", "-"}, book);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesBelow(at("split")), sheets);

  r = piped({"-q", "--out", "-", "--name", "Upload.xlsx", "-"}, book);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected.at("Sales.yml"));

  // Without --out the file goes into the current folder; the name's extension
  // tells a text table, and - stands among other inputs in its place.
  writeBook(at("Other.xlsx"), salesBook("other"));
  r = piped({"-q", "-v", "Other.xlsx", "--name", "table.csv", "-"}, "k,v\r\n1,2\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Other.yml\ntable.yml\n");
  EXPECT_EQ(readFile(at("table.yml")), "---\r\n-  k: 1\r\n   v: 2\r\n\r\n");

  // Typed values go with every other option (a text table's cells are texts).
  r = piped({"-q", "--values", "typed", "--format", "jsonl", "--empty", "omit", "--skip-blank-rows", "--skip-hidden",
             "--fill-merged", "--out", "-", "--name", "t.csv", "-"},
            "k,v\r\n1,\r\n,\r\nx,2\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"k\": \"1\"}\n{\"k\": \"x\", \"v\": \"2\"}\n");

  // Bad content: one line naming the name, and nothing on standard output.
  for (const std::string& out : {std::string("out"), std::string("-")}) {
    r = piped({"--out", out, "--name", "Cut.xlsx", "-"}, book.substr(0, book.size() / 2));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errLines().at(0),
              kPrefix + "Cut.xlsx: the zip archive is truncated (its central directory is missing)");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(at("out/Cut.yml")));

  const std::vector<std::vector<std::string>> wrong = {
      {"-"},
      {"--name", "a.xlsx", "-", "-"},
      {"--name", "a.xlsx", "-T", "-", "-"},
      {"--name", "a.xlsx", "Sales.xlsx"},
      {"--name", "sub/a.xlsx", "-"},
      {"--out", "-", "--mode", "sheet", "--name", "a.xlsx", "-"},
      {"--out", "-", "Sales.xlsx", "Other.xlsx"},
      {"--out", "-", "-v", "Sales.xlsx"},
  };
  for (const auto& args : wrong) {
    r = piped(args, book);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("Try 'orlanthe-quovaris-cli --help'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Stopped while it works, the run keeps its finished files whole, removes the
// one being written and starts no other.
TEST_F(CliRun, interrupted_runs_leave_only_finished_files) {
  writeBook(at("big.xlsx"), {{"Data", bigGrid(30000, 8)}});
  std::vector<std::string> inputs;
  for (int i = 0; i < 12; ++i) {
    const fs::path copy = at("in/book" + std::to_string(i) + ".xlsx");
    fs::create_directories(copy.parent_path());
    fs::copy_file(at("big.xlsx"), copy);
    inputs.push_back(copy.string());
  }
  ExportContext context;
  SaveEachBook(at("big.xlsx").string(), at("whole.yml").string(), context);
  const std::string whole = readFile(at("whole.yml"));

  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    const fs::path out = at(std::string("out") + std::to_string(sig));
    fs::create_directories(out);
    std::vector<std::string> args = {"--jobs", "2", "--out", out.string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunSetup setup;
    setup.whileRunning = [&](pid_t pid) {
      // Once the first file is on its way.
      for (int i = 0; i < 20000 && fs::is_empty(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::kill(pid, sig);
    };
    const CliResult r = runCli(args, setup);
    if (sig == SIGINT)
      EXPECT_EQ(r.signal, SIGINT) << "status " << r.status;
    else
      EXPECT_EQ(r.status, 130);
    const auto lines = r.errLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(kPrefix + "interrupted: ", 0), 0u) << r.err;
    const auto left = filesBelow(out);
    EXPECT_LT(left.size(), inputs.size());
    for (const auto& [name, content] : left) EXPECT_TRUE(content == whole) << name << " is not whole";
  }
}

// `-v | head`: once the listing has no reader the run stops as when
// interrupted, and the program ends by SIGPIPE as other tools do.
TEST_F(CliRun, a_listing_nobody_reads_stops_the_run) {
  writeBook(at("big.xlsx"), {{"Data", bigGrid(20000, 8)}});
  std::vector<std::string> args = {"-v", "--jobs", "1", "--out", at("out").string()};
  for (int i = 0; i < 8; ++i) {
    const fs::path copy = at("in/book" + std::to_string(i) + ".xlsx");
    fs::create_directories(copy.parent_path());
    fs::copy_file(at("big.xlsx"), copy);
    args.push_back(copy.string());
  }
  fs::create_directories(at("out"));
  ExportContext context;
  SaveEachBook(at("big.xlsx").string(), at("whole.yml").string(), context);
  const std::string whole = readFile(at("whole.yml"));
  RunSetup setup;
  setup.closeOutput = true;
  const CliResult r = runCli(args, setup);
  EXPECT_EQ(r.signal, SIGPIPE) << r.err;
  EXPECT_NE(r.err.find("interrupted: "), std::string::npos) << r.err;
  const auto left = filesBelow(at("out"));
  EXPECT_LT(left.size(), 8u);
  for (const auto& [name, content] : left) EXPECT_TRUE(content == whole) << name << " is not whole";
}

TEST_F(CliRun, progress_only_on_a_terminal) {
  writeBook(at("big.xlsx"), {{"Data", bigGrid(20000, 4)}});
  // Standard error into a file: no status line, only the summary.
  CliResult r = runCli({"big.xlsx"}, {dir_.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  ASSERT_EQ(r.errLines().size(), 1u) << r.err;

  // On a terminal: the file's number, its name and the row it is at, drawn over
  // itself and wiped before the summary.
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir_.path().c_str()) != 0) ::_exit(127);
    ::execl(OQ_CLI_PATH, OQ_CLI_PATH, "--mode", "row", "-j", "1", "big.xlsx", "big.xlsx", nullptr);
    ::_exit(127);
  }
  std::string screen;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the converter did not end within a minute";
      break;
    }
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    screen.append(buf, std::size_t(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(screen.find("\r[1/2] big.xlsx: row "), std::string::npos) << screen.substr(0, 300);
  EXPECT_NE(screen.find("already the output of big.xlsx"), std::string::npos);
  EXPECT_NE(screen.find("1 file converted, 1 failed, 20000 output files written"), std::string::npos)
      << screen.substr(screen.size() > 300 ? screen.size() - 300 : 0);
}

// A numbered file of one workbook may bear the base name of another
// (Report.xlsx writes Report_1.yml; Report_1.xlsx's own output is named so).
// Whatever the mode, the order and the jobs, no workbook removes or overwrites
// what an earlier one wrote: the later one is refused, naming both.
TEST_F(CliRun, numbered_and_base_names_of_two_workbooks) {
  writeBook(at("in/Report.xlsx"), salesBook("base"));
  writeBook(at("in/Report_1.xlsx"), salesBook("numbered"));
  struct Case {
    const char* mode;
    bool numberedFirst;
  };
  const Case cases[] = {{"sheet", false}, {"row", false},   {"column", false}, {"sheet", true},
                        {"row", true},    {"column", true}, {"book", false}};
  for (const Case& c : cases) {
    const ExportMode& mode = *exportModeNamed(c.mode);
    std::vector<fs::path> books = {at("in/Report.xlsx"), at("in/Report_1.xlsx")};
    if (c.numberedFirst) std::swap(books[0], books[1]);
    // Report.xlsx's files as the routine writes them, and Report_1.xlsx's.
    const auto reportFiles = engineFiles({at("in/Report.xlsx")}, mode, at(std::string("e1-") + c.mode));
    const auto numberedFiles = engineFiles({at("in/Report_1.xlsx")}, mode, at(std::string("e2-") + c.mode));
    for (const char* jobs : {"1", "2"}) {
      SCOPED_TRACE(std::string(c.mode) + (c.numberedFirst ? " Report_1 first" : " Report first") + " jobs " + jobs);
      const fs::path out = at(std::string("out-") + c.mode + (c.numberedFirst ? "-n-" : "-b-") + jobs);
      fs::create_directories(out);
      writeFile(out / "Report_1.yml", "from an earlier run");
      const CliResult r =
          runCli({"--mode", c.mode, "--jobs", jobs, "--out", out.string(), books[0].string(), books[1].string()});
      const auto files = filesBelow(out);
      if (c.mode == std::string("book")) {
        // Base names alone never meet.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(files.size(), 2u);
        continue;
      }
      if (c.numberedFirst) {
        // Report_1.xlsx's old output goes; Report.xlsx then writes that name.
        EXPECT_EQ(r.status, 0) << r.err;
        auto expected = reportFiles;
        expected.insert(numberedFiles.begin(), numberedFiles.end());
        EXPECT_EQ(files, expected);
        continue;
      }
      EXPECT_EQ(r.status, 1);
      const auto lines = r.errLines();
      ASSERT_EQ(lines.size(), 2u) << r.err;
      EXPECT_EQ(lines[0], kPrefix + books[1].string() + ": not converted: its output " +
                              (out / "Report_1.yml").string() + " is a file that " + books[0].string() +
                              " wrote in this run");
      EXPECT_EQ(lines[1].rfind(kPrefix + "1 file converted, 1 failed, " + std::to_string(reportFiles.size()) +
                                   " output files written in ",
                               0),
                0u)
          << lines[1];
      EXPECT_EQ(files, reportFiles);
    }
  }
}

// A write that fails half-way (here past a file-size limit) leaves the earlier
// conversion as it was and no trace of the new one.
TEST_F(CliRun, a_write_failing_half_way_keeps_the_earlier_file) {
  writeBook(at("Book.xlsx"), {{"Data", bigGrid(20000, 8)}});
  fs::create_directories(at("out"));
  writeFile(at("out/Book.yml"), "from an earlier run");
  for (const char* mode : {"book", "column"}) {
    SCOPED_TRACE(mode);
    const CliResult r = runCli({"--mode", mode, "--out", "out", "Book.xlsx"}, {dir_.path(), 200000});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.errLines().size(), 2u) << r.err;
    EXPECT_NE(r.errLines()[0].find(": File too large"), std::string::npos) << r.err;
    const auto files = filesBelow(at("out"));
    ASSERT_EQ(files.size(), 1u) << files.rbegin()->first;
    EXPECT_EQ(files.begin()->second, "from an earlier run");
  }
}

// The bytes a process has handed to write() so far, all its threads together.
std::uint64_t bytesWrittenBy(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// Killed outright while it replaces an earlier output, in the middle of the
// new file's write (tried again until a kill lands there): no cut file under
// the output's name, no hidden one beside it, and the next run neither.
TEST_F(CliRun, killed_while_replacing_leaves_nothing_behind) {
  writeBook(at("big.xlsx"), {{"Data", bigGrid(60000, 8)}});
  fs::create_directories(at("out"));
  auto hiddenFiles = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(at("out")))
      if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    return names;
  };
  bool landed = false;
  for (int attempt = 0; attempt < 20 && !landed; ++attempt) {
    writeFile(at("out/big.yml"), "from an earlier run");
    RunSetup setup;
    setup.cwd = dir_.path();
    // On a busy machine the watch below must not miss the write while it lasts.
    setup.lowPriority = true;
    setup.whileRunning = [&](pid_t pid) {
      // Once a megabyte of its some 7 MB of output is written (nothing else is
      // written before the summary), whatever the file is named meanwhile.
      for (int i = 0; i < 20000; ++i) {
        if (bytesWrittenBy(pid) >= (1u << 20)) {
          landed = ::kill(pid, SIGKILL) == 0;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    const CliResult r = runCli({"--out", "out", "big.xlsx"}, setup);
    if (!landed) continue;
    EXPECT_EQ(r.signal, SIGKILL);
    const auto files = filesBelow(at("out"));
    ASSERT_EQ(files.size(), 1u) << files.rbegin()->first;
    EXPECT_EQ(files.begin()->second, "from an earlier run");
  }
  ASSERT_TRUE(landed) << "no kill landed while the file was written";
  const CliResult next = runCli({"--out", "out", "big.xlsx"}, {dir_.path()});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(hiddenFiles().empty());
  EXPECT_NE(readFile(at("out/big.yml")), "from an earlier run");
}

// Under a file-size limit a write fails as on a full disk, with the program's
// own SIGXFSZ left as the shell gives it: one line for that workbook, the
// earlier output kept, no hidden file, and the next workbook converted.
TEST_F(CliRun, a_file_size_limit_fails_one_workbook_and_the_run_goes_on) {
  writeBook(at("Big.xlsx"), {{"Data", bigGrid(20000, 8)}});
  writeBook(at("Small.xlsx"), salesBook("s"));
  fs::create_directories(at("out"));
  writeFile(at("out/Big.yml"), "from an earlier run");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{200000, 200000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    if (::chdir(dir_.path().c_str()) != 0) ::_exit(127);
    ::execl(OQ_CLI_PATH, OQ_CLI_PATH, "-j", "1", "--out", "out", "Big.xlsx", "Small.xlsx", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const auto files = filesBelow(at("out"));
  ASSERT_EQ(files.size(), 2u) << files.rbegin()->first;
  EXPECT_EQ(files.at("Big.yml"), "from an earlier run");
  EXPECT_TRUE(files.count("Small.yml"));

  // The failure line, through the pipes of runCli.
  const CliResult r = runCli({"-j", "1", "--out", "out", "Big.xlsx", "Small.xlsx"}, {dir_.path(), 200000});
  ASSERT_EQ(r.errLines().size(), 2u) << r.err;
  EXPECT_EQ(r.errLines()[0], kPrefix + "out/Big.yml: File too large");
}

// A named pipe (or a link to one, or a socket) under an output's name that
// nobody reads: one line, and the run goes on, rather than an open that waits
// for good.
TEST_F(CliRun, a_named_pipe_at_the_output_name_is_refused) {
  writeBook(at("S.xlsx"), salesBook("s"));
  writeBook(at("T.xlsx"), salesBook("t"));
  fs::create_directories(at("out"));
  ASSERT_EQ(::mkfifo(at("out/S.yml").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  fs::create_symlink(at("pipe"), at("out/T.yml"));
  const CliResult r = runCli({"-j", "1", "--out", "out", "S.xlsx", "T.xlsx"}, {dir_.path()});
  EXPECT_EQ(r.status, 1);
  const auto lines = r.errLines();
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], kPrefix + "out/S.yml: a named pipe is in the way (only a regular file is replaced)");
  EXPECT_EQ(lines[1], kPrefix + "out/T.yml: a named pipe is in the way (only a regular file is replaced)");
  EXPECT_EQ(fs::status(at("out/S.yml")).type(), fs::file_type::fifo);
}

// Two runs into one folder: while one holds it (here the test, as a run of
// another program would), a second one with --no-wait refuses its workbooks
// at once; without, it waits, saying so on a terminal, and converts once the
// first is done.
TEST_F(CliRun, two_runs_into_one_folder_take_turns) {
  writeBook(at("S.xlsx"), salesBook("s"));
  fs::create_directories(at("out"));
  const int folder = ::open(at("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);

  const CliResult refused = runCli({"--no-wait", "--out", "out", "S.xlsx"}, {dir_.path()});
  EXPECT_EQ(refused.status, 1);
  ASSERT_EQ(refused.errLines().size(), 2u) << refused.err;
  EXPECT_EQ(refused.errLines()[0], kPrefix + "S.xlsx: not converted: another run is writing into out/");
  EXPECT_TRUE(fs::is_empty(at("out")));

  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir_.path().c_str()) != 0) ::_exit(127);
    ::execl(OQ_CLI_PATH, OQ_CLI_PATH, "--out", "out", "S.xlsx", nullptr);
    ::_exit(127);
  }
  std::string screen;
  char buf[4096];
  bool released = false;
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    screen.append(buf, std::size_t(n));
    if (!released && screen.find("waiting: another run is writing into out/") != std::string::npos) {
      // Told while it waits, and nothing written meanwhile.
      EXPECT_TRUE(fs::is_empty(at("out")));
      ::close(folder);
      released = true;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  if (!released) ::close(folder);
  EXPECT_TRUE(released) << screen;
  EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
  EXPECT_TRUE(fs::exists(at("out/S.yml")));
}

// A workbook with a damaged worksheet: the others are written (and replace an
// earlier output), and the failure line names the sheet left out.
TEST_F(CliRun, a_damaged_sheet_is_left_out_and_named) {
  const std::string cell = "<table:table-cell office:value-type=\"string\"><text:p>%</text:p></table:table-cell>";
  auto text = [&](const std::string& t) {
    return cell.substr(0, cell.find('%')) + t + cell.substr(cell.find('%') + 1);
  };
  auto row = [](const std::string& cells) { return "<table:table-row>" + cells + "</table:table-row>"; };
  auto table = [](const std::string& name, const std::string& rows) {
    return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
  };
  const std::string fods =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body><office:spreadsheet>" +
      table("North", row(text("Item") + text("Qty")) + row(text("pens") + text("12"))) +
      table("Broken", row("<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"20000\">"
                          "<text:p>x</text:p></table:table-cell>")) +
      table("South", row(text("Item") + text("Qty")) + row(text("ink") + text("3"))) +
      "</office:spreadsheet></office:body></office:document>";
  writeFile(at("R.fods"), fods);
  writeFile(at("R.yml"), "from an earlier run");
  const CliResult r = runCli({"R.fods"}, {dir_.path()});
  EXPECT_EQ(r.status, 1);
  const auto lines = r.errLines();
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0].rfind(kPrefix + "R.fods: ", 0), 0u) << lines[0];
  const std::string leftOut = " (worksheet \"Broken\" left out)";
  ASSERT_GE(lines[0].size(), leftOut.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - leftOut.size()), leftOut) << lines[0];
  EXPECT_EQ(readFile(at("R.yml")), "---\r\n-  Item: pens\r\n   Qty: 12\r\n\r\n-  Item: ink\r\n   Qty: 3\r\n\r\n");
}

// A stop that comes before the run has begun (here while the list of files is
// still read from standard input) ends it the usual way, with status 130.
TEST_F(CliRun, a_termination_request_at_the_start_gives_status_130) {
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], 0);
    ::close(input[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(OQ_CLI_PATH, OQ_CLI_PATH, "--files-from", "-", nullptr);
    ::_exit(127);
  }
  ::close(input[0]);
  // Once it reads standard input, it has started.
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  for (int i = 0; i < 20000 && readFile(wchan).find("pipe") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(input[1]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130);
}

// A workbook of a few kilobytes whose used range reaches the sheet's far
// corner is refused before anything is written, naming both sizes.
TEST_F(CliRun, far_corner_workbook_is_refused_at_once) {
  fs::create_directories(at("out"));
  // Its rows need more than 130 GB whatever the cells hold: the run gets a
  // disk of 64 MB of its own where it may, so that no disk is large enough.
  RunSetup setup{dir_.path(), 1 << 20};
  if (smallDiskPossible(at("out"))) {
    setup.smallDiskAt = at("out");
  } else {
    struct statvfs fsInfo;
    ASSERT_EQ(::statvfs(at("out").c_str(), &fsInfo), 0);
    if (std::uint64_t(fsInfo.f_bavail) * fsInfo.f_frsize > 130'000'000'000ull)
      GTEST_SKIP() << "this disk has room for the whole output, and no small one can be mounted here";
  }
  lxw_workbook* book = workbook_new(at("corner.xlsx").c_str());
  lxw_worksheet* ws = workbook_add_worksheet(book, "Far");
  worksheet_write_string(ws, 1, 16383, "x", nullptr);
  worksheet_write_string(ws, 1048575, 1, "y", nullptr);
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
  // The file refused: the one the sheet would begin with.
  const std::pair<const char*, const char*> modes[] = {
      {"book", "corner.yml"}, {"sheet", "corner_1.yml"}, {"row", "corner_1.yml"}, {"column", "corner_1.yml"}};
  for (const auto& [mode, refused] : modes) {
    SCOPED_TRACE(mode);
    // Under a file-size limit, a write begun before the refusal would fail instead.
    const CliResult r = runCli({"--mode", mode, "--out", "out", "corner.xlsx"}, setup);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.errLines().size(), 2u) << r.err;
    const std::string line = r.errLines()[0];
    EXPECT_EQ(line.rfind(kPrefix + "out/" + refused + ": needs at least ", 0), 0u) << line;
    EXPECT_NE(line.find(" GB, the disk has "), std::string::npos) << line;
    EXPECT_TRUE(fs::is_empty(at("out")));
  }
}

// Names are bytes: one that is not UTF-8 is converted all the same, and shown
// with its odd bytes escaped.
TEST_F(CliRun, names_that_are_not_utf8) {
  const std::string odd = "in/r\xe9sum\xe9";
  writeBook(at(odd + ".xlsx"), salesBook("odd"));
  writeFile(at("in/bad\xff.xlsx"), "not a workbook");
  const CliResult r = runCli({"-v", "--mode", "book", "in"}, {dir_.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "in/r\\xe9sum\\xe9.yml\n");
  ASSERT_EQ(r.errLines().size(), 2u) << r.err;
  EXPECT_EQ(r.errLines()[0].rfind(kPrefix + "in/bad\\xff.xlsx: cannot open", 0), 0u) << r.errLines()[0];
  EXPECT_EQ(readFile(at(odd + ".yml")), engineFiles({at(odd + ".xlsx")}, kExportModes[0], at("e")).begin()->second);
}

// A folder below a named one that cannot be read is a failure line, also
// with -q; the rest of the tree is converted.
TEST_F(CliRun, an_unreadable_folder_is_a_failure) {
  writeBook(at("top/a.xlsx"), salesBook("a"));
  writeBook(at("top/locked/b.xlsx"), salesBook("b"));
  // Root reads every folder: the run is nobody's.
  oq::testing::handToNobody(dir_.path());
  const auto check = [&] {
    fs::permissions(at("top/locked"), fs::perms::none);
    const CliResult r = runCli({"-q", "top"}, {dir_.path()});
    fs::permissions(at("top/locked"), fs::perms::owner_all);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kPrefix + "cannot read folder top/locked: Permission denied\n");
    EXPECT_TRUE(fs::exists(at("top/a.yml")));
    return !HasFailure();
  };
  EXPECT_EQ(oq::testing::runUnprivileged(check), "");
}

}  // namespace
}  // namespace oq::test
