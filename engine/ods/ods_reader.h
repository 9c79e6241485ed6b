#pragma once
// The reader of OpenDocument spreadsheets: .ods (a zip package) and the flat
// .fods (the same content as one XML file).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/workbook.h"

namespace oq::ods {

// The media types of an OpenDocument spreadsheet and of its template.
inline constexpr std::string_view kSpreadsheetMediaType = "application/vnd.oasis.opendocument.spreadsheet";

struct OdsOptions {
  // Largest part held whole (the manifest).
  std::uint64_t maxPartSize = std::uint64_t{1} << 30;
  // Largest content part (or flat file). It is read in pieces and never held,
  // and a table read whole is bounded by maxCells, so this bounds only the
  // work: a table of half a million rows outgrows a gigabyte.
  std::uint64_t maxContentSize = std::uint64_t{1} << 36;
  // The content is inflated and scanned in pieces of this size.
  std::size_t chunkSize = std::size_t{1} << 18;
  // Cells a table may hold once its repeated rows and cells are written out:
  // 16 bytes each. A file of a few bytes can ask for billions.
  std::size_t maxCells = std::size_t{1} << 25;
};

// Opens the workbook, a zip package or a flat XML file as its first bytes say;
// throws WorkbookError naming `path` and the reason.
std::unique_ptr<Workbook> openOds(const std::string& path, const OdsOptions& options = {});
// The same from a file or from memory; messages name input.name.
std::unique_ptr<Workbook> openOds(const WorkbookInput& input, const OdsOptions& options = {});

}  // namespace oq::ods
