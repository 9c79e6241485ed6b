// The converter's output names: the window's rule for the file name, in POSIX form.

#include <gtest/gtest.h>

#include "cli/output_name.h"
#include "engine/export/output_paths.h"

namespace oq::cli {
namespace {

TEST(cli_output_name, folder_and_base_name) {
  const std::string out = "/out", outSlash = "/out/", root = "/";
  struct Case {
    std::string input;
    const std::string* folder;
    std::string expected;
  };
  const Case cases[] = {
      {"/data/Sales.xlsx", &out, "/out/Sales.yml"},
      {"/data/Sales.xlsx", &outSlash, "/out/Sales.yml"},
      {"/data/Report.2021.xlsx", &out, "/out/Report.2021.yml"},
      {"/data/Book", &out, "/out/Book.yml"},
      {"/data/v1.2/Book", &out, "/out/Book.yml"},  // a dot in a folder name is no extension
      {"/data/Sales.xlsx", &root, "/Sales.yml"},
      {"/data/Sales.xlsx", nullptr, "/data/Sales.yml"},
      {"rel/Sales.xlsx", nullptr, "rel/Sales.yml"},
      {"Sales.xlsx", nullptr, "Sales.yml"},  // beside it, in the current folder
  };
  for (const Case& c : cases) EXPECT_EQ(outputPathFor(c.input, c.folder), c.expected) << c.input;
}

TEST(cli_output_name, collapse_slashes_in_one_pass) {
  EXPECT_EQ(oq::collapseSlashes("/a//b.yml"), "/a/b.yml");
  EXPECT_EQ(oq::collapseSlashes("/a///b.yml"), "/a//b.yml");
  EXPECT_EQ(oq::collapseSlashes("///a//b"), "/a/b");
  EXPECT_EQ(oq::collapseSlashes("a////b"), "a//b");
  EXPECT_EQ(oq::collapseSlashes(""), "");
  EXPECT_EQ(oq::parentFolder("/data/Book.xlsx"), "/data/");
  EXPECT_EQ(oq::parentFolder("Book.xlsx"), "");
}

}  // namespace
}  // namespace oq::cli

#include "engine/error_report.h"

namespace oq {
namespace {

TEST(error_report_line, one_line_for_a_terminal) {
  const ErrorReport r{"a.xlsx: bad\r\nthing", errorLocation("Excel1", "SaveEachRow"), 126};
  EXPECT_EQ(errorReportLine(r), "a.xlsx: bad  thing in Quenmark2021/08/31.Excel1.SaveEachRow at line 126");
}

}  // namespace
}  // namespace oq
