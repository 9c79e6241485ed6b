// A fuzzed number-format code, applied to values at the edges: both date
// systems, signed zero, NaN, infinities, the largest and smallest doubles,
// serials around the date limits, and a text value. Each text must be the
// one the parsed code gives by the general path, without the shortcuts for
// common codes (an abort where they differ), and a plain scalar as it stands
// wherever the code says its numbers' texts are.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "engine/export/yaml_text.h"
#include "engine/numfmt/format_code.h"
#include "engine/numfmt/numfmt.h"
#include "engine/numfmt/render.h"
#include "engine/numfmt/shortcuts.h"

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
  oq::numfmt::detail::FormatCode parsed = oq::numfmt::detail::parseFormatCode(code);
  oq::numfmt::detail::prepareShortcuts(parsed);
  std::string out, general;
  auto check = [&](double v, DateSystem ds) {
    out.clear();
    f.formatNumber(v, ds, out);
    general.clear();
    oq::numfmt::detail::renderNumberWithoutShortcuts(parsed, v, ds, general);
    if (out != general) __builtin_trap();
    if (f.numbersArePlain() && std::isfinite(v) && !oq::isPlainScalarSafe(out)) __builtin_trap();
  };
  for (DateSystem ds : {DateSystem::k1900, DateSystem::k1904}) {
    for (double v : kValues) check(v, ds);
    check(extra, ds);
    // Values that the shortcuts round: a few decimals, and near half-way points.
    for (double v : {extra * 0.001, 0.125, 2.675, 1.005, 12345.675, -0.045, 99.995, 0.3}) check(v, ds);
  }
  out.clear();
  f.formatText("text", out);
  out.clear();
  f.formatText(code, out);
  (void)f.isDateTime();
  for (double v : {extra, extra * 0.001, extra * 1e6, -extra}) {
    out.clear();
    general.clear();
    oq::numfmt::formatGeneral(v, out);
    oq::numfmt::detail::appendGeneralFromDigits(v, general);
    if (out != general) __builtin_trap();
  }
  return 0;
}
