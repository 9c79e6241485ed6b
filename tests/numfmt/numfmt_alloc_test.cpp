// Formatting a cell allocates nothing beyond growing the caller's text: the
// code is parsed once per style, and a workbook has millions of cells.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/numfmt/numfmt.h"

namespace {
// Counts each call to the replaced operator new anywhere in the test binary. A test reads it
// before and after a stretch of code and takes the difference. It is atomic because the
// replacement serves every thread.
std::atomic<long> allocations{0};
}  // namespace

// A zero-byte request asks malloc for one byte, so it still returns a usable non-null pointer. A
// failed malloc throws, as the standard operator new does.
void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both delete forms free what the malloc above gave, so no memory from this operator new reaches
// another deallocator.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using oq::numfmt::DateSystem;
using oq::numfmt::NumberFormat;

TEST(NumfmtAllocation, FormattingAllocatesNothingBeyondTheOutput) {
  const char* codes[] = {"General",
                         "0.00",
                         "#,##0",
                         "0.00%",
                         "0.00E+00",
                         "# ?/?",
                         "m/d/yyyy h:mm",
                         "[h]:mm:ss.000",
                         "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)",
                         "[$-411]ggge\"年\"m\"月\"d\"日\""};
  const double values[] = {0, 1, -1234.5678, 0.1 + 0.2, 45000.75, 1e20, -1e-9};
  for (const char* code : codes) {
    const long beforeParse = allocations.load();
    const NumberFormat format(code);
    // A zero difference below only means something if the counter sees this library's allocations
    // at all; the parse must allocate for this to pass.
    ASSERT_GT(allocations.load(), beforeParse) << "the counter sees the parse";
    std::string out;
    // Reserving the 512 bytes up front means no value here grows the string. Any allocation
    // counted below therefore comes from the formatter itself.
    out.reserve(512);
    const long before = allocations.load();
    for (double v : values) {
      // clear keeps the reserved capacity, so each call writes into the same buffer.
      out.clear();
      format.formatNumber(v, DateSystem::k1900, out);
      out.clear();
      format.formatText("some text", out);
    }
    EXPECT_EQ(allocations.load() - before, 0) << "format [" << code << "]";
  }
}

}  // namespace
