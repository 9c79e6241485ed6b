// Every format cut short at every place: a workbook that lost its end, or a
// part that lost its end inside a sound package, is read exactly as the whole
// file or refused with a reason, never read into other cells; from a file and
// from memory alike.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/workbook.h"
#include "fixture.h"
#include "xls_writer.h"
#include "xlsb_writer.h"

namespace oq {
namespace {

// Every sheet's name, used range and texts; nothing where the workbook is
// refused (with one line that names the file, put in *reason).
std::optional<std::vector<std::string>> contentsOf(const WorkbookInput& input, std::string* reason) {
  const std::string& path = input.name;
  try {
    auto wb = openWorkbook(input);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < wb->sheetCount(); ++i) {
      auto ws = wb->loadSheet(i);
      out.push_back(wb->sheetName(i) + " " + std::to_string(ws->lastRow()) + "x" + std::to_string(ws->lastColumn()));
      for (std::int32_t r = 1; r <= ws->lastRow(); ++r)
        for (std::int32_t c = 1; c <= ws->lastColumn(); ++c) out.push_back(ws->text(r, c));
    }
    return out;
  } catch (const WorkbookError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    *reason = what;
    return std::nullopt;
  }
}

// The same read from the file and from its bytes in memory, which must agree
// to the reason.
std::optional<std::vector<std::string>> contents(const std::string& path) {
  std::string fromFile, fromMemory;
  auto got = contentsOf(WorkbookInput{path, nullptr}, &fromFile);
  auto inMemory =
      contentsOf(WorkbookInput{path, std::make_shared<const std::string>(test::readFile(path))}, &fromMemory);
  EXPECT_EQ(inMemory, got) << "read from memory";
  EXPECT_EQ(fromMemory, fromFile) << "read from memory";
  return got;
}

struct Outcomes {
  int same = 0, refused = 0;
};

// Writes each cut with `write` and reads it; every one must read as `whole` or be refused.
template <class Write>
Outcomes expectWholeOrRefused(const std::vector<std::string>& whole, const std::vector<std::size_t>& cuts,
                              const std::string& path, Write&& write) {
  Outcomes o;
  for (std::size_t cut : cuts) {
    write(cut);
    auto got = contents(path);
    if (!got) {
      ++o.refused;
      continue;
    }
    EXPECT_EQ(*got, whole) << "cut at " << cut;
    ++o.same;
  }
  return o;
}

std::vector<std::size_t> positions(std::size_t size, std::size_t step, std::size_t everyByteFrom = SIZE_MAX) {
  std::vector<std::size_t> out;
  for (std::size_t n = 0; n < size; n += n >= everyByteFrom ? 1 : step) out.push_back(n);
  return out;
}

// A zip workbook whose part `name` is cut at every `step`th byte (within a
// sound zip), then the zip file itself cut: a part cut short is always
// refused, and a cut file reads whole or is refused.
void expectPartAndFileCutsTold(const test::Parts& parts, const std::string& name, std::size_t step,
                               const std::string& path) {
  const std::string part = parts.at(name);
  test::writeZip(path, parts);
  const auto whole = contents(path);
  ASSERT_TRUE(whole);
  const Outcomes o = expectWholeOrRefused(*whole, positions(part.size(), step), path, [&](std::size_t n) {
    test::Parts p = parts;
    p[name] = part.substr(0, n);
    test::writeZip(path, p);
  });
  EXPECT_EQ(o.same, 0);
  test::writeZip(path, parts);
  const std::string file = test::readFile(path);
  expectWholeOrRefused(*whole, positions(file.size(), 11), path,
                       [&](std::size_t n) { test::writeFile(path, file.substr(0, n)); });
}

TEST(cut_files, xls_cut_anywhere) {
  namespace x = test::xls;
  x::Book b;
  b.strings = {"alpha", "beta"};
  std::string cells;
  for (int r = 0; r < 200; ++r) cells += x::labelSst(r, 0, 0, r % 2) + x::number(r, 1, 0, r + 0.5);
  b.sheets = {{"One", cells + x::mergedCells({{0, 1, 0, 1}})}, {"Two", x::label(0, 0, 0, "last")}};
  const std::string file = x::compoundFile({{"Workbook", x::workbookStream(b)}});
  test::TempDir dir;
  const std::string path = dir.file("cut.xls");
  test::writeFile(path, file);
  const auto whole = contents(path);
  ASSERT_TRUE(whole);
  // Every byte of the last sectors, where a stream's end and its padding lie.
  const Outcomes o = expectWholeOrRefused(*whole, positions(file.size(), 7, file.size() - 1100), path,
                                          [&](std::size_t n) { test::writeFile(path, file.substr(0, n)); });
  EXPECT_GT(o.same, 0);  // the padding of the last sector may go
  EXPECT_GT(o.refused, 0);
}

TEST(cut_files, xlsb_sheet_part_cut_anywhere) {
  namespace b = test::xlsb;
  b::SheetBytes s;
  for (std::uint32_t r = 0; r < 12; ++r) {
    s.row(r);
    s.shared(0, r % 2);
    s.number(1, r * 1.25);
    s.text(2, "t" + std::to_string(r));
  }
  s.merge(0, 1, 0, 1);
  b::BookBytes book;
  book.strings = {"alpha", "beta"};
  book.sheets = {{"One", s.part()}};
  test::TempDir dir;
  expectPartAndFileCutsTold(b::binaryBookParts(book), "xl/worksheets/sheet1.bin", 1, dir.file("cut.xlsb"));
}

TEST(cut_files, xlsx_sheet_part_cut_anywhere) {
  std::string rows;
  for (int r = 1; r <= 12; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c t=\"inlineStr\"><is><t>t" + std::to_string(r) +
            "</t></is></c><c><v>" + std::to_string(r * 1.25) + "</v></c></row>";
  const std::string sheet = test::sheetXml(rows, "<mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells>");
  test::TempDir dir;
  expectPartAndFileCutsTold(test::bookParts({{"One", sheet}}), "xl/worksheets/sheet1.xml", 3, dir.file("cut.xlsx"));
}

TEST(cut_files, ods_content_cut_anywhere) {
  std::string rows;
  for (int r = 1; r <= 12; ++r)
    rows += "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>t" + std::to_string(r) +
            "</text:p></table:table-cell><table:table-cell office:value-type=\"float\" office:value=\"" +
            std::to_string(r) + "\" table:number-columns-repeated=\"2\"/></table:table-row>";
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
      "<table:table table:name=\"One\">" +
      rows +
      "</table:table><table:table table:name=\"Two\"><table:table-row><table:table-cell "
      "office:value-type=\"string\"><text:p>last</text:p></table:table-cell></table:table-row></table:table>"
      "</office:spreadsheet></office:body></office:document-content>";
  const test::Parts parts = {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}};
  test::TempDir dir;
  expectPartAndFileCutsTold(parts, "content.xml", 3, dir.file("cut.ods"));
}

}  // namespace
}  // namespace oq
