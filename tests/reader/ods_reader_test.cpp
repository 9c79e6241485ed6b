// The OpenDocument reader on fixtures written here: paragraph texts, values
// without a paragraph, repeats, covered and formatted cells, the flat form,
// the choice of reader by content, and damaged or hostile files.

#include "engine/ods/ods_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/sheet_blocks.h"
#include "engine/workbook.h"
#include "fixture.h"
#include "read_cases.h"
#include "refusal.h"

namespace oq {
namespace {

using test::Grid;
using test::ReadCase;

const char* kMimetype = "application/vnd.oasis.opendocument.spreadsheet";

std::string content(const std::string& tables, const std::string& before = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">" +
         before + "<office:body><office:spreadsheet>" + tables +
         "</office:spreadsheet></office:body></office:document-content>";
}

std::string table(const std::string& name, const std::string& rows) {
  return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}

std::string row(const std::string& cells, const std::string& attrs = "") {
  return "<table:table-row" + attrs + ">" + cells + "</table:table-row>";
}

std::string text(const std::string& s, const std::string& attrs = "") {
  return "<table:table-cell office:value-type=\"string\"" + attrs + "><text:p>" + s + "</text:p></table:table-cell>";
}

std::string empty(const std::string& attrs = "") { return "<table:table-cell" + attrs + "/>"; }

test::Parts package(const std::string& contentXml) {
  return {{"mimetype", kMimetype},
          {"META-INF/manifest.xml",
           "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
           "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" +
               std::string(kMimetype) +
               "\"/><manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
               "</manifest:manifest>"},
          {"content.xml", contentXml}};
}

// The same content as a flat file: the body under <office:document>.
std::string flatDocument(const std::string& contentXml) {
  std::string doc = contentXml;
  doc.replace(doc.find("<office:document-content"), std::strlen("<office:document-content"), "<office:document");
  doc.replace(doc.rfind("</office:document-content>"), std::strlen("</office:document-content>"), "</office:document>");
  return doc;
}

struct Fixture {
  test::TempDir dir;
  std::string zip(const std::string& contentXml, const std::string& name = "book.ods") {
    std::string path = dir.file(name);
    test::writeZip(path, package(contentXml));
    return path;
  }
  std::string flat(const std::string& contentXml, const std::string& name = "book.fods") {
    std::string path = dir.file(name);
    test::writeFile(path, flatDocument(contentXml));
    return path;
  }
};

// Every table case is read by the opener and in pieces of a few bytes and of
// a megabyte.
const std::vector<test::ReadWay> kWays = {
    {"opened", [](const std::string& path) { return openWorkbook(path); }},
    {"pieces of 3", [](const std::string& path) { return ods::openOds(path, {.chunkSize = 3}); }},
    {"pieces of 1 MB", [](const std::string& path) { return ods::openOds(path, {.chunkSize = std::size_t{1} << 20}); }},
};

// The content as a package and as a flat file: two cases of one grid.
void addBothForms(std::vector<ReadCase>& cases, const std::string& name, const std::string& contentXml,
                  const Grid& grid) {
  cases.push_back({name + " (package)",
                   [contentXml](const std::string& path) { test::writeZip(path, package(contentXml)); }, grid, "",
                   "book.ods"});
  cases.push_back({name + " (flat)",
                   [contentXml](const std::string& path) { test::writeFile(path, flatDocument(contentXml)); }, grid, "",
                   "book.fods"});
}

// Reads the only sheet from the package, and checks that the flat form and a
// scan in pieces of a few bytes give the same.
std::unique_ptr<Worksheet> onlySheet(Fixture& fx, const std::string& contentXml) {
  auto wb = openWorkbook(fx.zip(contentXml));
  EXPECT_EQ(wb->sheetCount(), 1u);
  auto ws = wb->loadSheet(0);
  for (const std::string& other : {fx.flat(contentXml)}) {
    for (std::size_t chunk : {std::size_t{3}, std::size_t{1} << 20}) {
      auto alt = ods::openOds(other, {.chunkSize = chunk})->loadSheet(0);
      EXPECT_EQ(alt->lastRow(), ws->lastRow());
      EXPECT_EQ(alt->lastColumn(), ws->lastColumn());
      for (std::int32_t r = 1; r <= std::min(ws->lastRow(), 50); ++r)
        for (std::int32_t c = 1; c <= std::min(ws->lastColumn(), 20); ++c)
          EXPECT_EQ(alt->text(r, c), ws->text(r, c)) << "flat, pieces of " << chunk << ": " << r << "," << c;
    }
  }
  return ws;
}

TEST(ods_reader, paragraph_text_as_the_writer_stored_it) {
  struct Case {
    std::string cell;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {text("plain"), "plain"},
      {text("Value <text:s/>With"), "Value  With"},
      {text("<text:s text:c=\"2\"/>lead and trail <text:s/>"), "  lead and trail  "},
      {text("  collapsed \n\t  white   space  "), "collapsed white space "},
      {text("a<text:tab/>b<text:line-break/>c"), "a\tb\nc"},
      {text("a<text:span text:style-name=\"T1\">b</text:span><text:a xlink:href=\"x\">c</text:a>"), "abc"},
      {text("&amp; &lt; &#x263A; &quot;"), "& < \xE2\x98\xBA \""},
      {"<table:table-cell "
       "office:value-type=\"string\"><text:p>Split</text:p><text:p>Line</text:p><text:p/></table:table-cell>",
       "Split\nLine\n"},
      {"<table:table-cell office:value-type=\"string\"><office:annotation><text:p>a "
       "comment</text:p></office:annotation>"
       "<text:p>cell</text:p></table:table-cell>",
       "cell"},
      // What the writer displayed, not the value: a rounded number, a date, a localised boolean.
      {"<table:table-cell office:value-type=\"float\" office:value=\"0.5\"><text:p>1</text:p></table:table-cell>", "1"},
      {"<table:table-cell office:value-type=\"date\" office:date-value=\"2021-01-01\"><text:p>01/01/2021</text:p>"
       "</table:table-cell>",
       "01/01/2021"},
      {"<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\"><text:p>FAUX</text:p>"
       "</table:table-cell>",
       "FAUX"},
      // No paragraph: the value as General shows it.
      {"<table:table-cell office:value-type=\"float\" office:value=\"1234.5\"/>", "1234.5"},
      {"<table:table-cell office:value-type=\"percentage\" office:value=\"0.25\"/>", "0.25"},
      {"<table:table-cell office:value-type=\"float\" office:value=\"123456789012345\"/>", "1.23457E+14"},
      {"<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>", "TRUE"},
      {"<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\"/>", "FALSE"},
      {"<table:table-cell office:value-type=\"date\" office:date-value=\"2016-10-20T12:00:00\"/>", "42663.5"},
      {"<table:table-cell office:value-type=\"time\" office:time-value=\"PT18H\"/>", "0.75"},
      {"<table:table-cell office:value-type=\"string\" office:string-value=\"from &amp; attribute\"/>",
       "from & attribute"},
      {"<table:table-cell office:value-type=\"float\" office:value=\"not a number\"/>", "not a number"},
  };
  // Each cell alone, and all of them in one table, a row each.
  std::vector<ReadCase> reads;
  std::string rows;
  Grid all;
  for (const Case& c : cases) {
    addBothForms(reads, c.cell, content(table("S", row(c.cell))), Grid{{c.shown}});
    rows += row(c.cell);
    all.push_back({c.shown});
  }
  addBothForms(reads, "all in one table", content(table("S", rows)), all);
  test::expectCases(reads, kWays);
}

// Everything a workbook gives, every table's texts or its failure, or the
// failure to open it, as one string.
std::string outcome(const std::string& path, std::size_t chunk) {
  std::string out;
  try {
    auto wb = ods::openOds(path, {.chunkSize = chunk});
    for (std::size_t i = 0; i < wb->sheetCount(); ++i) {
      out += "[" + wb->sheetName(i) + "]";
      try {
        auto ws = wb->loadSheet(i);
        out += std::to_string(ws->lastRow()) + "x" + std::to_string(ws->lastColumn()) + ":";
        for (std::int32_t r = 1; r <= ws->lastRow(); ++r)
          for (std::int32_t c = 1; c <= ws->lastColumn(); ++c) out += ws->text(r, c) + "|";
      } catch (const WorkbookError& e) {
        out += std::string("failed: ") + e.what();
      }
    }
  } catch (const WorkbookError& e) {
    out += std::string("refused: ") + e.what();
  }
  return out;
}

// Rows and cells in their common forms are read straight from the bytes at
// hand, and rows of a table skipped for its name passed over likewise, by the
// shape of a tag read before; the rest goes to the checking scanner. Read in
// pieces of a few bytes, nothing is at hand whole and the scanner reads it
// all: both ways give the same cells and the same faults at the same bytes,
// whether the odd form is in the first table (read) or a later one (skipped
// while opening).
TEST(ods_reader, bytes_read_straight_agree_with_the_checking_scanner) {
  Fixture fx;
  const std::string cell =
      "<table:table-cell office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p>"
      "</table:table-cell>";
  const std::vector<std::string> readable = {
      "<table:table-cell office:value-type='string'><text:p>single quotes</text:p></table:table-cell>",
      "<table:table-cell office:value-type=\"string\"office:string-value=\"x\"/>",
      "<table:table-cell office:value-type = \"string\" ><text:p >spaced</text:p ></table:table-cell >",
      "<table:table-cell office:value-type=\"string\" office:string-value=\"a&gt;b\" table:style-name=\"a>b\"/>",
      "<table:table-cell office:value-type=\"float\" office:value=\"2\" table:formula='of:=\"x\"'><text:p>2</text:p>"
      "</table:table-cell>",
      "<table:table-cell office:value-type=\"string\"><!-- note --><text:p>commented</text:p></table:table-cell>",
      "<table:table-cell office:value-type=\"string\"><text:p>one</text:p>\n <text:p/><text:p>three</text:p>"
      "</table:table-cell>",
      "<table:table-cell office:value-type=\"string\"><text:p>a\r\nb &#65; &amp;&unknown; "
      "c</text:p></table:table-cell>",
      "<table:table-cell office:value-type=\"string\"><text:h>heading</text:h></table:table-cell>",
      "<t:table-cell xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" office:value-type=\"string\">"
      "<text:p>other prefix</text:p></t:table-cell>",
      "<table:covered-table-cell/><table:covered-table-cell><text:p>hidden</text:p></table:covered-table-cell>",
  };
  // Each said by the scanner at its byte.
  const std::vector<std::string> faulty = {
      "<table:table-cell office:value-type=\"float\" office:value=\"1><text:p>1</text:p></table:table-cell>",
      "<table:table-cell office:value-type=\"float\" office:value><text:p>1</text:p></table:table-cell>",
      "<table:table-cell office:value-type=\"float\" / ><text:p>1</text:p></table:table-cell>",
      "<table:table-cell office:value-type=float><text:p>1</text:p></table:table-cell>",
      "<table:table-cell><text:p>1</text:span></table:table-cell>",
      "<table:table-cell><text:p>1</text:p></table:table-cel>",
      "<table:table-cell><text:p>1</text:q></table:table-cell>",
      "<table:table-cell><text:p>1</text:p></table:table-celx>",
      "<table:table-cell>< text:p>1</text:p></table:table-cell>",
      "<table:table-cell><text:p>1</text:p><!-- unclosed </table:table-cell>",
  };
  // Rows of the common forms first, so that the shapes of their tags are
  // known when the odd one comes.
  std::string common;
  for (int i = 0; i < 3; ++i) common += row(cell + text("t" + std::to_string(i)) + cell + empty());
  for (const auto* odd : {&readable, &faulty}) {
    const bool fault = odd == &faulty;
    for (const std::string& cells : *odd) {
      SCOPED_TRACE(cells);
      const std::string rows = common + row(cell + cells + cell) + common;
      for (const std::string& xml : {content(table("First", rows) + table("Second", common)),
                                     content(table("First", common) + table("Second", rows))}) {
        for (const std::string& path : {fx.zip(xml), fx.flat(xml)}) {
          const std::string whole = outcome(path, std::size_t{1} << 20);
          EXPECT_EQ(outcome(path, 3), whole) << path;
          EXPECT_EQ(whole.find("malformed XML in") != std::string::npos, fault) << whole;
          EXPECT_EQ(whole.find("failed") != std::string::npos || whole.find("refused") != std::string::npos, fault)
              << whole;
        }
      }
    }
  }
}

// Rows and cells count only inside a table: elements of those names around
// the tables are no sheet's.
TEST(ods_reader, rows_and_cells_outside_a_table_are_no_cells) {
  const std::string stray = row(text("stray") + text("stray")) + text("stray");
  std::vector<ReadCase> cases;
  addBothForms(cases, "stray rows and cells", content(stray + table("S", row(text("kept"))) + stray), Grid{{"kept"}});
  test::expectCases(cases, kWays);
}

TEST(ods_reader, tables_in_order_hidden_ones_and_names_with_entities) {
  Fixture fx;
  // A table is hidden by its style, which the automatic styles ahead of the
  // body define; names are compared with their entities decoded.
  const std::string styles =
      "<office:automatic-styles xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\">"
      "<style:style style:name=\"ta_hidden\" style:family=\"table-cell\"/>"
      "<style:style style:name=\"ta_shown\" style:family=\"table\"><style:table-properties "
      "table:display=\"true\"/></style:style>"
      "<style:style style:name=\"ta_hidden\" style:family=\"table\"><style:table-properties "
      "table:display=\"false\"/></style:style>"
      "<style:style style:name=\"ta&amp;2\" style:family=\"table\"><style:table-properties "
      "table:display=\"false\"/></style:style>"
      "</office:automatic-styles>";
  const std::string xml = content(
      table("First &amp; best", row(text("1"))) + "<table:table table:name=\"Hidden\" table:style-name=\"ta_hidden\">" +
          row(text("2")) + "</table:table>" + "<table:named-expressions/>" +
          "<table:table table:name=\"Empty\" table:style-name=\"ta&amp;2\"/>" +
          "<table:table table:name=\"Last\" table:style-name=\"ta_shown\">" + row(text("3")) + "</table:table>",
      styles);
  for (const std::string& path : {fx.zip(xml), fx.flat(xml)}) {
    auto wb = openWorkbook(path);
    // Asked before the tables after it are met.
    EXPECT_TRUE(wb->sheetHidden(1));
    EXPECT_FALSE(wb->sheetHidden(0));
    ASSERT_EQ(wb->sheetCount(), 4u);
    EXPECT_TRUE(wb->sheetHidden(2));
    EXPECT_FALSE(wb->sheetHidden(3));
    EXPECT_EQ(wb->sheetName(0), "First & best");
    EXPECT_EQ(wb->sheetName(1), "Hidden");
    EXPECT_EQ(wb->sheetName(2), "Empty");
    EXPECT_EQ(wb->sheetName(3), "Last");
    // In order, out of order, and again.
    for (std::size_t i : {0, 1, 2, 3, 1, 3, 0}) {
      auto ws = wb->loadSheet(i);
      if (i == 2) {
        EXPECT_EQ(ws->lastRow(), 0);
        continue;
      }
      EXPECT_EQ(ws->text(1, 1), i == 0 ? "1" : i == 1 ? "2" : "3") << i;
    }
  }
}

TEST(ods_reader, repeats_are_written_out_only_as_far_as_something_shows) {
  Fixture fx;
  // A filled cell repeated shows each time; the trailing repeats of a whole
  // sheet's empty rows and columns cost nothing.
  // Header rows and row groups hold rows like the table itself.
  const std::string rows =
      "<table:table-header-rows>" + row(text("h1") + text("h2") + empty(" table:number-columns-repeated=\"16382\"")) +
      "</table:table-header-rows><text:soft-page-break/><table:table-row-group>" +
      row(text("x", " table:number-columns-repeated=\"3\"") + empty(" table:number-columns-repeated=\"16381\""),
          " table:number-rows-repeated=\"2\"") +
      "</table:table-row-group>" +
      row(empty(" table:number-columns-repeated=\"16384\""), " table:number-rows-repeated=\"1000000\"") +
      row(text("far"), "") +
      row(empty(" table:number-columns-repeated=\"16384\""), " table:number-rows-repeated=\"48572\"");
  auto ws = onlySheet(fx, content(table("S", "<table:table-column table:number-columns-repeated=\"16384\"/>" + rows)));
  EXPECT_EQ(ws->lastRow(), 1000004);
  EXPECT_EQ(ws->lastColumn(), 3);
  EXPECT_EQ(ws->text(1, 2), "h2");
  for (int r : {2, 3})
    for (int c : {1, 2, 3}) EXPECT_EQ(ws->text(r, c), "x") << r << "," << c;
  EXPECT_EQ(ws->text(4, 1), "");
  EXPECT_EQ(ws->text(1000004, 1), "far");
}

// A repeated row of texts and a number, in blocks of a few cells: a block
// handed over at the row's first cell must not leave its texts behind.
TEST(ods_reader, a_repeated_row_read_in_blocks_keeps_its_texts) {
  Fixture fx;
  const std::string cells =
      text("x") + text("y") + "<table:table-cell office:value-type=\"float\" office:value=\"7\"/>";
  const std::string path = fx.zip(
      content(table("T", row(text("A") + text("B") + text("C")) + row(cells, " table:number-rows-repeated=\"9\""))));
  auto wb = openWorkbook(path);
  const test::TakenBlocks taken = test::takeBlocks(*wb, 0, 4);
  ASSERT_TRUE(taken.reading);
  EXPECT_TRUE(taken.wereTheSheet);
  EXPECT_EQ(taken.lastRow, 10);
  EXPECT_GT(taken.blocks.size(), 2u);
  for (const auto& b : taken.blocks)
    for (std::int32_t r = 2; r <= b->lastRow(); ++r) {
      if (b->text(r, 1).empty()) continue;  // a row of an earlier block
      EXPECT_EQ(b->text(r, 1) + b->text(r, 2) + b->text(r, 3), "xy7") << "row " << r;
    }
}

TEST(ods_reader, covered_and_formatted_cells_show_nothing_and_reach_the_used_range) {
  const std::string columns =
      "<table:table-column table:default-cell-style-name=\"colA\"/>"
      "<table:table-column table:number-columns-repeated=\"16383\" table:default-cell-style-name=\"Default\"/>";
  const std::string rows =
      // A merged area A1:B2: its covered cells show nothing, even with text of their own.
      row(text("merged", " table:number-columns-spanned=\"2\" table:number-rows-spanned=\"2\"") +
          "<table:covered-table-cell office:value-type=\"string\"><text:p>hidden</text:p></table:covered-table-cell>") +
      row("<table:covered-table-cell table:number-columns-repeated=\"2\"/>" + text("c2")) +
      // A1's column style is its own column's default: nothing of its own.
      row(empty(" table:style-name=\"colA\"") +
          empty(" table:style-name=\"Default\" table:number-columns-repeated=\"2\"")) +
      // A bordered empty cell at E4 reaches the used range ...
      row(empty(" table:number-columns-repeated=\"4\"") + empty(" table:style-name=\"border\"")) +
      // ... a whole row formatted does not (it runs to the last column) ...
      row(empty(" table:style-name=\"wide\" table:number-columns-repeated=\"16384\"")) +
      // ... nor do the empty formatted rows down to the last row, a column format.
      row(empty(" table:style-name=\"border\"") + empty(" table:number-columns-repeated=\"16383\""),
          " table:number-rows-repeated=\"1048571\"");
  std::vector<ReadCase> cases;
  addBothForms(cases, "covered and formatted", content(table("S", columns + rows)),
               Grid{{"merged"}, {"", "", "c2"}, {}, {"", "", "", "", ""}});
  // A row's own default cell style is what its cells inherit.
  addBothForms(
      cases, "row default style",
      content(table("S", row(text("a") + empty(" table:style-name=\"r\""), " table:default-cell-style-name=\"r\"") +
                             row(text("b") + empty(" table:style-name=\"other\"")))),
      Grid{{"a", ""}, {"b", ""}});
  test::expectCases(cases, kWays);
}

TEST(ods_reader, the_content_decides_the_reader) {
  Fixture fx;
  const std::string xml = content(table("S", row(text("hello"))));
  // A package named otherwise, a package without its mimetype member, the flat
  // form under another name and with a byte-order mark.
  test::Parts noMimetype = package(xml);
  noMimetype.erase("mimetype");
  const std::string bare = fx.dir.file("bare.ods");
  test::writeZip(bare, noMimetype);
  std::string withBom = "\xEF\xBB\xBF" + test::readFile(fx.flat(xml));
  withBom.replace(withBom.find("<office:document "), 17, "<office:document\n  ");
  const std::string bomFlat = fx.dir.file("bom.xml");
  test::writeFile(bomFlat, withBom);
  for (const std::string& path : {fx.zip(xml, "looks-like.xlsx"), fx.zip(xml, "no-extension"), bare,
                                  fx.flat(xml, "flat.xml"), fx.flat(xml, "flat.txt"), bomFlat}) {
    SCOPED_TRACE(path);
    auto wb = openWorkbook(path);
    EXPECT_EQ(wb->loadSheet(0)->text(1, 1), "hello");
  }
}

TEST(ods_reader_errors, bad_input_gives_one_line_naming_the_file_and_the_reason) {
  const std::string good = content(table("S", row(text("x"))));
  auto packaged = [](test::Parts p) { return [p](const std::string& path) { test::writeZip(path, p); }; };
  auto withContent = [&](const std::string& xml) { return packaged(package(xml)); };
  auto bytes = [](std::string b) { return [b](const std::string& path) { test::writeFile(path, b); }; };
  test::Parts encrypted = package(good);
  encrypted["META-INF/manifest.xml"] =
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\" manifest:size=\"9963\">"
      "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\" manifest:checksum=\"AAAA\">"
      "<manifest:algorithm manifest:algorithm-name=\"Blowfish CFB\" manifest:initialisation-vector=\"AAAA\"/>"
      "</manifest:encryption-data></manifest:file-entry></manifest:manifest>";
  encrypted["content.xml"] = std::string("\x84\x12\x99\x01 not XML at all", 19);
  test::Parts textDocument = package(good);
  textDocument["mimetype"] = "application/vnd.oasis.opendocument.text";
  test::Parts noContent = package(good);
  noContent.erase("content.xml");
  auto longRepeat = [](const std::string& axis, const std::string& n) {
    return content(table("S", axis == "rows" ? row(text("x"), " table:number-rows-repeated=\"" + n + "\"")
                                             : row(text("x", " table:number-columns-repeated=\"" + n + "\""))));
  };

  struct Case {
    const char* name;
    std::string file;
    std::function<void(const std::string&)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"encrypted", "secret.ods", packaged(encrypted),
       "the workbook is password-protected (encrypted) and cannot be read"},
      // Named for what it is before the spreadsheet reader sees it.
      {"text_document", "letter.ods", packaged(textDocument),
       "cannot open: it is an OpenDocument text document, not a .ods workbook"},
      {"no_content", "a.ods", packaged(noContent), "the part content.xml is missing"},
      {"not_open_document_content", "a.ods", withContent("<worksheet><sheetData/></worksheet>"),
       "content.xml is no OpenDocument content (its root element is <worksheet>)"},
      {"no_spreadsheet", "a.ods",
       withContent("<office:document-content><office:body><office:text/></office:body>"
                   "</office:document-content>"),
       "cannot open: an OpenDocument file that holds no spreadsheet"},
      {"no_table", "a.ods", withContent(content("")), "the workbook is damaged: content.xml holds no table"},
      {"truncated_content", "a.ods", withContent(good.substr(0, good.size() - 40)), "malformed XML in content.xml"},
      {"unclosed_paragraph", "a.ods",
       withContent(content(table("S", row("<table:table-cell><text:p>x</table:table-cell>")))),
       "malformed XML in content.xml"},
      {"truncated_zip", "a.ods",
       [&](const std::string& path) {
         test::writeZip(path, package(good));
         std::string b = test::readFile(path);
         test::writeFile(path, b.substr(0, b.size() / 2));
       },
       "truncated"},
      // A few bytes that ask for a sheet of billions of filled cells.
      {"filled_cells_beyond_the_last_column", "a.ods", withContent(longRepeat("columns", "999999999")),
       "table \"S\" in content.xml has a filled cell beyond the 16,384 columns of a worksheet (row 1)"},
      {"filled_rows_beyond_the_last_row", "a.ods", withContent(longRepeat("rows", "999999999999999999999")),
       "table \"S\" in content.xml has a filled row beyond the 1,048,576 rows of a worksheet"},
      {"too_many_cells", "a.ods",
       withContent(content(table("S", row(text("x", " table:number-columns-repeated=\"16384\""),
                                          " table:number-rows-repeated=\"1048576\"")))),
       "table \"S\" in content.xml holds more than 33,554,432 cells once its repeated rows and cells are written out"},
      {"too_many_spaces", "a.ods", withContent(content(table("S", row(text("<text:s text:c=\"99999999999\"/>"))))),
       "table \"S\" in content.xml asks for more than 67,108,864 repeated spaces"},
      {"flat_file_of_other_xml", "a.fods", bytes("<?xml version=\"1.0\"?><html><body/></html>"),
       "a.fods is no OpenDocument content (its root element is <html>)"},
      {"flat_file_empty", "a.fods", bytes(""), "malformed XML in a.fods at byte 0: no root element"},
  };
  std::vector<ReadCase> table;
  for (const Case& c : cases) table.push_back({c.name, c.make, {}, c.reason, c.file});
  test::expectCases(table, {kWays.front()});
}

// A table that fails leaves the others readable, in any order.
// The content is read in pieces and never held: only its own cap bounds it,
// in a package and as a flat file, not the cap on parts held whole.
TEST(ods_reader_errors, the_content_has_a_cap_of_its_own) {
  Fixture fx;
  const std::string xml = content(table("S", row(text("x"))));
  for (const std::string& path : {fx.zip(xml), fx.flat(xml)}) {
    EXPECT_EQ(ods::openOds(path, {.maxPartSize = 16})->loadSheet(0)->text(1, 1), "x") << path;
    try {
      ods::openOds(path, {.maxContentSize = 16});
      ADD_FAILURE() << "no error: " << path;
    } catch (const WorkbookError& e) {
      EXPECT_NE(std::string(e.what()).find("is larger than this program reads"), std::string::npos) << e.what();
    }
  }
}

// The cap on the cells repeats stand for holds for the workbook as a whole: a
// few bytes of XML can put hundreds of tables just within a table's cap. The
// count runs as the tables are met: the table that takes it past the cap, and
// every table after it, refuse the workbook; the tables before it are read. A
// table past its own cap fails alone and counts nothing. Counted up front or
// met in turn, read whole or in blocks, every table comes out the same.
TEST(ods_reader_errors, the_repeat_cap_holds_for_the_workbook_as_a_whole) {
  Fixture fx;
  // 2 rows of 3 cells from one cell element: 5 cells more than the file writes;
  // the same read by the scanner, a comment keeping it off the quick path.
  const std::string repeated =
      row(text("x", " table:number-columns-repeated=\"3\""), " table:number-rows-repeated=\"2\"");
  const std::string commented =
      row("<!-- c -->" + text("x", " table:number-columns-repeated=\"3\""), " table:number-rows-repeated=\"2\"");
  const std::string emptyRepeats =
      row(empty(" table:number-columns-repeated=\"1000\""), " table:number-rows-repeated=\"1000\"");
  // Cells that show nothing, however they are written, stand for nothing.
  const std::string showNothing =
      row(text("x") +
              "<table:table-cell table:number-columns-repeated=\"3\"></table:table-cell>"
              "<table:covered-table-cell table:number-columns-repeated=\"3\" office:value-type=\"string\"/>",
          " table:number-rows-repeated=\"2\"");
  const std::string overItsOwnCap =
      row(text("x", " table:number-columns-repeated=\"3\""), " table:number-rows-repeated=\"100\"");
  const std::string literal = row(text("1") + text("2"));
  const std::string refusal =
      "the workbook's tables together hold more than 12 cells made by their repeated rows and cells (15)";
  const std::string ownCap = "holds more than 12 cells once its repeated rows and cells are written out";
  struct Case {
    const char* name;
    std::string tables;
    std::vector<std::string> outcomes;  // a table's first text, or a part of its error
  };
  const std::vector<Case> cases = {
      {"within",
       table("A", repeated) + table("B", commented) + table("L", literal) + table("E", emptyRepeats) +
           table("N", showNothing),
       {"x", "x", "1", "", "x"}},
      {"past",
       table("A", repeated) + table("L", literal) + table("B", repeated) + table("C", repeated) + table("D", literal),
       {"x", "1", "x", refusal, refusal}},
      {"past_through_the_scanner",
       table("A", commented) + table("B", commented) + table("C", repeated),
       {"x", "x", refusal}},
      {"past_inside_row_groups",
       table("A", "<table:table-row-group>" + repeated + "</table:table-row-group>") +
           table("B", "<table:table-row-group>" + commented + "</table:table-row-group>") + table("C", repeated),
       {"x", "x", refusal}},
      {"one_table_past_its_own_cap",
       table("Big", overItsOwnCap) + table("A", repeated) + table("B", repeated),
       {ownCap, "x", "x"}},
      {"past_its_own_cap_after_other_repeats",
       table("A", repeated) + table("Big", overItsOwnCap) + table("B", repeated) + table("L", literal),
       {"x", ownCap, "x", "1"}},
  };
  const ods::OdsOptions options{.maxCells = 12};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fx.zip(content(c.tables), std::string(c.name) + ".ods");
    for (bool upFront : {false, true}) {
      for (bool inBlocks : {false, true}) {
        SCOPED_TRACE(std::string(upFront ? "counted up front" : "met in turn") + (inBlocks ? ", in blocks" : ""));
        auto wb = ods::openOds(path, options);
        if (upFront) {
          EXPECT_EQ(wb->sheetCount(), c.outcomes.size());
        }
        std::vector<std::string> outcomes;
        for (std::size_t i = 0; wb->hasSheet(i); ++i) {
          try {
            std::string first;
            if (auto blocks = inBlocks ? wb->loadSheetInBlocks(i) : nullptr) {
              while (auto block = blocks->nextBlock())
                if (first.empty()) first = block->text(block->lastRow() > 1 ? 2 : 1, 1);
            } else {
              auto sheet = wb->loadSheet(i);
              first = sheet->text(sheet->lastRow() > 1 ? 2 : 1, 1);
            }
            outcomes.push_back(first);
          } catch (const WorkbookRefused& e) {
            const std::string what = e.what();
            EXPECT_EQ(what, path + ": " + refusal);
            outcomes.push_back(refusal);
          } catch (const WorkbookError& e) {
            const std::string what = e.what();
            outcomes.push_back(what.find(ownCap) != std::string::npos ? ownCap : what);
          }
        }
        EXPECT_EQ(outcomes, c.outcomes);
      }
    }
  }
}

TEST(ods_reader_errors, a_bad_table_spoils_only_itself) {
  Fixture fx;
  const std::string xml =
      content(table("Good", row(text("1"))) + table("Bad", row(text("x", " table:number-columns-repeated=\"20000\""))) +
              table("Also good", row(text("3"))));
  auto wb = openWorkbook(fx.zip(xml));
  ASSERT_EQ(wb->sheetCount(), 3u);
  EXPECT_THROW(wb->loadSheet(1), WorkbookError);
  EXPECT_EQ(wb->loadSheet(2)->text(1, 1), "3");
  EXPECT_EQ(wb->loadSheet(0)->text(1, 1), "1");
  EXPECT_THROW(wb->loadSheet(1), WorkbookError);
  EXPECT_EQ(wb->loadSheet(2)->text(1, 1), "3");

  // A failing first table fails when it is asked for, not at the opening.
  auto first = openWorkbook(fx.zip(
      content(table("Bad", row(text("x", " table:number-columns-repeated=\"20000\""))) + table("Good", row(text("2")))),
      "bad-first.ods"));
  ASSERT_EQ(first->sheetCount(), 2u);
  EXPECT_EQ(first->sheetName(1), "Good");
  EXPECT_EQ(first->loadSheet(1)->text(1, 1), "2");
  EXPECT_THROW(first->loadSheet(0), WorkbookError);
  EXPECT_THROW(first->loadSheet(0), WorkbookError);
  EXPECT_EQ(first->loadSheet(1)->text(1, 1), "2");
}

// The tables are met as they are read, from the pass the opening started: the
// file can go once the workbook is open, and a caller taking the tables in turn
// learns of each, and its name, as it comes to it.
TEST(ods_reader, tables_taken_in_turn_come_from_the_one_pass_of_the_opening) {
  Fixture fx;
  const std::string xml = content(table("North", row(text("n"))) + table("", row(text("s"))) +
                                  "<table:named-expressions/>" + table("East &amp; West", row(text("e"))));
  for (const std::string& path : {fx.zip(xml), fx.flat(xml)}) {
    SCOPED_TRACE(path);
    for (bool inBlocks : {false, true}) {
      auto wb = openWorkbook(path);
      const std::string kept = path + ".kept";
      std::filesystem::rename(path, kept);
      std::vector<std::string> names, firsts;
      for (std::size_t i = 0; wb->hasSheet(i); ++i) {
        names.push_back(wb->sheetName(i));
        if (auto blocks = inBlocks ? wb->loadSheetInBlocks(i) : nullptr) {
          std::string first;
          while (auto block = blocks->nextBlock())
            if (first.empty()) first = block->text(1, 1);
          firsts.push_back(first);
        } else {
          firsts.push_back(wb->loadSheet(i)->text(1, 1));
        }
      }
      EXPECT_EQ(names, (std::vector<std::string>{"North", "Sheet2", "East & West"}));
      EXPECT_EQ(firsts, (std::vector<std::string>{"n", "s", "e"}));
      EXPECT_EQ(wb->sheetCount(), 3u);
      std::filesystem::rename(kept, path);
    }
  }
}

// Damage found after the opening costs the table it is in, and the tables
// after it, which cannot be reached; the tables before it are read. Damage
// where another table would start takes a place of its own, so that it is
// reported rather than the workbook passing for whole. Counted up front or met
// in turn, the tables are the same.
TEST(ods_reader_errors, damage_after_the_first_table_costs_the_table_it_is_in) {
  const std::string good = table("A", row(text("1")));
  const std::string closing = "</office:spreadsheet></office:body></office:document-content>";
  const std::string unclosed = "<table:table table:name=\"B\">" + row("<table:table-cell><text:p>x</table:table-cell>");
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> names;
    std::size_t failing;  // the table whose reading fails
    std::string reason;
  };
  const std::string whole = content(good);
  const std::vector<Case> cases = {
      {"unclosed_paragraph_in_the_second_table",
       content(good + unclosed + "</table:table>" + table("C", "")),
       {"A", "B"},
       1,
       "malformed XML in content.xml"},
      {"cut_inside_the_second_table",
       content(good).substr(0, whole.size() - closing.size()) + unclosed,
       {"A", "B"},
       1,
       "malformed XML in content.xml"},
      {"cut_after_the_last_table",
       whole.substr(0, whole.size() - closing.size()),
       {"A", "Sheet2"},
       1,
       "malformed XML in content.xml"},
      {"stray_end_tag_between_tables",
       content(good + "</table:table>" + table("C", row(text("3")))),
       {"A", "Sheet2"},
       1,
       "malformed XML in content.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    const std::string path = fx.zip(c.xml);
    for (bool upFront : {false, true}) {
      SCOPED_TRACE(upFront ? "counted up front" : "met in turn");
      auto wb = openWorkbook(path);
      if (upFront) {
        EXPECT_EQ(wb->sheetCount(), c.names.size());
      }
      std::vector<std::string> names;
      for (std::size_t i = 0; wb->hasSheet(i); ++i) {
        names.push_back(wb->sheetName(i));
        if (i != c.failing) {
          EXPECT_EQ(wb->loadSheet(i)->text(1, 1), "1");
          continue;
        }
        EXPECT_EQ(wb->loadSheetInBlocks(i) == nullptr, c.names[i].starts_with("Sheet"));
        try {
          wb->loadSheet(i);
          ADD_FAILURE() << "no error";
        } catch (const WorkbookError& e) {
          const std::string what = e.what();
          EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
          EXPECT_NE(what.find(c.reason), std::string::npos) << what;
          EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
      }
      EXPECT_EQ(names, c.names);
      EXPECT_EQ(wb->sheetCount(), c.names.size());
    }
  }
}

}  // namespace
}  // namespace oq
