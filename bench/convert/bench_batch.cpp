// A batch through the command-line converter: a folder tree of 1,000 small
// workbooks and one large workbook, converted with --jobs 1 and --jobs N, beside
// `unzip -p` of the same worksheets (the floor: inflating the data alone) and
// beside one converter process per workbook (what a shell loop costs).
//
// usage: bench_batch [--cli PATH] [--work DIR] [--small N] [--rows N] [--jobs N]
//                    [--repeat N]
// The workbooks are made once in the work folder (default /tmp/oq-bench-batch)
// and reused; delete it to regenerate.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Text, whole numbers and two-place amounts, as a small report would hold.
void generate(const std::string& path, int rows, int columns, unsigned seed) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_format* amount = workbook_add_format(wb);
  format_set_num_format(amount, "#,##0.00");
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  char buf[64];
  for (int c = 0; c < columns; ++c) {
    std::snprintf(buf, sizeof buf, "Field %d", c + 1);
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), buf, nullptr);
  }
  for (int r = 1; r <= rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const unsigned v = (static_cast<unsigned>(r) + seed) * 2654435761u + static_cast<unsigned>(c) * 40503u;
      const auto row = static_cast<lxw_row_t>(r);
      const auto col = static_cast<lxw_col_t>(c);
      switch (c % 3) {
        case 0:
          std::snprintf(buf, sizeof buf, "Item %u", v % 5003);
          worksheet_write_string(ws, row, col, buf, nullptr);
          break;
        case 1: worksheet_write_number(ws, row, col, v % 100000, nullptr); break;
        default: worksheet_write_number(ws, row, col, (v % 10000000) / 100.0, amount);
      }
    }
  }
  if (workbook_close(wb) != LXW_NO_ERROR) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

// Runs argv with its standard output and error thrown away; the wall time.
double run(const std::vector<std::string>& argv, int* status = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The smallest of `repeat` runs of `once`.
template <class F>
double best(int repeat, F&& once) {
  double t = 1e9;
  for (int i = 0; i < repeat; ++i) t = std::min(t, once());
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cli = (fs::path(argv[0]).parent_path() / "orlanthe-quovaris-cli").string();
  fs::path work = "/tmp/oq-bench-batch";
  int small = 1000, bigRows = 200000, repeat = 3;
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cli" && i + 1 < argc)
      cli = argv[++i];
    else if (a == "--work" && i + 1 < argc)
      work = argv[++i];
    else if (a == "--small" && i + 1 < argc)
      small = std::max(1, std::atoi(argv[++i]));
    else if (a == "--rows" && i + 1 < argc)
      bigRows = std::max(1, std::atoi(argv[++i]));
    else if (a == "--jobs" && i + 1 < argc)
      jobs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: %s [--cli PATH] [--work DIR] [--small N] [--rows N] [--jobs N] [--repeat N]\n",
                   argv[0]);
      return 2;
    }
  }

  // 1,000 workbooks of 40 rows x 8 columns in folders of 100, and one of
  // 200,000 rows x 10 columns.
  const fs::path tree = work / "small";
  const fs::path big = work / "large.xlsx";
  std::vector<std::string> smallBooks;
  for (int i = 0; i < small; ++i) {
    const fs::path p = tree / ("part" + std::to_string(i / 100)) / ("book" + std::to_string(i) + ".xlsx");
    smallBooks.push_back(p.string());
    if (fs::exists(p)) continue;
    fs::create_directories(p.parent_path());
    generate(p.string() + ".part", 40, 8, static_cast<unsigned>(i));
    fs::rename(p.string() + ".part", p);
  }
  if (!fs::exists(big)) {
    std::fprintf(stderr, "generating %s ...\n", big.c_str());
    generate(big.string() + ".part", bigRows, 10, 7);
    fs::rename(big.string() + ".part", big);
  }
  const fs::path out = work / "out";

  auto unzipAll = [&](const std::vector<std::string>& books) {
    double t = 0;
    for (const std::string& b : books) t += run({"/usr/bin/unzip", "-p", b, "xl/worksheets/*.xml"});
    return t;
  };
  auto convert = [&](int j, const std::vector<std::string>& paths) {
    fs::remove_all(out);
    fs::create_directories(out);
    int status = 0;
    std::vector<std::string> args = {cli, "-q", "--jobs", std::to_string(j), "--out", out.string()};
    args.insert(args.end(), paths.begin(), paths.end());
    const double t = run(args, &status);
    if (status != 0) {
      std::fprintf(stderr, "%s failed with status %d on %s\n", cli.c_str(), status, paths[0].c_str());
      std::exit(1);
    }
    return t;
  };
  auto processPerBook = [&](const std::vector<std::string>& books) {
    fs::remove_all(out);
    fs::create_directories(out);
    double t = 0;
    for (const std::string& b : books) t += run({cli, "-q", "--jobs", "1", "--out", out.string(), b});
    return t;
  };

  std::printf("jobs N = %d, best of %d\n", jobs, repeat);
  std::printf("%-26s %10s %10s %10s %10s %10s\n", "input", "unzip -p s", "jobs 1 s", "jobs N s", "1/unzip", "N/unzip");
  struct Case {
    std::string name;
    std::vector<std::string> paths, books;
  };
  std::vector<std::string> allBooks = smallBooks;
  allBooks.insert(allBooks.begin(), big.string());
  // With one workbook --jobs changes nothing: the two columns show the noise.
  const Case cases[] = {{std::to_string(small) + " small (folder)", {tree.string()}, smallBooks},
                        {"1 large (" + std::to_string(bigRows) + " rows)", {big.string()}, {big.string()}},
                        {"large first, then small", {big.string(), tree.string()}, allBooks}};
  for (const Case& c : cases) {
    const double floor = best(repeat, [&] { return unzipAll(c.books); });
    const double one = best(repeat, [&] { return convert(1, c.paths); });
    const double many = best(repeat, [&] { return convert(jobs, c.paths); });
    std::printf("%-26s %10.3f %10.3f %10.3f %10.2f %10.2f\n", c.name.c_str(), floor, one, many, one / floor,
                many / floor);
    std::fflush(stdout);
  }
  const double loop = best(1, [&] { return processPerBook(smallBooks); });
  const double one = best(repeat, [&] { return convert(1, {tree.string()}); });
  std::printf("one process per small workbook: %.3f s, %.2f times one --jobs 1 run over the folder\n", loop,
              loop / one);
  fs::remove_all(out);
  return 0;
}
