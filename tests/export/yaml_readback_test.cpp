// Every file the routines write reads back with yaml-cpp as one document: a
// sequence of mappings whose keys and values are exactly the cells' texts.

#include <yaml-cpp/yaml.h>

#include "engine/export/export.h"
#include "engine/export/yaml_text.h"
#include "tests/export/export_support.h"

namespace oq::test {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A scalar's text. yaml-cpp keeps no text for a plain null ("~", "null"), which is
// its schema at work, not a change of the text: such a node stands for any of them.
std::string text(const YAML::Node& n) { return n.IsNull() ? std::string("<null>") : n.Scalar(); }

// Readback turns an empty text and these plain null spellings into null nodes, so a cell holding
// one of them is expected as the "<null>" marker that text() gives; every other cell is expected
// unchanged.
std::string expectedText(const std::string& cell) {
  for (const char* spelling : {"", "~", "null", "Null", "NULL"}) {
    if (cell == spelling) return "<null>";
  }
  return cell;
}

// The items of one file, keys and values as texts, in file order.
std::vector<Pairs> readItems(const std::string& path) {
  // Exactly one document must come back. A text such as "---" or "..." leaking out unquoted at the
  // start of a line would split or end the stream and show up here as a wrong count.
  const std::vector<YAML::Node> docs = YAML::LoadAllFromFile(path);
  EXPECT_EQ(docs.size(), 1u) << path;
  std::vector<Pairs> items;
  // Checking docs.empty() keeps docs[0] in bounds after a failed count. A file with no content
  // loads as a null document, which gives no items, so the caller's size assertion reports it.
  if (docs.empty() || docs[0].IsNull()) return items;
  EXPECT_TRUE(docs[0].IsSequence()) << path;
  for (const YAML::Node& item : docs[0]) {
    EXPECT_TRUE(item.IsMap()) << path;
    Pairs pairs;
    // Pairs are collected in the order the map iteration yields them, and expectRow compares them
    // with the keys by position.
    for (const auto& kv : item) pairs.emplace_back(text(kv.first), text(kv.second));
    items.push_back(std::move(pairs));
  }
  return items;
}

// Texts that a reader would take apart, retype or reject if written plain, next to look-alikes
// that stay plain. The list also holds a NUL inside a text, a 1500-byte run and a wide key, so
// every quoting and escaping path is crossed.
const std::vector<std::string> kHostile = {"a: b",
                                           " #x",
                                           "x #y",
                                           "- item",
                                           "-",
                                           "?",
                                           ": ",
                                           "'single'",
                                           "\"double\"",
                                           "line1\nline2",
                                           "crlf\r\nx",
                                           "tab\tx",
                                           "---",
                                           "...",
                                           "",
                                           "#",
                                           "&anchor",
                                           "*alias",
                                           "!tag",
                                           "|",
                                           ">",
                                           "%YAML",
                                           "@",
                                           "`",
                                           "[a, b]",
                                           "{a: b}",
                                           ",",
                                           "Total:",
                                           " lead",
                                           "trail ",
                                           "\\back\\",
                                           "=",
                                           "<<",
                                           "~",
                                           "null",
                                           "2021-02-30",
                                           "0x_",
                                           "2021-08-31 10:00:00 +24",
                                           "nel\xC2\x85",
                                           "ls\xE2\x80\xA8",
                                           "\xEF\xBB\xBF"
                                           "bom",
                                           "ctl\x01\x1f",
                                           "Zürich",
                                           "31",
                                           "TRUE",
                                           "0x1F",
                                           "1e5",
                                           ".inf",
                                           "y",
                                           "-5",
                                           "a-b",
                                           "x:y",
                                           "C#",
                                           std::string(1500, 'L'),
                                           std::string("nul\0in", 6),
                                           [] {
                                             // 600 characters but 1200 bytes: yaml-cpp measures an implicit key in
                                             // bytes.
                                             std::string wide;
                                             // Each "\xC3\xA9" adds two bytes, so the result is
                                             // 1200 bytes. That is above the 1024-byte
                                             // implicit-key limit, so as a header it must be
                                             // written as an explicit "? " key.
                                             for (int i = 0; i < 600; ++i) wide += "\xC3\xA9";
                                             return wide;
                                           }()};

// A header row of hostile texts (one empty, some repeated) over rows of the same.
FakeSheet hostileSheet() {
  FakeSheet s;
  std::vector<std::string> headers = kHostile;
  headers.push_back("a: b");  // repeated
  headers.push_back("Name");
  headers.push_back("Name");
  // The headers run longer than kHostile. Each data cell takes entry (c + r) modulo its size, so
  // rows shift against one another and columns past the end wrap. For example, c = 0, r = 2 gives
  // entry 2, "x #y", while the header at index 14 is "" and becomes key "O" for column 15.
  for (std::size_t c = 0; c < headers.size(); ++c) {
    const auto col = static_cast<std::int32_t>(c + 1);
    s.at(1, col, headers[c]);
    for (std::int32_t r = 2; r <= 4; ++r) s.at(r, col, kHostile[(c + r) % kHostile.size()]);
  }
  return s;
}

// A cell that was never set reads as an empty text, the same as an empty cell.
std::string cellText(const FakeSheet& s, std::int32_t r, std::int32_t c) {
  const auto it = s.cells.find({r, c});
  return it == s.cells.end() ? std::string() : it->second;
}

TEST(yaml_readback, every_mode_reads_back_the_cell_texts) {
  TempDir dir;
  ExportHarness h;
  const FakeSheet sheet = hostileSheet();
  h.library.add("h.xlsx", {sheet});
  std::vector<std::string> headers;
  for (std::int32_t c = 1; c <= sheet.lastColumn; ++c) headers.push_back(cellText(sheet, 1, c));
  // The keys are built as the export builds them, so the repeated "a: b" and "Name" headers are
  // expected with numbered suffixes, and the empty header is expected as its column letters.
  const std::vector<std::string> keys = uniqueKeys(headers);

  const auto expectRow = [&](const Pairs& item, std::int32_t r) {
    ASSERT_EQ(item.size(), keys.size());
    for (std::size_t c = 0; c < keys.size(); ++c) {
      EXPECT_EQ(item[c].first, expectedText(keys[c]));
      EXPECT_EQ(item[c].second, expectedText(cellText(sheet, r, static_cast<std::int32_t>(c + 1)))) << "row " << r;
    }
  };

  // Per-book output puts the sheet's three data rows into one file as three mappings.
  SaveEachBook("h.xlsx", dir.file("book.yml"), h.context());
  auto items = readItems(dir.file("book.yml"));
  ASSERT_EQ(items.size(), 3u);
  for (std::int32_t r = 2; r <= 4; ++r) expectRow(items[r - 2], r);

  SaveEachSheet("h.xlsx", dir.file("sheet.yml"), h.context());
  // Per-sheet output numbers each file, so the only sheet lands in the "_1" file.
  items = readItems(dir.file("sheet_1.yml"));
  ASSERT_EQ(items.size(), 3u);
  for (std::int32_t r = 2; r <= 4; ++r) expectRow(items[r - 2], r);

  SaveEachRow("h.xlsx", dir.file("row.yml"), h.context());
  // Per-row output numbers data rows from 1, so sheet row r is in row_(r-1).yml.
  for (std::int32_t r = 2; r <= 4; ++r) {
    items = readItems(dir.file("row_" + std::to_string(r - 1) + ".yml"));
    ASSERT_EQ(items.size(), 1u);
    expectRow(items[0], r);
  }

  SaveEachCol("h.xlsx", dir.file("col.yml"), h.context());
  // Per-column output holds one single-pair mapping per data row. Its key is the raw header, or
  // the column letters when the header is empty, without the uniqueKeys suffixes.
  for (std::int32_t c = 1; c <= sheet.lastColumn; ++c) {
    items = readItems(dir.file("col_" + std::to_string(c) + ".yml"));
    ASSERT_EQ(items.size(), 3u);
    const std::string header = cellText(sheet, 1, c);
    for (std::int32_t r = 2; r <= 4; ++r) {
      ASSERT_EQ(items[r - 2].size(), 1u);
      EXPECT_EQ(items[r - 2][0].first, expectedText(header.empty() ? columnLetters(c) : header));
      EXPECT_EQ(items[r - 2][0].second, expectedText(cellText(sheet, r, c)));
    }
  }
  // No reports means that none of the hostile texts made any mode report a problem.
  EXPECT_TRUE(h.reporter.reports.empty());
}

}  // namespace
}  // namespace oq::test
