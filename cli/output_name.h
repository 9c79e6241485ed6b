#pragma once
// Where the converter puts a workbook's YAML file, named as the window's run
// names it.

#include <string>
#include <string_view>

namespace oq::cli {

// Doubled "/" reduced in one left-to-right pass over non-overlapping pairs; a
// leading run of "/" becomes one.
std::string collapseSlashes(std::string_view path);

// The folder part of `path` with its final "/"; "" when it has none.
std::string parentFolder(std::string_view path);

// `folder` (or, when null, the input's own folder) + "/" + the input's file name
// without its last extension + ".yml".
std::string outputPathFor(const std::string& input, const std::string* folder);

}  // namespace oq::cli
