// Nanoseconds per formatted number for a few common format codes.
// Usage: numfmt_bench [iterations per code]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/numfmt/numfmt.h"

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::atol(argv[1]) : 2000000;
  // Values of the kind a sheet holds: integers, amounts, ratios, dates with times.
  std::vector<double> values;
  for (int i = 0; i < 1024; ++i) {
    switch (i % 4) {
      case 0: values.push_back(i * 37); break;
      case 1: values.push_back(i * 12.345 - 3000); break;
      case 2: values.push_back(i / 1024.0); break;
      default: values.push_back(40000 + i * 7.123); break;
    }
  }
  const char* codes[] = {"General", "0.00", "#,##0", "0.00%", "m/d/yyyy", "h:mm:ss", "#,##0.00_);[Red](#,##0.00)"};
  std::string out;
  out.reserve(256);
  std::size_t sink = 0;
  std::printf("%-28s %10s\n", "format", "ns/number");
  for (const char* code : codes) {
    const oq::numfmt::NumberFormat format(code);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i) {
      out.clear();
      format.formatNumber(values[static_cast<std::size_t>(i) & 1023], oq::numfmt::DateSystem::k1900, out);
      sink += out.size();
    }
    const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-28s %10.1f\n", code, ns / static_cast<double>(iterations));
  }
  std::printf("(%zu characters written)\n", sink);
  return 0;
}
