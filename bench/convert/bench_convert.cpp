// Converts generated workbooks with the command-line converter in all four modes
// and prints wall time, cells per second and the converter's peak memory, next to
// the time `unzip -p` needs just to inflate the worksheets (the floor), and the
// time the reader's own inflater (ISA-L) needs for the same, scanning nothing.
//
// usage: bench_convert [--cli PATH] [--work DIR] [--repeat N] [--small-only]
//                      [--no-big-rows]
// The workbooks are made once in the work folder (default /tmp/oq-bench-convert)
// and reused; delete them to regenerate. Besides this program's own two, the
// shared benchmark workbooks M (mixed), L (twenty kinds of column, most under
// number formats) and W (General numbers and short inline strings) are made
// by the shared generator script when ../shared is there; W alone is made
// here otherwise, as the script makes it.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/inflate_floor.h"

namespace fs = std::filesystem;

namespace {

enum class Source { kHere, kGeneralNumbers, kSharedScript };

struct BookSpec {
  const char* name;
  int sheets;
  int rows;  // data rows, below the header row
  int columns;
  Source source = Source::kHere;
};

// Column kinds, cycled through the columns of every worksheet.
enum Kind { kText, kId, kInteger, kAmount2, kAmount0, kPercent, kDate, kTime, kBool, kFormula };
constexpr const char* kHeaders[] = {"Customer", "Id",   "Count", "Amount", "Total",
                                    "Share",    "Date", "Time",  "Paid",   "Double"};

void generate(const BookSpec& spec, const std::string& path) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_FALSE;  // shared strings, as spreadsheet programs write
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  lxw_format* f2 = workbook_add_format(wb);
  format_set_num_format(f2, "0.00");
  lxw_format* f0 = workbook_add_format(wb);
  format_set_num_format(f0, "#,##0");
  lxw_format* pct = workbook_add_format(wb);
  format_set_num_format(pct, "0.00%");
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy-mm-dd");
  lxw_format* time = workbook_add_format(wb);
  format_set_num_format(time, "h:mm:ss");
  char buf[64];
  char formula[64];
  for (int s = 0; s < spec.sheets; ++s) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (int c = 0; c < spec.columns; ++c) {
      std::snprintf(buf, sizeof buf, "%s %d", kHeaders[c % 10], c / 10 + 1);
      worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), buf, nullptr);
    }
    for (int r = 1; r <= spec.rows; ++r) {
      const auto row = static_cast<lxw_row_t>(r);
      for (int c = 0; c < spec.columns; ++c) {
        if ((r * 7 + c * 3) % 17 == 0) continue;  // some empty cells
        const auto col = static_cast<lxw_col_t>(c);
        const unsigned v = static_cast<unsigned>(r) * 2654435761u + static_cast<unsigned>(c) * 40503u;
        switch (c % 10) {
          case kText:
            std::snprintf(buf, sizeof buf, "Customer %u", v % 997);
            worksheet_write_string(ws, row, col, buf, nullptr);
            break;
          case kId:
            std::snprintf(buf, sizeof buf, "ID-%07d", s * 1000000 + r);
            worksheet_write_string(ws, row, col, buf, nullptr);
            break;
          case kInteger: worksheet_write_number(ws, row, col, v % 100000, nullptr); break;
          case kAmount2: worksheet_write_number(ws, row, col, (v % 10000000) / 100.0, f2); break;
          case kAmount0: worksheet_write_number(ws, row, col, (v % 100000000) / 7.0, f0); break;
          case kPercent: worksheet_write_number(ws, row, col, (v % 20000) / 10000.0 - 0.5, pct); break;
          case kDate: worksheet_write_number(ws, row, col, 36526 + v % 9000, date); break;
          case kTime: worksheet_write_number(ws, row, col, (v % 86400) / 86400.0, time); break;
          case kBool: worksheet_write_boolean(ws, row, col, (v >> 7) & 1, nullptr); break;
          case kFormula: {
            // Twice the integer two columns to the left, with its cached result.
            std::snprintf(formula, sizeof formula, "=%c%d*2", 'A' + (c - 7), r + 1);
            const double base = static_cast<double>(
                (static_cast<unsigned>(r) * 2654435761u + static_cast<unsigned>(c - 7) * 40503u) % 100000);
            const bool baseEmpty = (r * 7 + (c - 7) * 3) % 17 == 0;
            worksheet_write_formula_num(ws, row, col, formula, nullptr, baseEmpty ? 0 : base * 2);
            break;
          }
        }
      }
    }
  }
  if (workbook_close(wb) != LXW_NO_ERROR) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

// W: 499,999 data rows of [r * 0.5, "t" + (r % 977), r % 13, r * 3] five
// times under a header row c0..c19, written row by row (inline strings).
void generateGeneralNumbers(const std::string& path) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "W");
  char buf[32];
  for (int c = 0; c < 20; ++c) {
    std::snprintf(buf, sizeof buf, "c%d", c);
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), buf, nullptr);
  }
  for (int r = 1; r < 500000; ++r) {
    const auto row = static_cast<lxw_row_t>(r);
    for (int c = 0; c < 20; c += 4) {
      const auto col = static_cast<lxw_col_t>(c);
      worksheet_write_number(ws, row, col, r * 0.5, nullptr);
      std::snprintf(buf, sizeof buf, "t%d", r % 977);
      worksheet_write_string(ws, row, col + 1, buf, nullptr);
      worksheet_write_number(ws, row, col + 2, r % 13, nullptr);
      worksheet_write_number(ws, row, col + 3, r * 3.0, nullptr);
    }
  }
  if (workbook_close(wb) != LXW_NO_ERROR) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

struct RunResult {
  double seconds = 0;
  long peakKb = 0;
  int status = 0;
};

// Runs argv with stdout to `stdoutPath` (or inherited when empty) and measures
// the child alone: wall time and its peak resident set.
RunResult run(const std::vector<std::string>& argv, const std::string& stdoutPath = "") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!stdoutPath.empty()) {
      const int fd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      close(fd);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  RunResult r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakKb = ru.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::size_t countFiles(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cli = (fs::path(argv[0]).parent_path() / "orlanthe-quovaris-cli").string();
  fs::path work = "/tmp/oq-bench-convert";
  int repeat = 3;
  bool smallOnly = false, bigRows = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cli" && i + 1 < argc)
      cli = argv[++i];
    else if (a == "--work" && i + 1 < argc)
      work = argv[++i];
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--small-only")
      smallOnly = true;
    else if (a == "--no-big-rows")
      bigRows = false;
    else {
      std::fprintf(stderr, "usage: %s [--cli PATH] [--work DIR] [--repeat N] [--small-only] [--no-big-rows]\n",
                   argv[0]);
      return 2;
    }
  }
  fs::create_directories(work);
  std::vector<BookSpec> books = {{"mixed-2x100k", 2, 100000, 10}};
  if (!smallOnly) books.push_back({"wide-1x500k", 1, 500000, 20});
#ifdef OQ_SHARED_BENCH_SCRIPT
  const bool script = fs::exists(OQ_SHARED_BENCH_SCRIPT);
#else
  const bool script = false;
#endif
  if (script) {
    books.push_back({"M", 2, 100000, 10, Source::kSharedScript});
    if (!smallOnly) books.push_back({"L", 1, 500000, 20, Source::kSharedScript});
  }
  if (!smallOnly) books.push_back({"W", 1, 499999, 20, script ? Source::kSharedScript : Source::kGeneralNumbers});

  for (const BookSpec& spec : books) {
    const std::string book = (work / (std::string(spec.name) + ".xlsx")).string();
    if (!fs::exists(book)) {
      std::fprintf(stderr, "generating %s ...\n", book.c_str());
#ifdef OQ_SHARED_BENCH_SCRIPT
      if (spec.source == Source::kSharedScript) {
        // The script writes NAME.xlsx in the folder itself.
        const RunResult r = run({"/usr/bin/python3", OQ_SHARED_BENCH_SCRIPT, work.string(), spec.name});
        if (r.status != 0 || !fs::exists(book)) return 2;
        continue;
      }
#endif
      // In a child of its own: a child's peak memory starts from its parent's
      // size at fork, so this process must stay small for the figures below.
      const pid_t pid = fork();
      if (pid == 0) {
        if (spec.source == Source::kGeneralNumbers) {
          generateGeneralNumbers(book + ".part");
        } else {
          generate(spec, book + ".part");
        }
        _exit(0);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 2;
      fs::rename(book + ".part", book);
    }
  }

  std::printf("%-14s %-7s %9s %12s %9s %8s\n", "workbook", "mode", "wall s", "cells/s", "peak MB", "files");
  for (const BookSpec& spec : books) {
    const std::string book = (work / (std::string(spec.name) + ".xlsx")).string();
    const double cells = static_cast<double>(spec.sheets) * (spec.rows + 1) * spec.columns;

    RunResult floor;
    floor.seconds = 1e9;
    for (int i = 0; i < repeat; ++i) {
      const RunResult r = run({"/usr/bin/unzip", "-p", book, "xl/worksheets/*.xml"}, "/dev/null");
      if (r.seconds < floor.seconds) floor = r;
    }
    std::printf("%-14s %-7s %9.3f %12s %9.1f %8s\n", spec.name, "unzip", floor.seconds, "-", floor.peakKb / 1024.0,
                "-");
    double inflateFloor = 1e9;
    for (int i = 0; i < repeat; ++i) inflateFloor = std::min(inflateFloor, oq::bench::inflateWorksheetsSeconds(book));
    std::printf("%-14s %-7s %9.3f %12s %9s %8s\n", spec.name, "isa-l", inflateFloor, "-", "-", "-");

    double bookSeconds = 0, sheetSeconds = 0, columnSeconds = 0;
    for (const char* mode : {"book", "sheet", "row", "column"}) {
      if (!bigRows && spec.rows > 100000 && std::strcmp(mode, "row") == 0) continue;
      const fs::path out = work / (std::string("out-") + mode);
      RunResult best;
      best.seconds = 1e9;
      std::size_t files = 0;
      // Row mode writes a file per row: once is enough to see its cost.
      const int times = std::strcmp(mode, "row") == 0 ? 1 : repeat;
      for (int i = 0; i < times; ++i) {
        fs::remove_all(out);
        fs::create_directories(out);
        const RunResult r = run({cli, "-q", "--mode", mode, "--out", out.string(), book});
        if (r.status != 0) {
          std::fprintf(stderr, "%s --mode %s failed with status %d\n", cli.c_str(), mode, r.status);
          return 1;
        }
        files = countFiles(out);
        if (r.seconds < best.seconds) best = r;
      }
      fs::remove_all(out);
      if (std::strcmp(mode, "book") == 0) bookSeconds = best.seconds;
      if (std::strcmp(mode, "sheet") == 0) sheetSeconds = best.seconds;
      if (std::strcmp(mode, "column") == 0) columnSeconds = best.seconds;
      std::printf("%-14s %-7s %9.3f %12.0f %9.1f %8zu\n", spec.name, mode, best.seconds, cells / best.seconds,
                  best.peakKb / 1024.0, files);
      std::fflush(stdout);
    }
    std::printf("%-14s book mode / unzip floor = %.2f (target <= 0.35), / ISA-L floor = %.2f\n", spec.name,
                bookSeconds / floor.seconds, bookSeconds / inflateFloor);
    std::printf("%-14s sheet / book = %.2f, column / book = %.2f (target <= 1.10)\n\n", spec.name,
                sheetSeconds / bookSeconds, columnSeconds / bookSeconds);
  }
  return 0;
}
