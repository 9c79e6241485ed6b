#pragma once
// Where the converter puts a workbook's YAML file, named as the window's run
// names it.

#include <string>
#include <string_view>

namespace oq::cli {

// `folder` (or, when null, the input's own folder) + "/" + the input's file name
// without its last extension + ".yml".
std::string outputPathFor(const std::string& input, const std::string* folder);

}  // namespace oq::cli
