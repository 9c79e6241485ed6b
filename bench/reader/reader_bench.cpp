// Reader throughput: writes a workbook of the given size (mixed text, numbers,
// dates, booleans, formulas with cached values), then opens it and reads every
// cell's text, and prints cells per second and peak memory beside the time
// `unzip -p` takes merely to inflate its worksheets, and the time the reader's
// own inflater takes for the same (the physical limit).
// A generated workbook is then written once more as .xls and as .xlsb, holding
// the same cells, read the same way, and the cost per cell of each beside the
// .xlsx reader's printed.
//
//   reader_bench [--sheets 2] [--rows 100000] [--cols 10] [--runs 3] [--file BOOK.xlsx] [--keep]
//                [--chunk BYTES | --whole]   (how large parts are inflated)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "bench/inflate_floor.h"
#include "engine/workbook.h"
#include "engine/xlsb/xlsb_reader.h"
#include "engine/xlsx/xlsx_reader.h"
#include "tests/reader/xls_writer.h"
#include "tests/reader/xlsb_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

bool generate(const std::string& path, int sheets, int rows, int cols) {
  lxw_workbook* wb = workbook_new(path.c_str());
  if (!wb) return false;
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy-mm-dd");
  lxw_format* fixed = workbook_add_format(wb);
  format_set_num_format(fixed, "0.00");
  lxw_format* thousands = workbook_add_format(wb);
  format_set_num_format(thousands, "#,##0");
  char text[64], formula[64];
  for (int s = 0; s < sheets; ++s) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (int c = 0; c < cols; ++c) {
      std::snprintf(text, sizeof text, "Column %d", c + 1);
      worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), text, nullptr);
    }
    for (int r = 1; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        auto col = static_cast<lxw_col_t>(c);
        switch (c % 10) {
          case 0:
            std::snprintf(text, sizeof text, "Item %d", r % 1000);
            worksheet_write_string(ws, r, col, text, nullptr);
            break;
          case 1: worksheet_write_number(ws, r, col, r, nullptr); break;
          case 2: worksheet_write_number(ws, r, col, r * 1.25 + 0.001, nullptr); break;
          case 3: {
            lxw_datetime dt = {2000 + r % 25, 1 + r % 12, 1 + r % 28, r % 24, r % 60, 0};
            worksheet_write_datetime(ws, r, col, &dt, date);
            break;
          }
          case 4: worksheet_write_boolean(ws, r, col, r % 3 == 0, nullptr); break;
          case 5:
            std::snprintf(formula, sizeof formula, "=B%d*2", r + 1);
            worksheet_write_formula_num(ws, r, col, formula, nullptr, 2.0 * r);
            break;
          case 6:
            std::snprintf(text, sizeof text, "Row %d of sheet %d, a longer text", r, s + 1);
            worksheet_write_string(ws, r, col, text, nullptr);
            break;
          case 7: worksheet_write_number(ws, r, col, r / 7.0, fixed); break;
          case 8:
            std::snprintf(formula, sizeof formula, "=A%d&\"x\"", r + 1);
            std::snprintf(text, sizeof text, "Item %dx", r % 1000);
            worksheet_write_formula_str(ws, r, col, formula, nullptr, text);
            break;
          default: worksheet_write_number(ws, r, col, r * 1000.0 + c, thousands); break;
        }
      }
    }
  }
  return workbook_close(wb) == LXW_NO_ERROR;
}

// The cells generate() writes, as the spreadsheet program stores them in a
// binary workbook: integers as RK numbers, other numbers as doubles, repeated
// and plain strings shared, formula results cached beside an (empty) formula.
bool generateXlsb(const std::string& path, int sheets, int rows, int cols) {
  namespace b = oq::test::xlsb;
  b::BookBytes book;
  book.formats = {{164, "yyyy-mm-dd"}};
  book.cellFormats = {164, 2, 3};  // styles 1 to 3: date, 0.00, #,##0
  std::unordered_map<std::string, std::uint32_t> shared;
  auto sst = [&](const std::string& s) {
    auto [it, added] = shared.try_emplace(s, static_cast<std::uint32_t>(book.strings.size()));
    if (added) book.strings.push_back(s);
    return it->second;
  };
  auto number = [](b::SheetBytes& ws, std::uint32_t c, double v, std::uint32_t style) {
    if (v == static_cast<std::int32_t>(v) && std::abs(v) < (1 << 29))
      ws.rk(c, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) << 2 | 2, style);
    else
      ws.number(c, v, style);
  };
  char text[64];
  for (int s = 0; s < sheets; ++s) {
    b::SheetBytes ws;
    ws.row(0);
    for (int c = 0; c < cols; ++c) {
      std::snprintf(text, sizeof text, "Column %d", c + 1);
      ws.shared(static_cast<std::uint32_t>(c), sst(text));
    }
    for (int r = 1; r < rows; ++r) {
      ws.row(static_cast<std::uint32_t>(r));
      for (int c = 0; c < cols; ++c) {
        auto col = static_cast<std::uint32_t>(c);
        switch (c % 10) {
          case 0:
            std::snprintf(text, sizeof text, "Item %d", r % 1000);
            ws.shared(col, sst(text));
            break;
          case 1: number(ws, col, r, 0); break;
          case 2: number(ws, col, r * 1.25 + 0.001, 0); break;
          case 3: {
            // The serial number of the date generate() writes.
            int y = 2000 + r % 25, m = 1 + r % 12, d = 1 + r % 28;
            int a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
            long jdn = d + (153 * mm + 2) / 5 + 365L * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
            number(ws, col, static_cast<double>(jdn - 2415019) + (r % 24 * 3600 + r % 60 * 60) / 86400.0, 1);
            break;
          }
          case 4: ws.boolean(col, r % 3 == 0); break;
          case 5: ws.formulaNumber(col, 2.0 * r); break;
          case 6:
            std::snprintf(text, sizeof text, "Row %d of sheet %d, a longer text", r, s + 1);
            ws.shared(col, sst(text));
            break;
          case 7: number(ws, col, r / 7.0, 2); break;
          case 8:
            std::snprintf(text, sizeof text, "Item %dx", r % 1000);
            ws.formulaText(col, text);
            break;
          default: number(ws, col, r * 1000.0 + c, 3); break;
        }
      }
    }
    book.sheets.emplace_back("Sheet" + std::to_string(s + 1),
                             ws.part({static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols)}));
  }
  try {
    oq::test::writeZip(path, oq::test::xlsb::binaryBookParts(book));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The same cells as generate() writes, as an .xls (BIFF8) workbook the way the
// spreadsheet program stores them: integers as RK numbers, texts in the shared
// string table, formula texts in STRING records. A sheet of the format holds
// 65,536 rows at most, so longer sheets are written as several of equal length.
bool generateXls(const std::string& path, int sheets, int rows, int cols) {
  const int parts = (rows + 65535) / 65536;
  sheets *= parts;
  rows = (rows + parts - 1) / parts;
  namespace x = oq::test::xls;
  x::Book book;
  book.formats = {{164, "yyyy-mm-dd"}};
  for (std::uint16_t f : {164, 2, 3}) book.xfFormats.push_back(f);  // XF 16 date, 17 fixed, 18 thousands
  std::unordered_map<std::string, std::uint32_t> index;
  auto sst = [&](const std::string& s) {
    auto [it, added] = index.try_emplace(s, static_cast<std::uint32_t>(book.strings.size()));
    if (added) book.strings.push_back(s);
    return it->second;
  };
  auto rkInt = [](long v) { return static_cast<std::uint32_t>(v) << 2 | 2; };
  auto serial = [](int y, int m, int d) {  // days since 1899-12-30
    y -= m <= 2;
    const long era = y / 400, yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 693899;
  };
  char text[64];
  for (int s = 0; s < sheets; ++s) {
    std::string c;
    for (int col = 0; col < cols; ++col) {
      std::snprintf(text, sizeof text, "Column %d", col + 1);
      c += x::labelSst(0, col, 0, sst(text));
    }
    for (int r = 1; r < rows; ++r) {
      for (int col = 0; col < cols; ++col) {
        switch (col % 10) {
          case 0:
            std::snprintf(text, sizeof text, "Item %d", r % 1000);
            c += x::labelSst(r, col, 0, sst(text));
            break;
          case 1: c += x::rk(r, col, 0, rkInt(r)); break;
          case 2: c += x::number(r, col, 0, r * 1.25 + 0.001); break;
          case 3:
            c += x::number(r, col, 16,
                           serial(2000 + r % 25, 1 + r % 12, 1 + r % 28) + ((r % 24) * 60.0 + r % 60) / 1440.0);
            break;
          case 4: c += x::boolErr(r, col, 0, r % 3 == 0, false); break;
          case 5: c += x::formulaNumber(r, col, 0, 2.0 * r); break;
          case 6:
            std::snprintf(text, sizeof text, "Row %d of sheet %d, a longer text", r, s + 1);
            c += x::labelSst(r, col, 0, sst(text));
            break;
          case 7: c += x::number(r, col, 17, r / 7.0); break;
          case 8:
            std::snprintf(text, sizeof text, "Item %dx", r % 1000);
            c += x::formulaText(r, col, 0, text);
            break;
          default: c += x::rk(r, col, 18, rkInt(r * 1000L + col)); break;
        }
      }
    }
    book.sheets.emplace_back("Sheet" + std::to_string(s + 1), std::move(c));
  }
  std::string bytes = x::compoundFile({{"Workbook", x::workbookStream(book)}});
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

struct Pass {
  double seconds = 0, open = 0, load = 0;
  long long cells = 0, filled = 0;
  std::size_t bytes = 0;
};

Pass readAll(const std::string& path, const oq::package::PackageOptions* options) {
  Pass p;
  auto t0 = Clock::now();
  auto wb = !options                  ? oq::openWorkbook(path)
            : path.ends_with(".xlsb") ? oq::xlsb::openXlsb(path, *options)
                                      : oq::xlsx::openXlsx(path, *options);
  p.open = seconds(t0, Clock::now());
  std::string row;
  for (std::size_t i = 0; wb->hasSheet(i); ++i) {
    auto t1 = Clock::now();
    auto ws = wb->loadSheet(i);
    p.load += seconds(t1, Clock::now());
    for (std::int32_t r = 1; r <= ws->lastRow(); ++r) {
      row.clear();
      for (std::int32_t c = 1; c <= ws->lastColumn(); ++c) {
        std::size_t before = row.size();
        ws->appendText(r, c, row);
        p.filled += row.size() != before;
        row += '\t';
      }
      p.cells += ws->lastColumn();
      p.bytes += row.size();
    }
  }
  wb.reset();
  p.seconds = seconds(t0, Clock::now());
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  int sheets = 2, rows = 100000, cols = 10, runs = 3;
  std::string file;
  bool keep = false, tuned = false;
  oq::package::PackageOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto num = [&](int& v) {
      if (i + 1 < argc) v = std::atoi(argv[++i]);
    };
    if (a == "--sheets")
      num(sheets);
    else if (a == "--rows")
      num(rows);
    else if (a == "--cols")
      num(cols);
    else if (a == "--runs")
      num(runs);
    else if (a == "--file" && i + 1 < argc)
      file = argv[++i];
    else if (a == "--keep")
      keep = true;
    else if (a == "--chunk" && i + 1 < argc) {
      options.chunkSize = std::strtoull(argv[++i], nullptr, 10);
      tuned = true;
    } else if (a == "--whole") {
      options.streamAbove = UINT64_MAX;  // every part inflated at once, as small ones are
      tuned = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--sheets N] [--rows N] [--cols N] [--runs N] [--file BOOK.xlsx] [--keep]"
                   " [--chunk BYTES | --whole]\n",
                   argv[0]);
      return 2;
    }
  }
  bool generated = file.empty();
  if (generated) {
    file = "/tmp/oq-reader-bench-" + std::to_string(getpid()) + ".xlsx";
    std::printf("writing %d sheets x %d rows x %d columns to %s\n", sheets, rows, cols, file.c_str());
    std::fflush(stdout);
    // In a child process, so that the writer's memory does not count as ours.
    pid_t pid = fork();
    if (pid == 0) _exit(generate(file, sheets, rows, cols) ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
  }

  double floor = 1e9;
  std::string cmd = "unzip -p '" + file + "' 'xl/worksheets/*.xml' > /dev/null 2>&1";
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) floor = -1;
    if (floor >= 0) floor = std::min(floor, seconds(t0, Clock::now()));
  }

  double inflateFloor = 1e9;
  for (int i = 0; i < runs; ++i) inflateFloor = std::min(inflateFloor, oq::bench::inflateWorksheetsSeconds(file));

  Pass best;
  best.seconds = 1e9;
  try {
    for (int i = 0; i < runs; ++i) {
      Pass p = readAll(file, tuned ? &options : nullptr);
      if (p.seconds < best.seconds) best = p;
    }
  } catch (const oq::WorkbookError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("cells read:     %lld (%lld with text), %.1f MB of text\n", best.cells, best.filled, best.bytes / 1e6);
  std::printf("open + read:    %.3f s  (%.2f million cells/s)\n", best.seconds, best.cells / best.seconds / 1e6);
  std::printf("  of which:     open %.3f s, waiting for sheets %.3f s, cell texts %.3f s\n", best.open, best.load,
              best.seconds - best.open - best.load);
  std::printf("peak memory:    %.1f MB\n", ru.ru_maxrss / 1024.0);
  if (floor > 0) std::printf("unzip -p floor: %.3f s  (reader / floor = %.2f)\n", floor, best.seconds / floor);
  if (inflateFloor > 0)
    std::printf("ISA-L floor:    %.3f s  (reader / floor = %.2f; inflating alone, as the reader does)\n", inflateFloor,
                best.seconds / inflateFloor);
  if (generated && !keep) std::remove(file.c_str());

  // The same cells as an .xls workbook, read the same way: the cost per cell
  // beside the .xlsx reader's, measured in this run.
  if (generated) {
    std::string xls = "/tmp/oq-reader-bench-" + std::to_string(getpid()) + ".xls";
    pid_t pid = fork();
    if (pid == 0) _exit(generateXls(xls, sheets, rows, cols) ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "cannot write %s\n", xls.c_str());
      return 1;
    }
    Pass xbest;
    xbest.seconds = 1e9;
    try {
      for (int i = 0; i < runs; ++i) {
        Pass p = readAll(xls, nullptr);
        if (p.seconds < xbest.seconds) xbest = p;
      }
    } catch (const oq::WorkbookError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    std::printf(".xls open + read: %.3f s  (%.2f million cells/s, %lld cells, %lld with text)\n", xbest.seconds,
                xbest.cells / xbest.seconds / 1e6, xbest.cells, xbest.filled);
    std::printf("  of which:     open %.3f s, waiting for sheets %.3f s, cell texts %.3f s\n", xbest.open, xbest.load,
                xbest.seconds - xbest.open - xbest.load);
    std::printf("per-cell cost .xls / .xlsx: %.2f\n",
                (xbest.seconds / static_cast<double>(xbest.cells)) / (best.seconds / static_cast<double>(best.cells)));
    if (!keep) std::remove(xls.c_str());
  }

  // The same cells as a binary workbook (.xlsb), read the same way.
  if (generated) {
    std::string xlsb = "/tmp/oq-reader-bench-" + std::to_string(getpid()) + ".xlsb";
    pid_t pid = fork();
    if (pid == 0) _exit(generateXlsb(xlsb, sheets, rows, cols) ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "cannot write %s\n", xlsb.c_str());
      return 1;
    }
    Pass bin;
    bin.seconds = 1e9;
    try {
      for (int i = 0; i < runs; ++i) {
        Pass p = readAll(xlsb, tuned ? &options : nullptr);
        if (p.seconds < bin.seconds) bin = p;
      }
    } catch (const oq::WorkbookError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    std::printf(".xlsb open + read: %.3f s  (%.2f million cells/s; open %.3f s, waiting for sheets %.3f s)\n",
                bin.seconds, bin.cells / bin.seconds / 1e6, bin.open, bin.load);
    std::printf("  same texts as .xlsx: %s\n", bin.bytes == best.bytes && bin.filled == best.filled ? "yes" : "NO");
    std::printf("per-cell cost .xlsb / .xlsx: %.2f\n", (bin.seconds / bin.cells) / (best.seconds / best.cells));
    if (!keep) std::remove(xlsb.c_str());
  }
  return 0;
}
