#pragma once
// The reader of text tables (.csv, .txt): one worksheet named after the file,
// every field shown as it stands.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/workbook.h"

namespace oq::csv {

struct CsvOptions {
  // Beyond these a field or a row is no sensible table but, most likely, a stray
  // quote that swallowed the rest of the file, or no text at all.
  std::size_t maxField = std::size_t{1} << 20;
  std::size_t maxRow = std::size_t{1} << 24;
  std::uint64_t maxFile = std::uint64_t{1} << 30;
  // The file is read in pieces of this size.
  std::size_t chunkSize = std::size_t{1} << 20;
};

// Opens the table; throws WorkbookError naming `path` and the reason. The text
// is read (and its errors found) when the sheet is loaded.
std::unique_ptr<Workbook> openCsv(const std::string& path, const CsvOptions& options = {});
// The same from a file or from memory; messages name input.name, and the
// sheet is named after it.
std::unique_ptr<Workbook> openCsv(const WorkbookInput& input, const CsvOptions& options = {});

// The separator the first lines of a table use: ',', ';' or '\t' (',' when they
// tell nothing). `complete` says whether `head` holds the whole file.
char sniffSeparator(std::string_view head, bool complete);

}  // namespace oq::csv
