// Workbooks read from memory: the same sheets, names and texts as from their
// files, in every format; what the content leaves open settled by the name
// given; failures naming that name; and the bytes kept alive by the workbook.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/workbook.h"
#include "fixture.h"
#include "xls_writer.h"
#include "xlsb_writer.h"

namespace oq {
namespace {

// Every sheet's name, used range and texts, the last sheet read in blocks
// where its reader gives them, so that a reading on the reader's own threads
// meets the bytes too.
std::vector<std::string> contents(Workbook& wb) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < wb.sheetCount(); ++i) {
    std::unique_ptr<Worksheet> ws;
    if (i + 1 == wb.sheetCount()) {
      if (auto blocks = wb.loadSheetInBlocks(i)) {
        while (blocks->nextBlock()) {
        }
        std::int32_t rows = 0, columns = 0;
        blocks->end(rows, columns);
        ws = blocks->whole();
      }
    }
    if (!ws) ws = wb.loadSheet(i);
    out.push_back(wb.sheetName(i) + " " + std::to_string(ws->lastRow()) + "x" + std::to_string(ws->lastColumn()));
    for (std::int32_t r = 1; r <= ws->lastRow(); ++r)
      for (std::int32_t c = 1; c <= ws->lastColumn(); ++c) out.push_back(ws->text(r, c));
  }
  return out;
}

std::string odsContent(const std::string& tables) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body><office:spreadsheet>" +
         tables + "</office:spreadsheet></office:body></office:document-content>";
}

const std::string kOdsTables =
    "<table:table table:name=\"One\"><table:table-row><table:table-cell office:value-type=\"string\"><text:p>k"
    "</text:p></table:table-cell><table:table-cell office:value-type=\"float\" office:value=\"2.5\"/>"
    "</table:table-row></table:table><table:table table:name=\"Two\"><table:table-row><table:table-cell "
    "office:value-type=\"string\"><text:p>last</text:p></table:table-cell></table:table-row></table:table>";

struct Format {
  const char* file;  // the fixture's name on disk, and the name given with its bytes
  std::string bytes;
};

std::string zipped(const test::Parts& parts) {
  test::TempDir dir;
  test::writeZip(dir.file("z"), parts);
  return test::readFile(dir.file("z"));
}

std::vector<Format> everyFormat() {
  namespace x = test::xls;
  x::Book xls;
  xls.strings = {"alpha", "beta"};
  std::string cells;
  for (int r = 0; r < 200; ++r) cells += x::labelSst(r, 0, 0, r % 2) + x::number(r, 1, 0, r + 0.5);
  xls.sheets = {{"One", cells}, {"Two", x::label(0, 0, 0, "last")}};
  const std::string stream = x::workbookStream(xls);

  namespace b = test::xlsb;
  b::SheetBytes s;
  for (std::uint32_t r = 0; r < 5; ++r) {
    s.row(r);
    s.shared(0, r % 2);
    s.number(1, r * 1.25);
  }
  b::BookBytes xlsb;
  xlsb.strings = {"alpha", "beta"};
  xlsb.sheets = {{"One", s.part()}};

  std::string rows;
  for (int r = 1; r <= 30; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c t=\"inlineStr\"><is><t>t" + std::to_string(r) +
            "</t></is></c><c><v>" + std::to_string(r * 1.25) + "</v></c></row>";
  const test::Parts xlsx = test::bookParts({{"One", test::sheetXml(rows)}, {"Two", test::sheetXml("")}});

  return {
      {"book.xlsx", zipped(xlsx)},
      {"book.xlsb", zipped(b::binaryBookParts(xlsb))},
      {"book.xls", x::compoundFile({{"Workbook", stream}})},
      {"bare.xls", stream},
      {"book.ods", zipped({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                           {"content.xml", odsContent(kOdsTables)}})},
      {"book.fods", odsContent(kOdsTables)},
      {"table.csv", "name;amount\r\n\"a;b\";1,5\r\nc;2\r\n"},
      {"utf16.txt", std::string("\xFF\xFEk\0,\0v\0\n\0\xE9\0,\0"
                                "1\0\n\0",
                                18)},
  };
}

TEST(memory_input, every_format_reads_as_its_file) {
  test::TempDir dir;
  for (const Format& f : everyFormat()) {
    SCOPED_TRACE(f.file);
    const std::string path = dir.file(f.file);
    test::writeFile(path, f.bytes);
    const auto fromFile = contents(*openWorkbook(path));
    ASSERT_FALSE(fromFile.empty());
    const auto fromMemory = contents(*openWorkbook(WorkbookInput{f.file, std::make_shared<std::string>(f.bytes)}));
    EXPECT_EQ(fromMemory, fromFile);
  }
}

TEST(memory_input, the_bytes_live_as_long_as_the_workbook) {
  // The caller lets go of its bytes at once; sheets read later, and on the
  // readers' threads, still find them, and they go with the workbook.
  for (const Format& f : everyFormat()) {
    SCOPED_TRACE(f.file);
    auto bytes = std::make_shared<std::string>(f.bytes);
    std::unique_ptr<Workbook> wb = openWorkbook(WorkbookInput{f.file, bytes});
    const std::weak_ptr<const std::string> watch = bytes;
    bytes.reset();
    EXPECT_FALSE(contents(*wb).empty());
    // A bare record stream is read from a copy of its own.
    if (std::string(f.file) != "bare.xls") {
      EXPECT_FALSE(watch.expired());
    }
    wb.reset();
    EXPECT_TRUE(watch.expired());
  }
}

TEST(memory_input, the_name_settles_what_the_content_leaves_open_and_names_the_failures) {
  auto bytesOf = [](std::string s) { return std::make_shared<const std::string>(std::move(s)); };
  // Text is a table only by its name; the table is named after it.
  const auto table = bytesOf("a,b\n1,2\n");
  auto wb = openWorkbook(WorkbookInput{"upload.csv", table});
  EXPECT_EQ(wb->sheetName(0), "upload");
  EXPECT_EQ(wb->loadSheet(0)->text(2, 2), "2");
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"upload", "a,b\n1,2\n", "upload: cannot open: it is plain text, not a workbook"},
      {"upload.xlsx", "", "upload.xlsx: cannot open: it is empty"},
      {"upload.xlsx", "PK\x03\x04 cut short", "upload.xlsx: the zip archive is truncated"},
      {"upload.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "short", "upload.xls: the compound file"},
      {"<bytes>", "%PDF-1.4\n", "<bytes>: cannot open: it is a PDF document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (" " + c.bytes.substr(0, 8)));
    try {
      openWorkbook(WorkbookInput{c.name, bytesOf(c.bytes)})->loadSheet(0);
      ADD_FAILURE() << "read";
    } catch (const WorkbookError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.reason, 0), 0u) << e.what();
    }
  }
}

TEST(memory_input, a_name_is_never_read_as_a_file) {
  // A name that is also a file on disk: the bytes are what is read.
  test::TempDir dir;
  const std::string path = dir.file("real.csv");
  test::writeFile(path, "on,disk\n");
  auto wb = openWorkbook(WorkbookInput{path, std::make_shared<const std::string>("in,memory\n")});
  EXPECT_EQ(wb->loadSheet(0)->text(1, 1), "in");
}

}  // namespace
}  // namespace oq
