// Throughput of the OpenDocument and text-table readers: writes a spreadsheet
// of the given size as an .ods (as the free office suites write it: paragraphs,
// repeated cells, a trailing repeat down to the last row) and the same grid as
// a .csv, then opens each and reads every cell's text, in a child process of
// its own so that peak memory is each reader's. Prints cells per second, peak
// memory, and the ratio to the time `unzip -p` takes merely to inflate the
// content (for .ods) or `cat` to read the file (for .csv), measured in the
// same run.
//
//   table_bench [--sheets 2] [--rows 100000] [--cols 10] [--runs 3] [--keep]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/workbook.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The text of cell (r, c), 0-based; row 0 holds the headers.
std::string cellText(int r, int c) {
  // Row 0 holds headers such as "Column 1". Every other row cycles through five kinds of cell by c
  // % 5: an item name that repeats every 1000 rows, the row number, a day/month/2024 date, TRUE on
  // rows divisible by 3 and FALSE otherwise, and a text holding both a comma and an ampersand. For
  // example, cell (7, 2) gives 7 % 28 + 1 and 7 % 12 + 1, which is "8/8/2024".
  if (r == 0) return "Column " + std::to_string(c + 1);
  switch (c % 5) {
    case 0: return "Item " + std::to_string(r % 1000);
    case 1: return std::to_string(r);
    case 2: return std::to_string(r % 28 + 1) + "/" + std::to_string(r % 12 + 1) + "/2024";
    case 3: return r % 3 ? "FALSE" : "TRUE";
    default: return "Row " + std::to_string(r) + ", a longer text & more";
  }
}

// Only '&' and '<' are replaced. That is enough for element text, and for the attribute values
// written here, because cellText never produces a quote or '>'.
std::string xmlEscaped(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (ch == '&')
      out += "&amp;";
    else if (ch == '<')
      out += "&lt;";
    else
      out += ch;
  }
  return out;
}

// Builds the whole content.xml in one string, then stores it in a zip with a mimetype entry. Each
// sheet declares 16384 repeated columns. Each data row is padded to column 16384 with one repeated
// empty cell, and one repeated row fills the sheet down to row 1048576. The declared grid is
// therefore the full sheet, while only rows × cols cells hold text.
bool writeOds(const std::string& path, int sheets, int rows, int cols) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\"><office:body>"
      "<office:spreadsheet>";
  for (int s = 0; s < sheets; ++s) {
    xml += "<table:table table:name=\"Sheet" + std::to_string(s + 1) +
           "\"><table:table-column table:number-columns-repeated=\"16384\"/>";
    for (int r = 0; r < rows; ++r) {
      xml += "<table:table-row>";
      for (int c = 0; c < cols; ++c) {
        std::string t = xmlEscaped(cellText(r, c));
        // The header row (r == 0) is written entirely as strings. In data rows, number cells carry
        // the value both in office:value and as paragraph text, and boolean cells carry a
        // lowercase office:boolean-value.
        if (r > 0 && c % 5 == 1)
          xml += "<table:table-cell office:value-type=\"float\" office:value=\"" + t + "\"><text:p>" + t +
                 "</text:p></table:table-cell>";
        else if (r > 0 && c % 5 == 3)
          xml += "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"" +
                 std::string(t == "TRUE" ? "true" : "false") + "\"><text:p>" + t + "</text:p></table:table-cell>";
        else
          xml += "<table:table-cell office:value-type=\"string\"><text:p>" + t + "</text:p></table:table-cell>";
      }
      // For example, cols 10 gives one empty cell repeated 16374 times.
      xml += "<table:table-cell table:number-columns-repeated=\"" + std::to_string(16384 - cols) +
             "\"/></table:table-row>";
    }
    // For example, rows 100000 gives 948576 repeated trailing rows.
    xml += "<table:table-row table:number-rows-repeated=\"" + std::to_string(1048576 - rows) +
           "\"><table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row></table:table>";
  }
  xml += "</office:spreadsheet></office:body></office:document-content>";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  // The mimetype entry is added before content.xml and stored uncompressed, as OpenDocument
  // packages require.
  static const char kType[] = "application/vnd.oasis.opendocument.spreadsheet";
  zip_source_t* m = zip_source_buffer(z, kType, sizeof kType - 1, 0);
  zip_int64_t mi = zip_file_add(z, "mimetype", m, ZIP_FL_OVERWRITE);
  zip_set_file_compression(z, static_cast<zip_uint64_t>(mi), ZIP_CM_STORE, 0);
  // With freep 0, libzip does not take ownership of the buffer and reads it only at zip_close, so
  // xml must live until then; it does, because the close happens in this function.
  zip_source_t* c = zip_source_buffer(z, xml.data(), xml.size(), 0);
  zip_file_add(z, "content.xml", c, ZIP_FL_OVERWRITE);
  return zip_close(z) == 0;
}

// Writes only one sheet's grid, with CRLF line ends. Any field containing a comma is wrapped in
// double quotes; no field contains a quote, so quotes are never doubled.
bool writeCsv(const std::string& path, int rows, int cols) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (int r = 0; r < rows; ++r) {
    line.clear();
    for (int c = 0; c < cols; ++c) {
      std::string t = cellText(r, c);
      if (c) line += ',';
      if (t.find(',') != std::string::npos)
        line += '"' + t + '"';
      else
        line += t;
    }
    line += "\r\n";
    out << line;
  }
  return static_cast<bool>(out);
}

// Sent raw through the pipe with write and read, so it must stay a plain struct of numbers. A
// seconds value of -1 marks a failed pass.
struct Pass {
  double seconds = 0;
  long long cells = 0, filled = 0;
  double peakMb = 0;
};

// Opens and reads everything in a child; the figures come back through a pipe.
Pass readAll(const std::string& path) {
  // The child does the reading so that its ru_maxrss counts only this reader, not the parent or
  // earlier passes. If the child dies before writing, the parent's read comes up short and the
  // pass counts as failed.
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Pass p;
    try {
      auto t0 = Clock::now();
      auto wb = oq::openWorkbook(path);
      std::string row;
      for (std::size_t i = 0; wb->hasSheet(i); ++i) {
        auto ws = wb->loadSheet(i);
        // Rows and columns are 1-based, and the bounds are asked of the sheet on each iteration.
        for (std::int32_t r = 1; r <= ws->lastRow(); ++r) {
          row.clear();
          for (std::int32_t c = 1; c <= ws->lastColumn(); ++c) {
            std::size_t before = row.size();
            ws->appendText(r, c, row);
            // Adds 1 only when appendText put bytes into the row, so empty cells count in cells
            // but not in filled.
            p.filled += row.size() != before;
          }
          p.cells += ws->lastColumn();
        }
      }
      // The workbook is destroyed before the clock stops, so teardown is part of the measured
      // time.
      wb.reset();
      p.seconds = seconds(t0, Clock::now());
    } catch (const oq::WorkbookError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      p.seconds = -1;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    p.peakMb = ru.ru_maxrss / 1024.0;
    (void)!write(fds[1], &p, sizeof p);
    // _exit skips the atexit handlers and the stdio buffers the child inherited from the parent.
    _exit(0);
  }
  close(fds[1]);
  Pass p;
  if (read(fds[0], &p, sizeof p) != sizeof p) p.seconds = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return p;
}

// Returns the fastest of runs wall times. A nonzero exit status returns -1, and report then omits
// the floor line.
double floorOf(const std::string& cmd, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    best = std::min(best, seconds(t0, Clock::now()));
  }
  return best;
}

// Keeps the fastest of runs passes. A failed pass ends the report with nothing printed, since the
// child has already written its error to stderr.
void report(const char* what, const std::string& path, const std::string& floorCmd, const char* floorName, int runs) {
  Pass best;
  best.seconds = 1e9;
  for (int i = 0; i < runs; ++i) {
    Pass p = readAll(path);
    if (p.seconds < 0) return;
    if (p.seconds < best.seconds) best = p;
  }
  double floor = floorOf(floorCmd, runs);
  std::printf("%s: %lld cells (%lld with text) in %.3f s, %.2f million cells/s, peak memory %.1f MB\n", what,
              best.cells, best.filled, best.seconds, best.cells / best.seconds / 1e6, best.peakMb);
  if (floor > 0) std::printf("  %s floor %.3f s (reader / floor = %.2f)\n", floorName, floor, best.seconds / floor);
}

}  // namespace

int main(int argc, char** argv) {
  int sheets = 2, rows = 100000, cols = 10, runs = 3;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument only if there is one; atoi reads a non-number as 0.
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
    else if (a == "--keep")
      keep = true;
    else {
      std::fprintf(stderr, "usage: %s [--sheets N] [--rows N] [--cols N] [--runs N] [--keep]\n", argv[0]);
      return 2;
    }
  }
  // These are the spreadsheet grid limits. They also keep the repeat counts 16384 - cols and
  // 1048576 - rows from going negative. A zero read by atoi fails here for rows, columns and
  // sheets.
  if (rows < 1 || cols < 1 || sheets < 1 || rows > 1048576 || cols > 16384) {
    std::fprintf(stderr, "rows 1..1048576, columns 1..16384, sheets from 1\n");
    return 2;
  }
  // The process id keeps concurrent runs from sharing files, and the name holds no quote, so the
  // single quoting in the shell commands below holds.
  const std::string base = "/tmp/oq-table-bench-" + std::to_string(getpid());
  const std::string ods = base + ".ods", csv = base + ".csv";
  std::printf("writing %d sheets x %d rows x %d columns to %s, and one to %s\n", sheets, rows, cols, ods.c_str(),
              csv.c_str());
  // Makes the line appear before the slow writes begin.
  std::fflush(stdout);
  if (!writeOds(ods, sheets, rows, cols) || !writeCsv(csv, rows, cols)) {
    std::fprintf(stderr, "cannot write the files\n");
    return 1;
  }
  report(".ods", ods, "unzip -p '" + ods + "' content.xml > /dev/null 2>&1", "unzip -p", runs);
  report(".csv", csv, "cat '" + csv + "' > /dev/null", "cat", runs);
  if (!keep) {
    std::remove(ods.c_str());
    std::remove(csv.c_str());
  }
  return 0;
}
