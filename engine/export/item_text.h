#pragma once
// Items in every output format and with every rule for empty cells: the
// layout a conversion takes when it is asked for more than the window's
// files (which row_writer and column_writer write on their quick paths).
// JSON is written as one array of objects a file, an object a line; JSON
// Lines as one object a line. Both end their lines with LF alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cell_value.h"
#include "engine/export/conversion_options.h"

namespace oq {

// What opens an output file ("---" and its line end, "[", nothing).
std::string_view documentStart(OutputFormat format);
// What closes one after its last item. A YAML column file ends with an empty
// line; its items have none between them, where those of rows do.
std::string_view documentEnd(OutputFormat format, bool columnFile);

// Appends `text` as a JSON string. Bytes that are not UTF-8 become U+FFFD, as
// in the YAML files, since no reader would accept them.
void appendJsonString(std::string& out, std::string_view text);

// The items of one set of keys (a sheet's columns, or a column file's one key).
class ItemText {
 public:
  // `keys` are unique already; `columnItems`: the items of a column file;
  // `typed`: the items are of typed values, beside which a key that reads
  // back as a number or a date is quoted, as it would pass for one of them.
  ItemText(const std::vector<std::string>& keys, const ConversionOptions& options, bool quoteTyped, bool columnItems,
           bool typed = false);

  std::size_t keyCount() const { return keys_.size(); }
  // True when the item of these texts is left out (all empty, and blank
  // items are to be skipped).
  bool skipped(std::string_view texts) const { return skipBlank_ && texts.empty(); }
  // Appends the item whose value c is texts[ends[c - 1], ends[c]) (from 0 for
  // the first); `firstInFile`: no item before it in its file. Nothing for an
  // item that is skipped(); false then.
  bool append(std::string& out, std::string_view texts, const std::vector<std::size_t>& ends, bool firstInFile) const;
  // One cell's text as a value of the format: the one place that decides it.
  void appendValue(std::string& out, std::string_view text) const;

  // The same for typed values, values[c] column c's. An empty cell is empty
  // whatever text it shows, and is written as the YAML layout that keeps
  // every key writes it: null, in YAML as in JSON.
  bool skipped(const std::vector<CellValue>& values) const;
  bool append(std::string& out, const std::vector<CellValue>& values, bool firstInFile) const;
  void appendValue(std::string& out, const CellValue& value) const;

  // The fewest bytes an item takes whatever its texts (with `perItem` more,
  // such as its own file's start and end), for the estimate of an output's
  // size: 0 where blank items are left out, as any number of them may be.
  std::uint64_t leastBytes(std::uint64_t perItem = 0) const;

 private:
  // The item whose value c `value(c, out)` appends; it returns false for a
  // key left out.
  template <class Value>
  void appendItem(std::string& out, bool firstInFile, const Value& value) const;

  std::vector<std::string> keys_;  // each key as it opens its value: `key: `, `"key": `
  OutputFormat format_;
  EmptyValues empty_;
  bool skipBlank_;
  bool quoteTyped_;
  bool columnItems_;
  bool typed_;
};

}  // namespace oq
