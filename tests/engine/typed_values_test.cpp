// Typed cell values: a number's meaning under its format and date system, the
// values the readers give beside the texts, and their YAML and JSON forms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/cell_value.h"
#include "engine/export/typed_scalar.h"
#include "engine/workbook.h"
#include "tests/reader/fixture.h"

namespace {

using oq::CellValue;
using oq::ValueType;
using oq::numfmt::DateSystem;
using oq::numfmt::NumberFormat;

// Gives the word that describe() puts first for each kind of value; "?" is returned only for a
// value outside the listed enumerators, since every listed case returns.
const char* typeName(ValueType t) {
  switch (t) {
    case ValueType::kEmpty: return "empty";
    case ValueType::kNumber: return "number";
    case ValueType::kText: return "text";
    case ValueType::kBool: return "bool";
    case ValueType::kError: return "error";
    case ValueType::kDate: return "date";
    case ValueType::kDateTime: return "datetime";
    case ValueType::kTime: return "time";
    case ValueType::kDuration: return "duration";
  }
  return "?";
}

// "kind value", the value as its YAML form writes it: one string compares all.
std::string describe(const CellValue& v) {
  std::string out = typeName(v.type);
  out += ' ';
  switch (v.type) {
    // Numbers go through the same appendNumber the YAML form uses, so the expected strings show
    // its spelling, e.g. 2**53 as "9007199254740992.0" and 1e20 as "1.0e+20".
    case ValueType::kNumber: oq::appendNumber(out, v.number); break;
    case ValueType::kText:
    case ValueType::kError: out += v.text; break;
    case ValueType::kBool: out += v.boolean ? "true" : "false"; break;
    // An empty value has nothing after its kind, so the space just added is taken back and it
    // reads "empty" alone.
    case ValueType::kEmpty: out.pop_back(); break;
    // Only the date, datetime, time and duration kinds reach here, all written from their
    // milliseconds by appendIsoTime.
    default: oq::appendIsoTime(out, v); break;
  }
  return out;
}

// numberValue picks the kind from the value, the format section that shows it and the date system.
// Out-of-range serials stay numbers: day 60 of 1900, 2958466 past 9999-12-31, and negatives under
// a date or time code. Negatives under an elapsed code keep their sign as a duration.
TEST(typed_values, a_number_means_what_its_format_and_date_system_say) {
  struct Case {
    double value;
    const char* code;
    DateSystem dates;
    const char* expected;
  };
  // Short names so that each row of the table fits on one line.
  constexpr DateSystem k1900 = DateSystem::k1900, k1904 = DateSystem::k1904;
  const Case cases[] = {
      // Numbers stay numbers, whatever dresses them.
      {42, "General", k1900, "number 42"},
      {0.1, "General", k1900, "number 0.1"},
      {-3.25, "0.00", k1900, "number -3.25"},
      {0.12345, "0.00%", k1900, "number 0.12345"},
      {1234.5, "\"$\"#,##0.00;[Red]-\"$\"#,##0.00", k1900, "number 1234.5"},
      {123456789012, "General", k1900, "number 123456789012"},
      {9007199254740992, "General", k1900, "number 9007199254740992.0"},  // 2**53: no longer exact
      {9007199254740994, "General", k1900, "number 9007199254740994.0"},
      {1e20, "General", k1900, "number 1.0e+20"},
      {5, "@", k1900, "number 5"},
      // Dates in the 1900 system: its day 60 is the 29 February 1900 that never was.
      {45000, "m/d/yyyy", k1900, "date 2023-03-15"},
      {1, "m/d/yyyy", k1900, "date 1900-01-01"},
      {59, "m/d/yyyy", k1900, "date 1900-02-28"},
      {60, "m/d/yyyy", k1900, "number 60"},
      {60.5, "m/d/yyyy h:mm", k1900, "number 60.5"},
      {61, "m/d/yyyy", k1900, "date 1900-03-01"},
      {0, "m/d/yyyy", k1900, "date 1899-12-31"},
      {2958465, "yyyy-mm-dd", k1900, "date 9999-12-31"},
      {2958466, "yyyy-mm-dd", k1900, "number 2958466"},
      {-1, "m/d/yyyy", k1900, "number -1"},
      // The 1904 system: day 0 is 1 January 1904, a leap year.
      {0, "m/d/yyyy", k1904, "date 1904-01-01"},
      {60, "m/d/yyyy", k1904, "date 1904-03-01"},
      {43538, "d-mmm-yy", k1904, "date 2023-03-15"},
      {-1, "m/d/yyyy", k1904, "number -1"},
      // A time of day the date code does not show is kept.
      {45000.25, "m/d/yyyy", k1900, "datetime 2023-03-15T06:00:00"},
      {45000.5, "yyyy-mm-dd hh:mm:ss", k1900, "datetime 2023-03-15T12:00:00"},
      {45000.0000115741, "yyyy-mm-dd hh:mm:ss.000", k1900, "datetime 2023-03-15T00:00:01"},
      {45000.123456789, "yyyy-mm-dd hh:mm:ss.000", k1900, "datetime 2023-03-15T02:57:46.667"},
      // Times of day; a day or more under a time code keeps its day.
      {0.5, "h:mm", k1900, "time 12:00:00"},
      {0.75, "h:mm AM/PM", k1900, "time 18:00:00"},
      {0.999999999, "h:mm:ss", k1900, "datetime 1900-01-01T00:00:00"},
      {1.5, "h:mm", k1900, "datetime 1900-01-01T12:00:00"},
      {-0.5, "h:mm", k1900, "number -0.5"},
      // Elapsed codes: spans, negative ones too.
      {1.5, "[h]:mm", k1900, "duration PT36H"},
      {-0.25, "[h]:mm", k1900, "duration -PT6H"},
      {1.0 / 86400, "[mm]:ss", k1900, "duration PT1S"},
      {0.5 / 86400, "[ss].0", k1900, "duration PT0.5S"},
      {0, "[h]:mm:ss", k1900, "duration PT0S"},
      // The section that shows the value decides.
      {0.5, "[<1]h:mm;yyyy-mm-dd", k1900, "time 12:00:00"},
      {45000, "[<1]h:mm;yyyy-mm-dd", k1900, "date 2023-03-15"},
      {-2, "0.00;[h]:mm", k1900, "duration -PT48H"},
      {2, "0.00;[h]:mm", k1900, "number 2"},
  };
  // A NumberFormat is built from each code, and the message on failure names the value, the code
  // and the date system.
  for (const Case& c : cases) {
    const NumberFormat format(c.code);
    EXPECT_EQ(describe(oq::numberValue(c.value, format, c.dates)), c.expected)
        << "value " << c.value << " format [" << c.code << "] " << (c.dates == k1904 ? "1904" : "1900");
  }
}

// Both writers take the same CellValue. YAML leaves plain words bare but quotes text that would
// read as another scalar (a number, true, null, the empty string, a date). JSON always quotes
// text. Dates and durations are bare in YAML, while the time of day is quoted in both forms.
TEST(typed_values, scalars_read_back_as_their_type) {
  auto text = [](ValueType t, std::string_view s) {
    CellValue v;
    v.type = t;
    v.text = s;
    return v;
  };
  auto number = [](double d) {
    CellValue v;
    v.type = ValueType::kNumber;
    v.number = d;
    return v;
  };
  // Only millis is set. For a date or datetime it counts from 1970-01-01: 19782 days is
  // 2024-02-29, and -2209075200000 is -25568 days, 1899-12-31. For a time, 49500250 is
  // 13:45:00.250.
  auto timed = [](ValueType t, std::int64_t millis) {
    CellValue v;
    v.type = t;
    v.millis = millis;
    return v;
  };
  CellValue yes;
  yes.type = ValueType::kBool;
  yes.boolean = true;
  struct Case {
    CellValue value;
    const char* yaml;
    const char* json;
  };
  const Case cases[] = {
      {CellValue{}, "null", "null"},
      {yes, "true", "true"},
      {number(-0.0), "0", "0"},
      {number(1.5e-7), "1.5e-07", "1.5e-07"},
      {text(ValueType::kText, "plain words"), "plain words", "\"plain words\""},
      {text(ValueType::kText, "123"), "\"123\"", "\"123\""},
      {text(ValueType::kText, "true"), "\"true\"", "\"true\""},
      {text(ValueType::kText, "null"), "\"null\"", "\"null\""},
      {text(ValueType::kText, ""), "\"\"", "\"\""},
      {text(ValueType::kText, "2024-03-01"), "\"2024-03-01\"", "\"2024-03-01\""},
      {text(ValueType::kText, "a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"", "\"a\\\"b\\\\c\\u000a\\u0001\""},
      {text(ValueType::kText, "bad \xff byte"), "\"bad \xEF\xBF\xBD byte\"", "\"bad \xEF\xBF\xBD byte\""},
      {text(ValueType::kError, "#DIV/0!"), "\"#DIV/0!\"", "\"#DIV/0!\""},
      {timed(ValueType::kDate, 19782 * oq::kMillisPerDay), "2024-02-29", "\"2024-02-29\""},
      {timed(ValueType::kDateTime, -2209075200000 + 1), "1899-12-31T00:00:00.001", "\"1899-12-31T00:00:00.001\""},
      {timed(ValueType::kTime, 49500250), "\"13:45:00.250\"", "\"13:45:00.250\""},
      {timed(ValueType::kDuration, -(36 * 3600000 + 30 * 60000 + 1500)), "-PT36H30M1.5S", "\"-PT36H30M1.5S\""},
  };
  // Fresh strings for each case, so each expected text is the whole output of one append call.
  for (const Case& c : cases) {
    std::string yaml, json;
    oq::appendYamlValue(yaml, c.value);
    oq::appendJsonValue(json, c.value);
    // describe(c.value) in the message tells which case failed.
    EXPECT_EQ(yaml, c.yaml) << describe(c.value);
    EXPECT_EQ(json, c.json) << describe(c.value);
  }
}

// One workbook of every kind of cell: read by rows and by columns the values
// agree, and each is what its cell holds, not what it shows.
TEST(typed_values, the_reader_gives_each_cells_value_beside_its_text) {
  using namespace oq::test;
  // Style indexes used by the cells: 0 General, 1 built-in format 14 (read as a date below), 2 the
  // custom text format 164 with a "Total: " prefix, 3 the elapsed [h]:mm, 4 built-in format 10.
  const std::string styles = std::string("<styleSheet xmlns=\"") + kMainNs +
                             "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"&quot;Total: &quot;@\"/>"
                             "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm\"/></numFmts>"
                             "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
                             "<xf numFmtId=\"165\"/><xf numFmtId=\"10\"/></cellXfs></styleSheet>";
  // A single shared string at index 0, which A1's t="s" refers to.
  const std::string shared = std::string("<sst xmlns=\"") + kMainNs + "\"><si><t>shared</t></si></sst>";
  // Row 1 fills columns A to H and J; I1 is absent and J1 has a style but no value. Row 2 holds
  // only B2, a number too large for an int32.
  const std::string rows =
      "<row r=\"1\">"
      "<c r=\"A1\" t=\"s\"><v>0</v></c>"
      "<c r=\"B1\" t=\"inlineStr\" s=\"2\"><is><t>sum</t></is></c>"
      "<c r=\"C1\" t=\"b\"><v>1</v></c>"
      "<c r=\"D1\" t=\"e\"><v>#DIV/0!</v></c>"
      "<c r=\"E1\" s=\"1\"><f>TODAY()</f><v>45000</v></c>"
      "<c r=\"F1\" t=\"str\"><f>\"x\"&amp;\"y\"</f><v>xy</v></c>"
      "<c r=\"G1\" s=\"3\"><v>1.5</v></c>"
      "<c r=\"H1\" s=\"4\"><v>0.125</v></c>"
      "<c r=\"J1\" s=\"1\"/>"
      "</row>"
      "<row r=\"2\"><c r=\"B2\"><v>123456789012</v></c></row>";
  // The same cells under both date systems. Only E1, serial 45000 with a date style, changes:
  // 2023-03-15 in 1900 and 2027-03-16 in 1904.
  for (bool system1904 : {false, true}) {
    TempDir dir;
    const std::string path = dir.file("typed.xlsx");
    // The 1904 system is switched on by the attribute text handed to bookParts; an empty string
    // leaves the 1900 default.
    writeZip(path, bookParts({SheetFixture("S", sheetXml(rows))}, shared, styles, system1904 ? "date1904=\"1\"" : ""));
    auto book = oq::openWorkbook(path);
    auto sheet = book->loadSheet(0);
    std::vector<CellValue> values;
    std::string texts;
    // Columns 1 to 11 are asked for, one past J, so the last value comes from beyond the sheet.
    // texts is scratch space the call may fill.
    sheet->rowValues(1, 11, values, texts);
    std::vector<std::string> got;
    for (const CellValue& v : values) got.push_back(describe(v));
    // Indexed by column minus one, so that the column reads below can reuse it.
    const std::vector<std::string> expected = {
        "text shared",
        "text sum",  // its text section shows "Total: sum"
        "bool true",    "error #DIV/0!",  system1904 ? "date 2027-03-16" : "date 2023-03-15",
        "text xy",      "duration PT36H",
        "number 0.125",  // shows 12.50%
        "empty",
        "empty",  // formatting alone
        "empty",  // beyond the sheet
    };
    EXPECT_EQ(got, expected) << (system1904 ? "1904" : "1900");
    // The shown text applies the text section, while the value above stays the raw "sum".
    EXPECT_EQ(sheet->text(1, 2), "Total: sum");
    // Each column read over rows 1 to 2 must match the row read in row 1. In row 2 only column B
    // holds anything.
    for (std::int32_t c = 1; c <= 11; ++c) {
      std::vector<CellValue> column;
      sheet->columnValues(c, 1, 2, column, texts);
      ASSERT_EQ(column.size(), 2u);
      EXPECT_EQ(describe(column[0]), expected[static_cast<std::size_t>(c - 1)]) << "column " << c;
      EXPECT_EQ(describe(column[1]), c == 2 ? "number 123456789012" : "empty") << "column " << c;
    }
  }
}

// A sheet that knows only its texts (a stand-in, a text table) gives them as
// text values, empty cells as empty.
TEST(typed_values, a_sheet_of_texts_gives_text_values) {
  // Only the extents and appendText are overridden; rowValues comes from Worksheet itself and
  // gives each text as a text value. So "1.5" stays text, and column 2, which appends nothing,
  // comes back empty.
  struct Texts final : oq::Worksheet {
    std::int32_t lastRow() const override { return 1; }
    std::int32_t lastColumn() const override { return 3; }
    void appendText(std::int32_t row, std::int32_t column, std::string& out) const override {
      if (row == 1 && column != 2) out += column == 1 ? "1.5" : "x";
    }
  } sheet;
  std::vector<CellValue> values;
  std::string texts;
  sheet.rowValues(1, 3, values, texts);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(describe(values[0]), "text 1.5");
  EXPECT_EQ(describe(values[1]), "empty");
  EXPECT_EQ(describe(values[2]), "text x");
}

}  // namespace
