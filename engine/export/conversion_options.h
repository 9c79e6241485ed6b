#pragma once
// What a conversion may be asked to do beyond the window's layout: where the
// keys come from, which rows and worksheets are taken, how an empty cell is
// written and in which format. The defaults give the window's files byte for
// byte; the window never changes them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oq {

class Workbook;

// How an empty cell shows in its item.
enum class EmptyValues {
  kKeep,  // "keep": the key with nothing after it
  kOmit,  // "omit": the key left out of that item
  kNull,  // "null": the key with a null value
};

enum class OutputFormat {
  kYaml,       // "yaml": one YAML document a file
  kJson,       // "json": one JSON array of objects a file
  kJsonLines,  // "jsonl": one JSON object a line
};

struct ConversionOptions {
  // The row that gives the keys, counted from 1; 0: none, the keys are the
  // column letters. Rows above it are left out.
  std::int32_t headerRow = 1;
  // Data rows left out after the header row.
  std::int32_t skipRows = 0;
  // The worksheets converted: names (with * and ? as wildcards) and positions
  // counted from 1; empty: every worksheet.
  std::vector<std::string> sheets{};
  EmptyValues empty = EmptyValues::kKeep;
  // An item all of whose values are empty is left out (otherwise written).
  bool skipBlankRows = false;
  OutputFormat format = OutputFormat::kYaml;

  // The first row that gives an item (beyond the int range: none does).
  std::int32_t firstDataRow() const;
  // Keys from row 1 and every row under it an item, as the window has it.
  bool rowsAsStored() const { return headerRow == 1 && skipRows == 0; }
  // Every item in the window's YAML layout, a key line for every column.
  bool plainItems() const { return format == OutputFormat::kYaml && empty == EmptyValues::kKeep && !skipBlankRows; }
};

// The word of the command line and the module ("keep", "omit", "null"), or nothing.
std::optional<EmptyValues> emptyValuesNamed(std::string_view name);
// "yaml", "json" or "jsonl", or nothing.
std::optional<OutputFormat> outputFormatNamed(std::string_view name);
// The extension of the output files, with its dot: ".yml", ".json", ".jsonl".
std::string_view outputExtension(OutputFormat format);

// The entries of a ";"-separated list ("Sales*;3"); empty entries are dropped.
std::vector<std::string> splitSheetList(std::string_view list);

// True when a worksheet name matches an entry: "*" stands for any run of
// characters, "?" for one; letters A to Z match either case, as sheet names
// are told apart by workbooks.
bool sheetNameMatches(std::string_view entry, std::string_view name);

// The worksheets the entries choose, in workbook order, each once. An entry of
// digits alone also chooses the sheet at that position. Each entry that
// chooses none is added to `unmatched`.
std::vector<std::size_t> chooseSheets(const Workbook& workbook, const std::vector<std::string>& entries,
                                      std::vector<std::string>& unmatched);

}  // namespace oq
