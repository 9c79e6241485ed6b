// Every case of the shared number-format table (format code, value, text the
// spreadsheet program shows), except those its source marks as loose.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/numfmt/numfmt.h"

namespace {

using oq::numfmt::DateSystem;
using oq::numfmt::NumberFormat;

// Cases where we knowingly show something else, with the reason.
struct KnownDifference {
  // The code as the row gives it, or the built-in code its fmt_id names.
  const char* format;
  // Compared as raw text from the value column, not as a parsed number.
  const char* value;
  const char* ours;
  const char* why;
};
// A row matches only on both code and value. Its output is then held to ours instead of the
// table's text, so any change in what we show still fails the test.
const KnownDifference kKnownDifferences[] = {
    {"B2yyyymmdd", "0", "13170827",
     "B2 switches to the Hijri calendar; we use the tabular Islamic calendar, in which day 0 "
     "(31 December 1899) is 27 Sha'ban 1317, two days before the table's 29"},
    {"# ?\?/?????????", "0.123251512342345", " 480894/3901729  ",
     "a denominator shorter than its ? placeholders is followed by the blanks, as in every other "
     "row of the table (# ?\?/?? -1.2 gives -1  1/5 ); this row alone puts them before the numerator"},
    {"# ?? / ?????????", "0.123251512342345", " 480894 / 3901729  ", "as the row before"},
};

// One tab-separated line; fields may be quoted with "" for a quote inside.
std::vector<std::string> splitRow(const std::string& line) {
  // A quoted field runs to its closing quote, with "" giving one quote, and anything after that
  // quote up to the next tab is dropped. An unquoted field ends at the tab or the line end. A
  // trailing tab yields a final empty field. For example, "a""b"x, a tab, then c splits into a"b
  // and c.
  std::vector<std::string> fields;
  size_t i = 0;
  while (true) {
    std::string field;
    if (i < line.size() && line[i] == '"') {
      ++i;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
      while (i < line.size() && line[i] != '\t') ++i;
    } else {
      const size_t tab = line.find('\t', i);
      const size_t end = tab == std::string::npos ? line.size() : tab;
      field = line.substr(i, end - i);
      i = end;
    }
    fields.push_back(field);
    if (i >= line.size()) break;
    ++i;  // the tab
  }
  return fields;
}

TEST(NumfmtCorpus, SharedCaseTable) {
  const std::filesystem::path path = std::filesystem::path(OQ_CORPUS_DIR) / "numfmt-cases.tsv";
  std::ifstream in(path);
  // The test is skipped rather than failed when the table is absent, so builds without the corpus
  // still pass.
  if (!in) GTEST_SKIP() << "no case table at " << path;
  std::string line;
  std::getline(in, line);
  // Columns are looked up by header name, so the table's column order is free. The check below
  // only requires the seven names to be present.
  const std::vector<std::string> header = splitRow(line);
  std::map<std::string, size_t> column;
  for (size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
  for (const char* name : {"format", "fmt_id", "value", "value_type", "date1904", "expected", "note"}) {
    ASSERT_TRUE(column.count(name)) << "column " << name << " missing";
  }

  int checked = 0, passed = 0, known = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f = splitRow(line);
    // Short rows are padded with empty fields, so every column lookup stays in range; extra fields
    // are cut off.
    f.resize(header.size());
    if (f[column["note"]] == "loose") continue;
    std::string code = f[column["format"]];
    // A non-empty fmt_id replaces the format column with the built-in code. std::stoi throws on
    // text that is not a number.
    if (!f[column["fmt_id"]].empty()) code = std::string(oq::numfmt::builtinFormatCode(std::stoi(f[column["fmt_id"]])));
    const std::string& value = f[column["value"]];
    const std::string& date1904 = f[column["date1904"]];
    // Only "1", "true" and "True" select 1904; anything else, including an empty field, means
    // 1900.
    const DateSystem dates =
        date1904 == "1" || date1904 == "true" || date1904 == "True" ? DateSystem::k1904 : DateSystem::k1900;
    NumberFormat format(code);
    std::string got;
    // Any value_type other than "number" is formatted as text.
    if (f[column["value_type"]] == "number") {
      double v = 0;
      // The from_chars result is not checked: unparsable text leaves v at 0, and "1.5x" reads as
      // 1.5.
      std::from_chars(value.data(), value.data() + value.size(), v);
      format.formatNumber(v, dates, got);
    } else {
      format.formatText(value, got);
    }
    ++checked;
    const std::string& want = f[column["expected"]];
    bool isKnown = false;
    for (const KnownDifference& k : kKnownDifferences) {
      if (code == k.format && value == k.value) {
        isKnown = true;
        EXPECT_EQ(got, k.ours) << "known difference changed: [" << code << "] " << value << " (" << k.why << ")";
      }
    }
    // Known rows count neither as passed nor as failures against the table's text.
    if (isKnown) {
      ++known;
      continue;
    }
    EXPECT_EQ(got, want) << "format [" << code << "] value " << value;
    if (got == want) ++passed;
  }
  // checked minus passed minus known is the number of rows that failed.
  std::printf("numfmt cases: %d checked, %d as expected, %d known differences\n", checked, passed, known);
}

}  // namespace
