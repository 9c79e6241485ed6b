#pragma once
// Shared pieces of the export tests: a temporary folder, collecting reporter and
// progress sink, and file helpers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/error_report.h"
#include "engine/export/export.h"
#include "tests/export/fake_workbook.h"

namespace oq::test {

namespace fs = std::filesystem;

class CollectingReporter : public ErrorReporter {
 public:
  void report(const ErrorReport& r) override { reports.push_back(r); }
  std::vector<ErrorReport> reports;
};

class CollectingSink : public ProgressSink {
 public:
  void progressText(std::string_view text) override { texts.emplace_back(text); }
  void busy() override { ++busyCount; }
  std::vector<std::string> texts;
  int busyCount = 0;
};

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "oq-export-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Names of the files in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(path_)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }

 private:
  fs::path path_;
};

// One export call with a fake library, collecting what it reports and shows.
struct ExportHarness {
  FakeLibrary library;
  CollectingReporter reporter;
  CollectingSink sink;
  int yields = 0;
  std::atomic<int> yieldsSeen{0};  // the same count, for other threads to read
  int stopAfterYields = -1;        // >= 0: the yield callback asks to stop after so many

  ExportContext context() {
    ExportContext c;
    c.reporter = &reporter;
    c.progress = &sink;
    c.yield = [this] {
      ++yields;
      ++yieldsSeen;
      return stopAfterYields < 0 || yields <= stopAfterYields;
    };
    c.opener = [this](const std::string& p) { return library.open(p); };
    return c;
  }
};

}  // namespace oq::test
