#include "cli/output_name.h"

#include "engine/export/output_paths.h"

namespace oq::cli {

std::string collapseSlashes(std::string_view path) {
  std::string s;
  s.reserve(path.size());
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    while (i < path.size() && path[i] == '/') ++i;
    s += '/';
  }
  while (i < path.size()) {
    s += path[i];
    i += (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') ? 2 : 1;
  }
  return s;
}

std::string parentFolder(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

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
