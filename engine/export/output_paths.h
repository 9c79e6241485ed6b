#pragma once
// The small path rules that name output files.

#include <cstdint>
#include <string>
#include <string_view>

namespace oq {

// The text after the last "/" of `path`; the whole path when it has none.
std::string FileNameOfPath(std::string_view path);

// `path` without its last extension: the text before the last ".", unless that
// dot is the first character or there is none (then `path` unchanged).
std::string PathWithoutExtension(std::string_view path);

// The folder part of `path` with its final "/"; "" when it has none.
std::string parentFolder(std::string_view path);

// Doubled "/" reduced in one left-to-right pass over non-overlapping pairs (three
// become two); a leading run of "/" becomes one. Works on bytes, so a name that
// is not valid UTF-8 passes through unchanged.
std::string collapseSlashes(std::string_view path);

// The file of one piece of a split export: "_" and `itemNumber` inserted before
// the last extension of `outputPath` (/out/Sales.yml, 2 gives /out/Sales_2.yml).
std::string numberedOutputPath(std::string_view outputPath, std::int32_t itemNumber);

}  // namespace oq
