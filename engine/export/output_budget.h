#pragma once
// Whether a workbook's output can fit on the disk it goes to. A tiny workbook
// may declare a cell at a sheet's far corner, and every row and column of the
// used range gives output: a few kilobytes can ask for hundreds of gigabytes.
// Before rows are written, a lower bound of their size (from the used range
// and the key texts alone, never the cell texts) is added to what the workbook
// already asked for and compared with the free space found when it began, so
// that only an output that cannot fit is refused.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/workbook.h"

namespace oq {

// The bytes an unprivileged user may still write on the file system that holds
// the folder of `outputPath`; nothing when that cannot be found out.
std::optional<std::uint64_t> FreeSpaceFor(const std::string& outputPath);

// A byte count as a person reads it: "512 bytes", "3.4 MB", "170 GB" (powers of
// 1000, the unit disks are sold and shown in; one decimal below ten).
std::string PersonBytes(std::uint64_t bytes);

// a * b, or the largest count where that overflows.
std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b);

// `bound` and what the cells of `rows` from row `first` on show at least, as
// their reader counted it (the texts repeats stand for; nothing where those
// rows lie beyond it), or the largest count where that overflows.
std::uint64_t WithShownText(std::uint64_t bound, const Worksheet& rows, std::int32_t first);

class OutputBudget {
 public:
  // `freeSpace` is asked once, at the first add(); empty: FreeSpaceFor.
  OutputBudget(std::string outputPath, std::function<std::optional<std::uint64_t>(const std::string&)> freeSpace);

  // Adds the lower bound of a part about to be written. False when the
  // workbook's output can no longer fit; refusal() then says why.
  bool add(std::uint64_t bytes);
  // What has been asked for, to take a part back (mark) that is written again.
  std::uint64_t mark() const { return needed_; }
  void restore(std::uint64_t mark) { needed_ = mark; }

  // "out/Book_2.yml: needs at least 170 GB, the disk has 61 GB free", for the
  // file refused.
  std::string refusal(const std::string& refusedPath) const;

 private:
  std::string outputPath_;
  std::function<std::optional<std::uint64_t>(const std::string&)> freeSpace_;
  std::optional<std::uint64_t> free_;
  bool asked_ = false;
  std::uint64_t needed_ = 0;
};

}  // namespace oq
