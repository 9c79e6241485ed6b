// Nanoseconds per formatted number for a few common format codes, in CPU time
// of this thread so that other work on a shared machine disturbs it less.
// Usage: numfmt_bench [iterations per code]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/numfmt/numfmt.h"

static double threadCpuNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::atol(argv[1]) : 2000000;
  // Values of the kind a sheet holds, read from decimal text as a reader
  // reads them: integers, amounts with cents, ratios, dates with times.
  std::vector<double> values;
  for (int i = 0; i < 1024; ++i) {
    char text[32];
    switch (i % 4) {
      case 0: std::snprintf(text, sizeof text, "%d", i * 37); break;
      case 1: std::snprintf(text, sizeof text, "%.2f", i * 12.345 - 3000); break;
      case 2: std::snprintf(text, sizeof text, "%.6f", i / 1024.0); break;
      default: std::snprintf(text, sizeof text, "%.5f", 40000 + i * 7.123); break;
    }
    values.push_back(std::strtod(text, nullptr));
  }
  const char* codes[] = {"General", "0.00", "#,##0", "0.00%", "m/d/yyyy", "h:mm:ss", "#,##0.00_);[Red](#,##0.00)"};
  std::string out;
  out.reserve(256);
  std::size_t sink = 0;
  std::printf("%-28s %10s\n", "format", "ns/number");
  for (const char* code : codes) {
    const oq::numfmt::NumberFormat format(code);
    const double start = threadCpuNanoseconds();
    for (long i = 0; i < iterations; ++i) {
      out.clear();
      format.formatNumber(values[static_cast<std::size_t>(i) & 1023], oq::numfmt::DateSystem::k1900, out);
      sink += out.size();
    }
    const double ns = threadCpuNanoseconds() - start;
    std::printf("%-28s %10.1f\n", code, ns / static_cast<double>(iterations));
  }
  std::printf("(%zu characters written)\n", sink);
  return 0;
}
