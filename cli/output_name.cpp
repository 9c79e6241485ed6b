#include "cli/output_name.h"

#include "engine/export/output_paths.h"

namespace oq::cli {

std::string outputPathFor(const std::string& input, const std::string* folder) {
  // The name is taken first and cut second, so a dot in a folder name (v1.2/Book)
  // cannot cut into the folder part.
  const std::string base = PathWithoutExtension(FileNameOfPath(input));
  const std::string dir = folder ? *folder : parentFolder(input);
  // A bare file name has no folder part: its file goes into the current folder,
  // not the root.
  if (dir.empty()) return base + ".yml";
  return collapseSlashes(dir + "/" + base + ".yml");
}

}  // namespace oq::cli
