#pragma once
// The reader of Office Open XML workbooks (.xlsx .xlsm .xltx .xltm, transitional
// and strict).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/workbook.h"

namespace oq::xlsx {

// Largest decompressed part accepted: far beyond any worksheet a person keeps,
// small enough that a crafted archive cannot exhaust memory.
inline constexpr std::uint64_t kMaxPartSize = std::uint64_t{1} << 30;

struct XlsxOptions {
  std::uint64_t maxPartSize = kMaxPartSize;
  // Parts larger than this are inflated piece by piece while they are parsed,
  // in pieces of `chunkSize`, rather than held whole.
  std::uint64_t streamAbove = std::uint64_t{1} << 20;
  std::size_t chunkSize = std::size_t{1} << 18;
};

// Opens the workbook; throws WorkbookError naming `path` and the reason.
std::unique_ptr<Workbook> openXlsx(const std::string& path, const XlsxOptions& options = {});

}  // namespace oq::xlsx
