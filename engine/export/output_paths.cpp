#include "engine/export/output_paths.h"

namespace oq {

std::string FileNameOfPath(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string PathWithoutExtension(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(path);
  return std::string(path.substr(0, dot));
}

std::string numberedOutputPath(std::string_view outputPath, std::int32_t itemNumber) {
  const auto dot = outputPath.rfind('.');
  const auto slash = outputPath.rfind('/');
  std::string s;
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    // No extension to keep: the number simply ends the name.
    s.assign(outputPath);
    s += '_';
    s += std::to_string(itemNumber);
    return s;
  }
  s.assign(outputPath.substr(0, dot));
  s += '_';
  s += std::to_string(itemNumber);
  s += outputPath.substr(dot);
  return s;
}

std::string parentFolder(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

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

}  // namespace oq
