#include "engine/export/output_budget.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <limits>

#include "engine/export/output_paths.h"

namespace oq {

std::optional<std::uint64_t> FreeSpaceFor(const std::string& outputPath) {
  std::string folder = parentFolder(outputPath);
  if (folder.empty()) folder = ".";
  struct statvfs fs;
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  return SaturatingProduct(fs.f_bavail, fs.f_frsize);
}

std::string PersonBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // 999.96 KB would print as "1000.0 KB": it is the next unit already.
  while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  if (value < 9.95)
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  return text;
}

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

std::uint64_t WithShownText(std::uint64_t bound, const Worksheet& rows, std::int32_t first) {
  std::uint64_t r;
  if (first > rows.lastRow()) return bound;
  return __builtin_add_overflow(bound, rows.shownTextBytes(), &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

OutputBudget::OutputBudget(std::string outputPath,
                           std::function<std::optional<std::uint64_t>(const std::string&)> freeSpace)
    : outputPath_(std::move(outputPath)), freeSpace_(std::move(freeSpace)) {}

bool OutputBudget::add(std::uint64_t bytes) {
  if (!asked_) {
    free_ = freeSpace_ ? freeSpace_(outputPath_) : FreeSpaceFor(outputPath_);
    asked_ = true;
  }
  needed_ = bytes > std::numeric_limits<std::uint64_t>::max() - needed_ ? std::numeric_limits<std::uint64_t>::max()
                                                                        : needed_ + bytes;
  return !free_ || needed_ <= *free_;
}

std::string OutputBudget::refusal(const std::string& refusedPath) const {
  return refusedPath + ": needs at least " + PersonBytes(needed_) + ", the disk has " + PersonBytes(free_.value_or(0)) +
         " free";
}

}  // namespace oq
