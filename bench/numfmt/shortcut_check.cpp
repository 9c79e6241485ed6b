// The integer-arithmetic shortcuts of the displayed text against the general
// digit path, over many more values than the unit test takes: prints the
// number of texts compared and every difference (at most 50), exits 1 on any.
// Usage: shortcut_check [values, default 12000000] [seed]
#include <cstdio>
#include <cstdlib>

#include "tests/numfmt/shortcut_comparison.h"

int main(int argc, char** argv) {
  const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 12000000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  std::uint64_t mismatches = 0;
  const std::uint64_t compared =
      oq::numfmt::testing::compareShortcuts(count, seed, [&](const oq::numfmt::testing::ShortcutMismatch& m) {
        if (++mismatches <= 50)
          std::printf("%s %.17g: shortcut \"%s\", digit path \"%s\"\n", m.code.c_str(), m.value, m.shortcut.c_str(),
                      m.general.c_str());
      });
  std::printf("%llu values, %llu texts compared, %llu differ\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(compared), static_cast<unsigned long long>(mismatches));
  return mismatches == 0 ? 0 : 1;
}
