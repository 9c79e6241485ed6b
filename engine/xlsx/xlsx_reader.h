#pragma once
// The reader of Office Open XML workbooks (.xlsx .xlsm .xltx .xltm, transitional
// and strict).

#include <memory>
#include <string>

#include "engine/workbook.h"

namespace oq::xlsx {

// Largest decompressed part accepted: far beyond any worksheet a person keeps,
// small enough that a crafted archive cannot exhaust memory.
inline constexpr std::uint64_t kMaxPartSize = std::uint64_t{1} << 30;

// Opens the workbook; throws WorkbookError naming `path` and the reason.
std::unique_ptr<Workbook> openXlsx(const std::string& path, std::uint64_t maxPartSize = kMaxPartSize);

}  // namespace oq::xlsx
