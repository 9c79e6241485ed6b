/*
 * Turns the command line's words into the conversion enums, works out the first data row and picks
 * worksheets from a list of entries. splitSheetList cuts a ";" list into entries. chooseSheets
 * then marks every sheet an entry selects, by a position of up to nine digits or by a wildcard
 * name match through sheetNameMatches. It returns the marked indices in workbook order, so a sheet
 * chosen by two entries appears once.
 */
#include "engine/export/conversion_options.h"

#include <algorithm>
#include <limits>

#include "engine/workbook.h"

namespace oq {

// Computed in 64 bits so that a large headerRow plus skipRows cannot overflow: headerRow 1 and
// skipRows 2 give row 4, and a sum past the int range clamps to the int maximum.
std::int32_t ConversionOptions::firstDataRow() const {
  const std::int64_t row = std::int64_t{headerRow} + 1 + skipRows;
  return static_cast<std::int32_t>(std::min<std::int64_t>(row, std::numeric_limits<std::int32_t>::max()));
}

std::optional<EmptyValues> emptyValuesNamed(std::string_view name) {
  if (name == "keep") return EmptyValues::kKeep;
  if (name == "omit") return EmptyValues::kOmit;
  if (name == "null") return EmptyValues::kNull;
  return std::nullopt;
}

std::optional<OutputFormat> outputFormatNamed(std::string_view name) {
  if (name == "yaml") return OutputFormat::kYaml;
  if (name == "json") return OutputFormat::kJson;
  if (name == "jsonl") return OutputFormat::kJsonLines;
  return std::nullopt;
}

std::string_view outputExtension(OutputFormat format) {
  switch (format) {
    case OutputFormat::kJson: return ".json";
    case OutputFormat::kJsonLines: return ".jsonl";
    case OutputFormat::kYaml: break;
  }
  return ".yml";
}

std::vector<std::string> splitSheetList(std::string_view list) {
  std::vector<std::string> entries;
  while (!list.empty()) {
    // find gives npos when no ";" is left, so min makes the rest of the text one entry; a
    // zero-length entry, as from ";;" or a leading ";", is skipped.
    const std::size_t end = std::min(list.find(';'), list.size());
    if (end > 0) entries.emplace_back(list.substr(0, end));
    // Drops the entry and its ";"; capped at the size so that the last entry, with no ";" after
    // it, empties the view and ends the loop.
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return entries;
}

namespace {

char foldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The bytes of the UTF-8 character at the start of `text`, at least one.
std::size_t characterBytes(std::string_view text) {
  const auto b = static_cast<unsigned char>(text[0]);
  // The lead byte gives the length: below 0xC0 (ASCII, or a stray continuation byte) one byte,
  // then two, three or four, cut to the bytes the text still has.
  std::size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  n = std::min(n, text.size());
  // A continuation byte ends a character early only in text that is not UTF-8.
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return i;
  return n;
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool sheetNameMatches(std::string_view entry, std::string_view name) {
  // The usual single backtrack to the last "*": linear in practice, and never
  // worse than the product of the lengths.
  std::size_t e = 0, n = 0;
  // starE is where the entry resumes after the last "*", and starN is how far into the name that
  // "*" has swallowed so far.
  std::size_t starE = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (e < entry.size() && entry[e] == '*') {
      starE = ++e;
      starN = n;
      continue;
    }
    if (e < entry.size() && entry[e] == '?') {
      ++e;
      n += characterBytes(name.substr(n));
      continue;
    }
    if (e < entry.size() && foldAscii(entry[e]) == foldAscii(name[n])) {
      ++e;
      ++n;
      continue;
    }
    // On a mismatch the last "*" takes one more character of the name, and matching restarts just
    // after it; with no "*" seen there is nothing to go back to.
    if (starE == std::string_view::npos) return false;
    e = starE;
    starN += characterBytes(name.substr(starN));
    n = starN;
  }
  while (e < entry.size() && entry[e] == '*') ++e;
  return e == entry.size();
}

std::vector<std::size_t> chooseSheets(const Workbook& workbook, const std::vector<std::string>& entries,
                                      std::vector<std::string>& unmatched) {
  const std::size_t count = workbook.sheetCount();
  std::vector<bool> chosen(count, false);
  for (const std::string& entry : entries) {
    bool any = false;
    // Nine digits at most keeps stoul in range; "3" chooses the third sheet and is still tried as
    // a name below, so a sheet named "3" is chosen as well.
    if (allDigits(entry) && entry.size() <= 9) {
      const std::size_t position = std::stoul(entry);
      if (position >= 1 && position <= count) chosen[position - 1] = any = true;
    }
    for (std::size_t i = 0; i < count; ++i)
      if (sheetNameMatches(entry, workbook.sheetName(i))) chosen[i] = any = true;
    if (!any) unmatched.push_back(entry);
  }
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < count; ++i)
    if (chosen[i]) indices.push_back(i);
  return indices;
}

}  // namespace oq
