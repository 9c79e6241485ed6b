#pragma once
// What the window's run and the command line decide the same way for every
// workbook: which routine a mode names, where its YAML file goes, and when that
// file would be the workbook itself.

#include <array>
#include <string>
#include <string_view>

#include "engine/export/export.h"

namespace oq {

using ExportRoutine = void (*)(const std::string& workbookPath, const std::string& outputPath,
                               const ExportContext& context);

struct ExportMode {
  std::string_view name;   // the command line's word
  std::string_view entry;  // the text of the window's export-mode list
  ExportRoutine routine;
};

// In the order of the export-mode list; the index is the stored setting.
inline constexpr std::array<ExportMode, 4> kExportModes = {{
    {"book", "Save all sheets to a YAML file", &SaveEachBook},
    {"sheet", "Save each sheet to a YAML file", &SaveEachSheet},
    {"row", "Save each row to a YAML file", &SaveEachRow},
    {"column", "Save each column to a YAML file", &SaveEachCol},
}};

// The mode with this name, or with this index written as one digit ("0" to "3");
// null for anything else.
const ExportMode* exportModeNamed(std::string_view name);

// `folder` + "/" + the workbook's file name without its last extension + ".yml",
// with doubled "/" collapsed (so a folder with or without its final "/" gives one
// path). The file name is taken before the extension is cut: /data/v1.2/Book
// gives Book.yml.
// Another `extension` (".json") takes the place of ".yml".
std::string OutputPathInFolder(std::string_view folder, std::string_view workbookPath,
                               std::string_view extension = ".yml");

// The same beside the workbook, in its own folder; a bare file name has no
// folder part, so its YAML file goes into the current folder.
std::string OutputPathBeside(std::string_view workbookPath, std::string_view extension = ".yml");

// True when `outputPath` names the workbook itself (the same file, also through
// a link): removing the old output would remove the workbook, and writing it
// would overwrite the workbook while it is read.
bool OutputIsWorkbook(const std::string& workbookPath, const std::string& outputPath);

// The reason given for such a workbook, after the output path and ": ".
inline constexpr std::string_view kOutputIsWorkbook = "the output file would replace the workbook itself";

}  // namespace oq
