// Book mode on the same cells in every format: the mixed benchmark workbook M
// (.xlsx) written again as .xls (in sheets of 65,536 rows at most, all the
// format holds), .xlsb, .ods and .csv, each converted by the command line in
// book mode, and the time per cell of each against the .xlsx figure.
//
// usage: bench_formats [--cli PATH] [--work DIR] [--book M.xlsx] [--repeat N] [--callgrind]
//
// M is made by the shared generator script in the work folder (default
// /tmp/oq-bench-formats) when ../shared is there, or given with --book. The
// .xls and .xlsb copies are written here from M's cells as the spreadsheet
// program stores them (texts shared, integers as RK numbers, formulas with their
// cached results, each cell under its number format); the .csv holds what every
// cell shows, both sheets one under the other; the .ods is LibreOffice's own
// (soffice --headless), and left out, saying SKIP, when soffice is absent.
// The copies are made once and reused; delete them to make them again.
//
// The conversions run in turn, format after format, `repeat` rounds: the ratios
// printed are medians of each round's own ratio, so that a busy machine slows
// both sides of a ratio alike. Peak memory is the converter's own. --callgrind
// adds each conversion's instruction count (valgrind), the steadiest figure.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/workbook.h"
#include "engine/zip/zip_archive.h"
#include "tests/reader/fixture.h"
#include "tests/reader/xls_writer.h"
#include "tests/reader/xlsb_writer.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
  double seconds = 0;
  long peakKb = 0;
  int status = 0;
  std::string err;  // what the child wrote to stderr, when asked for
};

// Runs argv, its output to /dev/null (stderr to `errPath` when given), and
// measures the child alone: wall time and its peak resident set.
RunResult run(const std::vector<std::string>& argv, const std::string& errPath = "") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    if (!errPath.empty()) {
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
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
  if (!errPath.empty()) {
    std::ifstream in(errPath);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
  }
  return r;
}

// Runs `job` in a child, so that what it holds never counts in the peak of the
// converters forked later (a child's peak starts from its parent's size).
bool inChild(const std::function<bool()>& job) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    bool ok = false;
    try {
      ok = job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    std::fflush(nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string member(const std::string& book, const std::string& name) {
  const std::string cmd = "unzip -p '" + book + "' '" + name + "'";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool replaced = false;
    if (s[i] == '&')
      for (const auto& [name, c] : kEntities)
        if (s.substr(i, name.size()) == name) {
          out += c;
          i += name.size() - 1;
          replaced = true;
          break;
        }
    if (!replaced) out += s[i];
  }
  return out;
}

// The value of attribute `name` in the start tag at `tag`; empty when absent.
std::string_view attribute(std::string_view tag, std::string_view name) {
  const std::size_t end = tag.find('>');
  const std::string key = " " + std::string(name) + "=\"";
  const std::size_t at = tag.substr(0, end).find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t from = at + key.size();
  return tag.substr(from, tag.find('"', from) - from);
}

// The text between <tag ...> and </tag> after `from`, if that comes before `limit`.
std::string_view element(std::string_view xml, std::string_view tag, std::size_t from, std::size_t limit) {
  const std::string open = "<" + std::string(tag);
  const std::size_t at = xml.substr(0, limit).find(open, from);
  if (at == std::string_view::npos) return {};
  const std::size_t body = xml.find('>', at) + 1;
  if (xml[body - 2] == '/') return {};
  return xml.substr(body, xml.find("</" + std::string(tag) + ">", body) - body);
}

// M's cells, as they are stored: what the writers below need, and no more.
struct Cell {
  enum Kind { kNumber, kShared, kBool, kFormulaNumber, kFormulaText } kind;
  int column;  // from 0
  int style;
  double number;
  std::string text;  // a formula's text result
};
struct Row {
  int row;  // from 0
  std::vector<Cell> cells;
};
struct Sheet {
  std::string name;
  int columns = 0;
  std::vector<Row> rows;
};
struct Book {
  std::vector<std::string> strings;
  std::vector<std::pair<int, std::string>> formats;  // custom: id, code
  std::vector<int> styleFormats;                     // cell style -> number format id
  std::vector<Sheet> sheets;
};

int columnOf(std::string_view ref) {
  int c = 0;
  for (char ch : ref) {
    if (ch < 'A' || ch > 'Z') break;
    c = c * 26 + (ch - 'A' + 1);
  }
  return c - 1;
}

// Reads the package an XlsxWriter-made workbook is: its shared strings, number
// formats, cell styles and the cells of its sheets (sheet1.xml, sheet2.xml, ...).
Book readXlsx(const std::string& path) {
  Book book;
  const std::string sst = member(path, "xl/sharedStrings.xml");
  for (std::size_t at = 0; (at = sst.find("<si>", at)) != std::string::npos; at += 4) {
    const std::size_t end = sst.find("</si>", at);
    std::string s;
    for (std::size_t t = at; (t = sst.find("<t", t)) < end; ++t) {
      if (sst[t + 2] != '>' && sst[t + 2] != ' ') continue;
      const std::size_t body = sst.find('>', t) + 1;
      s += unescape(std::string_view(sst).substr(body, sst.find("</t>", body) - body));
    }
    book.strings.push_back(std::move(s));
  }
  const std::string styles = member(path, "xl/styles.xml");
  for (std::size_t at = 0; (at = styles.find("<numFmt ", at)) != std::string::npos; ++at) {
    const std::string_view tag = std::string_view(styles).substr(at);
    book.formats.emplace_back(std::atoi(std::string(attribute(tag, "numFmtId")).c_str()),
                              unescape(attribute(tag, "formatCode")));
  }
  const std::size_t xfs = styles.find("<cellXfs"), xfsEnd = styles.find("</cellXfs>");
  for (std::size_t at = xfs; (at = styles.find("<xf ", at)) < xfsEnd; ++at)
    book.styleFormats.push_back(
        std::atoi(std::string(attribute(std::string_view(styles).substr(at), "numFmtId")).c_str()));

  const std::string workbook = member(path, "xl/workbook.xml");
  for (std::size_t at = 0; (at = workbook.find("<sheet ", at)) != std::string::npos; ++at) {
    Sheet sheet;
    sheet.name = unescape(attribute(std::string_view(workbook).substr(at), "name"));
    const std::string xml = member(path, "xl/worksheets/sheet" + std::to_string(book.sheets.size() + 1) + ".xml");
    const std::string_view x = xml;
    for (std::size_t r = 0; (r = x.find("<row ", r)) != std::string_view::npos;) {
      const std::size_t rowEnd = x.find("</row>", r);
      Row row{std::atoi(std::string(attribute(x.substr(r), "r")).c_str()) - 1, {}};
      for (std::size_t c = r; (c = x.find("<c ", c)) < rowEnd; ++c) {
        const std::string_view tag = x.substr(c);
        const std::size_t tagEnd = x.find('>', c);
        const std::size_t cellEnd = x[tagEnd - 1] == '/' ? tagEnd : x.find("</c>", tagEnd);
        const std::string_view type = attribute(tag, "t");
        const std::string_view v = element(x, "v", c, cellEnd);
        const bool formula = !element(x, "f", c, cellEnd).empty();
        Cell cell{
            Cell::kNumber, columnOf(attribute(tag, "r")), std::atoi(std::string(attribute(tag, "s")).c_str()), 0, {}};
        if (type == "s") {
          cell.kind = Cell::kShared;
          cell.number = std::atof(std::string(v).c_str());
        } else if (type == "b") {
          cell.kind = Cell::kBool;
          cell.number = v == "1";
        } else if (type == "str") {
          cell.kind = Cell::kFormulaText;
          cell.text = unescape(v);
        } else if (v.empty()) {
          continue;  // formatting alone
        } else {
          cell.kind = formula ? Cell::kFormulaNumber : Cell::kNumber;
          cell.number = std::strtod(std::string(v).c_str(), nullptr);
        }
        sheet.columns = std::max(sheet.columns, cell.column + 1);
        row.cells.push_back(std::move(cell));
      }
      sheet.rows.push_back(std::move(row));
      r = rowEnd;
    }
    book.sheets.push_back(std::move(sheet));
  }
  return book;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen((path + ".part").c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) return false;
  fs::rename(path + ".part", path);
  return true;
}

// An RK number for a value that is a small integer; none (false) otherwise.
bool rkInteger(double v, std::uint32_t& rk) {
  if (v != std::floor(v) || std::abs(v) >= (1 << 29)) return false;
  rk = static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) << 2 | 2;
  return true;
}

// Each sheet in pieces of at most 65,536 rows, named "<sheet> <n>" after the first.
bool writeXls(const Book& m, const std::string& path) {
  namespace x = oq::test::xls;
  x::Book book;
  book.strings = m.strings;
  for (const auto& [id, code] : m.formats) book.formats.emplace_back(static_cast<std::uint16_t>(id), code);
  for (int f : m.styleFormats) book.xfFormats.push_back(static_cast<std::uint16_t>(f));  // cell XF 16 + style
  constexpr int kRows = 65536;
  for (const Sheet& sheet : m.sheets) {
    int part = 0;
    std::string records;
    auto flush = [&] {
      book.sheets.emplace_back(part ? sheet.name + " " + std::to_string(part + 1) : sheet.name, std::move(records));
      records.clear();
      ++part;
    };
    for (const Row& row : sheet.rows) {
      while (row.row >= (part + 1) * kRows) flush();
      const int r = row.row - part * kRows;
      for (const Cell& c : row.cells) {
        const int xf = 16 + c.style;
        std::uint32_t rk = 0;
        switch (c.kind) {
          case Cell::kNumber:
            records += rkInteger(c.number, rk) ? x::rk(r, c.column, xf, rk) : x::number(r, c.column, xf, c.number);
            break;
          case Cell::kShared: records += x::labelSst(r, c.column, xf, static_cast<std::uint32_t>(c.number)); break;
          case Cell::kBool: records += x::boolErr(r, c.column, xf, c.number != 0, false); break;
          case Cell::kFormulaNumber: records += x::formulaNumber(r, c.column, xf, c.number); break;
          case Cell::kFormulaText: records += x::formulaText(r, c.column, xf, c.text); break;
        }
      }
    }
    flush();
  }
  return writeFile(path, x::compoundFile({{"Workbook", x::workbookStream(book)}}));
}

bool writeXlsb(const Book& m, const std::string& path) {
  namespace b = oq::test::xlsb;
  b::BookBytes book;
  book.strings = m.strings;
  book.formats = m.formats;
  book.cellFormats.assign(m.styleFormats.begin() + std::min<std::size_t>(1, m.styleFormats.size()),
                          m.styleFormats.end());
  for (const Sheet& sheet : m.sheets) {
    b::SheetBytes ws;
    for (const Row& row : sheet.rows) {
      ws.row(static_cast<std::uint32_t>(row.row));
      for (const Cell& c : row.cells) {
        const auto col = static_cast<std::uint32_t>(c.column);
        const auto style = static_cast<std::uint32_t>(c.style);
        std::uint32_t rk = 0;
        switch (c.kind) {
          case Cell::kNumber:
            if (rkInteger(c.number, rk))
              ws.rk(col, rk, style);
            else
              ws.number(col, c.number, style);
            break;
          case Cell::kShared: ws.shared(col, static_cast<std::uint32_t>(c.number), style); break;
          case Cell::kBool: ws.boolean(col, c.number != 0); break;
          case Cell::kFormulaNumber: ws.formulaNumber(col, c.number, style); break;
          case Cell::kFormulaText: ws.formulaText(col, c.text); break;
        }
      }
    }
    const auto rows = static_cast<std::uint32_t>(sheet.rows.empty() ? 0 : sheet.rows.back().row + 1);
    book.sheets.emplace_back(sheet.name, ws.part({rows, static_cast<std::uint32_t>(sheet.columns)}));
  }
  oq::test::writeZip(path + ".part", b::binaryBookParts(book));
  fs::rename(path + ".part", path);
  return true;
}

// What every cell shows, as the reader gives it, every sheet one under the other.
bool writeCsv(const std::string& xlsx, const std::string& path) {
  auto wb = oq::openWorkbook(xlsx);
  std::string out, text;
  for (std::size_t i = 0; wb->hasSheet(i); ++i) {
    auto ws = wb->loadSheet(i);
    for (std::int32_t r = 1; r <= ws->lastRow(); ++r) {
      for (std::int32_t c = 1; c <= ws->lastColumn(); ++c) {
        if (c > 1) out += ',';
        text.clear();
        ws->appendText(r, c, text);
        if (text.find_first_of(",\"\r\n") == std::string::npos) {
          out += text;
          continue;
        }
        out += '"';
        for (char ch : text) {
          if (ch == '"') out += '"';
          out += ch;
        }
        out += '"';
      }
      out += "\r\n";
    }
  }
  return writeFile(path, out);
}

// The cells a conversion covers: every sheet's used range, as the reader sees it.
long long gridCells(const std::string& path) {
  const std::string count = path + ".cells";
  if (!fs::exists(count)) {
    const bool ok = inChild([&] {
      auto wb = oq::openWorkbook(path);
      long long n = 0;
      for (std::size_t i = 0; wb->hasSheet(i); ++i) {
        auto ws = wb->loadSheet(i);
        n += static_cast<long long>(ws->lastRow()) * ws->lastColumn();
      }
      return writeFile(count, std::to_string(n));
    });
    if (!ok) return 0;
  }
  std::ifstream in(count);
  long long n = 0;
  in >> n;
  return n;
}

std::string soffice() {
  for (const char* p : {"/usr/bin/soffice", "/usr/bin/libreoffice", "/usr/local/bin/soffice"})
    if (fs::exists(p)) return p;
  return {};
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The instructions valgrind counted, from its report; 0 when there is none.
double collected(const std::string& report) {
  const std::size_t at = report.find("Collected : ");
  return at == std::string::npos ? 0 : std::strtod(report.c_str() + at + 12, nullptr);
}

// Seconds to inflate these members once with the reader's own inflater, a
// megabyte at a time, and nothing else: the least any conversion of the
// package can take on one core. Measured in a child (see inChild); -1 on failure.
double inflateSeconds(const std::string& path, const std::vector<std::string>& members, const fs::path& work) {
  const std::string result = (work / "inflate.txt").string();
  const bool ok = inChild([&] {
    const auto start = std::chrono::steady_clock::now();
    oq::zip::Archive archive(path);
    std::vector<char> buffer(std::size_t{1} << 20);
    for (const std::string& name : members) {
      auto member = archive.openMember(name, std::uint64_t{1} << 34);
      while (member->read(buffer.data(), buffer.size()) > 0) {
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return writeFile(result, std::to_string(seconds));
  });
  if (!ok) return -1;
  std::ifstream in(result);
  double seconds = -1;
  in >> seconds;
  return seconds;
}

struct Format {
  Format(std::string n, std::string p) : name(std::move(n)), path(std::move(p)) {}
  std::string name, path;
  long long cells = 0;
  std::vector<double> seconds, ratios;
  long peakKb = 0;
  double instructions = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string cli = (fs::path(argv[0]).parent_path() / "orlanthe-quovaris-cli").string();
  fs::path work = "/tmp/oq-bench-formats";
  std::string source;
  int repeat = 5;
  bool callgrind = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cli" && i + 1 < argc)
      cli = argv[++i];
    else if (a == "--work" && i + 1 < argc)
      work = argv[++i];
    else if (a == "--book" && i + 1 < argc)
      source = argv[++i];
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--callgrind")
      callgrind = true;
    else {
      std::fprintf(stderr, "usage: %s [--cli PATH] [--work DIR] [--book M.xlsx] [--repeat N] [--callgrind]\n", argv[0]);
      return 2;
    }
  }
  fs::create_directories(work);
  if (source.empty()) {
    source = (work / "M.xlsx").string();
#ifdef OQ_SHARED_BENCH_SCRIPT
    if (!fs::exists(source) && fs::exists(OQ_SHARED_BENCH_SCRIPT)) {
      std::fprintf(stderr, "generating %s ...\n", source.c_str());
      if (run({"/usr/bin/python3", OQ_SHARED_BENCH_SCRIPT, work.string(), "M"}).status != 0) return 2;
    }
#endif
    if (!fs::exists(source)) {
      std::fprintf(stderr, "no M.xlsx: give one with --book (the shared generator script is not there)\n");
      return 2;
    }
  }
  const std::string stem = (work / fs::path(source).stem()).string();

  std::vector<Format> formats = {{"xlsx", source}};
  auto made = [&](const char* ext, const std::function<bool(const std::string&)>& make) {
    const std::string path = stem + "." + ext;
    if (!fs::exists(path)) {
      std::fprintf(stderr, "writing %s ...\n", path.c_str());
      fs::remove(path + ".cells");
      if (!inChild([&] { return make(path); })) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
      }
    }
    formats.push_back({ext, path});
  };
  made("xls", [&](const std::string& path) { return writeXls(readXlsx(source), path); });
  made("xlsb", [&](const std::string& path) { return writeXlsb(readXlsx(source), path); });
  const std::string office = soffice();
  if (office.empty()) {
    std::printf("ods     SKIP: no soffice (apt-get install libreoffice-calc-nogui)\n");
  } else {
    made("ods", [&](const std::string& path) {
      const fs::path dir = fs::path(path).parent_path() / "soffice";
      fs::create_directories(dir);
      const RunResult r = run({office, "--headless", "-env:UserInstallation=file://" + (dir / "profile").string(),
                               "--convert-to", "ods", "--outdir", dir.string(), source});
      const fs::path written = dir / (fs::path(source).stem().string() + ".ods");
      if (r.status != 0 || !fs::exists(written)) return false;
      fs::rename(written, path);
      return true;
    });
  }
  made("csv", [&](const std::string& path) { return writeCsv(source, path); });
  for (Format& f : formats) {
    f.cells = gridCells(f.path);
    if (f.cells == 0) {
      std::fprintf(stderr, "cannot read %s\n", f.path.c_str());
      return 2;
    }
  }

  const fs::path out = work / "out";
  auto convert = [&](const Format& f, const std::vector<std::string>& prefix = {}, const std::string& err = "") {
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> argv = prefix;
    for (const std::string& a : {cli, std::string("-q"), std::string("--mode"), std::string("book"),
                                 std::string("--out"), out.string(), f.path})
      argv.push_back(a);
    RunResult r = run(argv, err);
    if (r.status != 0) {
      std::fprintf(stderr, "%s failed on %s with status %d\n", cli.c_str(), f.path.c_str(), r.status);
      std::exit(1);
    }
    return r;
  };
  // The parts that hold the cells of the two packages of XML, inflated alone.
  auto floorOf = [](const std::string& name) -> std::vector<std::string> {
    if (name == "xlsx") return {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"};
    if (name == "ods") return {"content.xml"};
    return {};
  };
  std::vector<double> inflateRatios;
  for (int round = 0; round < repeat; ++round) {
    double xlsxPerCell = 0;
    for (Format& f : formats) {
      const RunResult r = convert(f);
      f.seconds.push_back(r.seconds);
      f.peakKb = std::max(f.peakKb, r.peakKb);
      const double perCell = r.seconds / static_cast<double>(f.cells);
      if (&f == &formats[0]) xlsxPerCell = perCell;
      f.ratios.push_back(perCell / xlsxPerCell);
      // Inflating the content of an .ods alone, against converting the .xlsx, per cell.
      if (!floorOf(f.name).empty() && f.name != "xlsx") {
        const double inflate = inflateSeconds(f.path, floorOf(f.name), work);
        if (inflate > 0) inflateRatios.push_back(inflate / static_cast<double>(f.cells) / xlsxPerCell);
      }
    }
  }
  if (callgrind) {
    const std::string report = (work / "callgrind.txt").string();
    for (Format& f : formats)
      f.instructions = collected(
          convert(f, {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"}, report).err);
  }
  fs::remove_all(out);

  std::printf("%-6s %12s %9s %12s %12s %9s", "format", "cells", "wall s", "ns/cell", "per cell", "peak MB");
  if (callgrind) std::printf(" %14s %9s %12s", "instructions", "ins/cell", "per cell");
  std::printf("\n");
  const double xlsxInstructions = formats[0].instructions / static_cast<double>(formats[0].cells);
  for (const Format& f : formats) {
    const double seconds = median(f.seconds);
    std::printf("%-6s %12lld %9.3f %12.1f %11.2fx %9.1f", f.name.c_str(), f.cells, seconds,
                seconds / static_cast<double>(f.cells) * 1e9, median(f.ratios), f.peakKb / 1024.0);
    if (callgrind) {
      const double perCell = f.instructions / static_cast<double>(f.cells);
      std::printf(" %14.0f %9.1f %11.2fx", f.instructions, perCell, perCell / xlsxInstructions);
    }
    std::printf("\n");
  }
  if (!inflateRatios.empty())
    std::printf(
        "ods    inflating content.xml alone (the reader's inflater, nothing else): %.2fx the .xlsx conversion "
        "per cell\n",
        median(inflateRatios));
  std::printf("per cell: median over %d rounds of each round's time per cell against .xlsx's (target <= 1.20)\n",
              repeat);
  return 0;
}
