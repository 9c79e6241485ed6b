#pragma once
// The second floor the benchmarks print beside `unzip -p`: inflating a
// workbook's worksheets (and checking their CRCs) with the inflater the reader
// uses, piece by piece as the reader does, and nothing else. How close a
// conversion comes to it shows what scanning, formatting and writing still cost.

#include <zip.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/zip/zip_archive.h"

namespace oq::bench {

// The worksheet members, in archive order.
inline std::vector<std::string> worksheetMembers(const std::string& path) {
  std::vector<std::string> names;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return names;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!name) continue;
    const std::string s = name;
    if (s.starts_with("xl/worksheets/") && s.ends_with(".xml") && s.find('/', 14) == std::string::npos)
      names.push_back(s);
  }
  zip_discard(z);
  return names;
}

// Seconds to inflate every worksheet once, in pieces of `piece` bytes; -1 when
// the workbook cannot be read.
inline double inflateWorksheetsSeconds(const std::string& path, std::size_t piece = std::size_t{1} << 20) {
  const auto start = std::chrono::steady_clock::now();
  try {
    zip::Archive archive(path);
    auto buffer = std::make_unique_for_overwrite<char[]>(piece);
    for (const std::string& name : worksheetMembers(path)) {
      auto member = archive.openMember(name, std::uint64_t{1} << 32);
      while (member->read(buffer.get(), piece) > 0) {
      }
    }
  } catch (const zip::ZipError&) {
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace oq::bench
