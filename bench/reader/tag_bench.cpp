// The cost of a start tag that is longer than the pieces a large part is read
// in: one tag of 8, 16, 32 and 64 MB of short attributes (over the length
// limit, raised for the purpose), scanned from pieces of the reader's usual
// size, copied and lent. The time per megabyte stays the same where the work
// is linear in the tag's length. Last, the time to refuse such a tag at the
// limit the reader keeps. `tag_bench MB` scans one tag of MB megabytes alone,
// for counting instructions.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/xlsx/xml_scanner.h"

namespace {

using namespace oq::xlsx;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPiece = std::size_t{1} << 18;  // the reader's default

class Copied final : public XmlSource {
 public:
  explicit Copied(std::string_view doc) : doc_(doc) {}
  std::size_t read(char* dst, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, kPiece, doc_.size()});
    std::memcpy(dst, doc_.data(), n);
    doc_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view doc_;
};

// Lends its pieces with room before each, as the workbook's inflater does.
class Lent final : public XmlSource {
 public:
  explicit Lent(std::string_view doc) : doc_(doc) {}
  std::size_t read(char*, std::size_t) override { return 0; }
  bool lends() const override { return true; }
  Piece nextPiece() override {
    std::string& slot = slots_[next_++ % 3];
    const std::size_t n = std::min(kPiece, doc_.size());
    slot.assign(kRoom, ' ');
    slot.append(doc_.substr(0, n));
    doc_.remove_prefix(n);
    return {slot.data() + kRoom, n, kRoom};
  }

 private:
  static constexpr std::size_t kRoom = 64 * 1024;
  std::string_view doc_;
  std::string slots_[3];
  std::size_t next_ = 0;
};

std::string document(std::size_t tagBytes) {
  std::string doc = "<worksheet><sheetData><row r=\"1\"";
  while (doc.size() < tagBytes) doc += " ab=\"12345\"";
  doc += "/></sheetData></worksheet>";
  return doc;
}

// Seconds to scan `doc` to its end (or to its refusal).
double scan(XmlSource& source, std::size_t limit, bool& refused) {
  const auto start = Clock::now();
  XmlScanner sc(source, kPiece, "sheet.xml");
  sc.setStartTagLimit(limit);
  refused = false;
  try {
    while (sc.next() != XmlScanner::Token::kEof) {
    }
  } catch (const XmlError&) {
    refused = true;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // One size alone (in MB), for an instruction count under callgrind.
  if (argc > 1) {
    const std::size_t mb = std::strtoull(argv[1], nullptr, 10);
    const std::string doc = document(mb << 20);
    bool refused = false;
    Copied copied(doc);
    const double a = scan(copied, std::size_t{1} << 30, refused);
    std::printf("%zu MB tag: %.3f s%s\n", mb, a, refused ? " (refused)" : "");
    return 0;
  }
  std::printf("one start tag of short attributes, pieces of %zu KB\n", kPiece / 1024);
  std::printf("%8s %12s %10s %12s %10s\n", "tag MB", "copied s", "ms/MB", "lent s", "ms/MB");
  double first = 0, last = 0;
  for (std::size_t mb : {8, 16, 32, 64}) {
    const std::string doc = document(mb << 20);
    bool refused = false;
    Copied copied(doc);
    const double a = scan(copied, std::size_t{1} << 30, refused);
    Lent lent(doc);
    const double b = scan(lent, std::size_t{1} << 30, refused);
    if (refused) std::printf("(refused)\n");
    std::printf("%8zu %12.3f %10.2f %12.3f %10.2f\n", mb, a, a * 1e3 / static_cast<double>(mb), b,
                b * 1e3 / static_cast<double>(mb));
    if (mb == 8) first = a / 8;
    last = a / static_cast<double>(mb);
  }
  std::printf("time per MB, 64 MB / 8 MB: %.2f (1 is linear, 8 would be quadratic)\n", last / first);
  const std::string doc = document(std::size_t{64} << 20);
  bool refused = false;
  Lent lent(doc);
  const double t = scan(lent, XmlScanner::kMaxStartTag, refused);
  std::printf("64 MB tag at the reader's limit of %zu MB: %s in %.3f s\n", XmlScanner::kMaxStartTag >> 20,
              refused ? "refused" : "READ", t);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak memory: %.1f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}
