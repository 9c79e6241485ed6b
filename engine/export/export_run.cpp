/*
 * Maps a mode word or one-digit index to its routine, and builds output paths from a workbook
 * path, either inside a given folder or beside the workbook.
 */
#include "engine/export/export_run.h"

#include <filesystem>
#include <system_error>

#include "engine/export/output_paths.h"

namespace oq {

const ExportMode* exportModeNamed(std::string_view name) {
  for (std::size_t i = 0; i < kExportModes.size(); ++i) {
    const ExportMode& mode = kExportModes[i];
    // Index i answers to the digit '0' + i, so "2" gives the third mode, the row routine.
    if (name == mode.name || (name.size() == 1 && name[0] == char('0' + i))) return &mode;
  }
  return nullptr;
}

std::string OutputPathInFolder(std::string_view folder, std::string_view workbookPath, std::string_view extension) {
  std::string path(folder);
  path += '/';
  path += PathWithoutExtension(FileNameOfPath(workbookPath));
  path += extension;
  return collapseSlashes(path);
}

std::string OutputPathBeside(std::string_view workbookPath, std::string_view extension) {
  const std::string folder = parentFolder(workbookPath);
  if (folder.empty()) return PathWithoutExtension(FileNameOfPath(workbookPath)) + std::string(extension);
  return OutputPathInFolder(folder, workbookPath, extension);
}

bool OutputIsWorkbook(const std::string& workbookPath, const std::string& outputPath) {
  std::error_code ec;
  // An error, such as an output that does not exist yet, counts as not the same file.
  return std::filesystem::equivalent(workbookPath, outputPath, ec) && !ec;
}

}  // namespace oq
