// A fuzzed number-format code, applied to values at the edges: both date
// systems, signed zero, NaN, infinities, the largest and smallest doubles,
// serials around the date limits, and a text value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "engine/numfmt/numfmt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using oq::numfmt::DateSystem;
  using oq::numfmt::NumberFormat;
  // The last 8 bytes, when there are enough, give one more value of the fuzzer's choosing.
  double extra = 1.5;
  std::string_view code(reinterpret_cast<const char*>(data), size);
  if (size >= 9) {
    std::memcpy(&extra, data + size - 8, 8);
    code.remove_suffix(8);
  }
  static const double kValues[] = {0.0,
                                   -0.0,
                                   1.0,
                                   -1.0,
                                   0.5,
                                   -0.5,
                                   1e-300,
                                   123456789.123456789,
                                   -98765.4321,
                                   59.0,
                                   60.0,
                                   61.0,
                                   2958465.999999,
                                   2958466.0,
                                   -2958466.0,
                                   1e15,
                                   -1e15,
                                   1e308,
                                   -1e308,
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::lowest(),
                                   std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN()};
  NumberFormat f(code);
  std::string out;
  for (DateSystem ds : {DateSystem::k1900, DateSystem::k1904}) {
    for (double v : kValues) {
      out.clear();
      f.formatNumber(v, ds, out);
    }
    out.clear();
    f.formatNumber(extra, ds, out);
  }
  out.clear();
  f.formatText("text", out);
  out.clear();
  f.formatText(code, out);
  (void)f.isDateTime();
  out.clear();
  oq::numfmt::formatGeneral(extra, out);
  return 0;
}
