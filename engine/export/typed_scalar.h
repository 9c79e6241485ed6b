#pragma once
// One typed cell value as a scalar of the output formats: YAML (1.2 core
// schema) and JSON. Texts and error codes come out as strings, numbers in the
// shortest form that reads back to the same double (integers as integers),
// booleans as true and false, empty cells as null, and points in time in ISO
// 8601: 2024-03-01, 2024-03-01T13:45:00, 13:45:00.250. Durations are ISO 8601
// spans of hours, minutes and seconds (PT36H30M, -PT0.5S): an elapsed code
// counts hours past the day, so no days or months are made of them.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cell_value.h"
#include "engine/workbook.h"

namespace oq {

// Appends the shortest decimal that reads back as `value`: digits alone for a
// whole number under 2**53, else with a point or an exponent ("1.5",
// "1.0e+20"), so that YAML 1.1 readers take it for a float too. Finite values.
void appendNumber(std::string& out, double value);

// Appends the ISO 8601 text of a date, date-time, time or duration value.
void appendIsoTime(std::string& out, const CellValue& value);

// Appends `value` as a YAML scalar that reads back as it: a text a reader
// would take for anything but a string is double-quoted, as is a time of day
// (a YAML 1.1 reader would read 13:45:00 as a number of seconds).
void appendYamlValue(std::string& out, const CellValue& value);

// Appends `value` as a JSON value. Bytes of a text that are not UTF-8 become
// U+FFFD.
void appendJsonValue(std::string& out, const CellValue& value);

// Buffers that the two below reuse from call to call.
struct ValueScratch {
  std::vector<CellValue> values;
  std::string texts;
};

// The YAML scalars of cells 1 to `columns` of `row`, one after another into
// `out`, ends[c - 1] where column c's ends (as Worksheet::appendRowTexts).
void appendRowYamlValues(const Worksheet& sheet, std::int32_t row, std::int32_t columns, std::string& out,
                         std::vector<std::size_t>& ends, ValueScratch& scratch);
// The same for rows `first` to `last` of one column.
void appendColumnYamlValues(const Worksheet& sheet, std::int32_t column, std::int32_t first, std::int32_t last,
                            std::string& out, std::vector<std::size_t>& ends, ValueScratch& scratch);

}  // namespace oq
