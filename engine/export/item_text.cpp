#include "engine/export/item_text.h"

#include "engine/export/routine.h"
#include "engine/export/typed_scalar.h"
#include "engine/export/yaml_text.h"
#include "engine/unicode.h"

namespace oq {

std::string_view documentStart(OutputFormat format) {
  switch (format) {
    case OutputFormat::kJson: return "[";
    case OutputFormat::kJsonLines: return "";
    case OutputFormat::kYaml: break;
  }
  return kDocumentStart;
}

std::string_view documentEnd(OutputFormat format, bool columnFile) {
  switch (format) {
    case OutputFormat::kJson: return "\n]\n";
    case OutputFormat::kJsonLines: return "";
    case OutputFormat::kYaml: break;
  }
  return columnFile ? kLineEnd : std::string_view();
}

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs that need nothing go out in one piece.
    std::size_t run = i;
    while (run < n && p[run] >= 0x20 && p[run] < 0x80 && p[run] != '"' && p[run] != '\\') ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == n) break;
    const unsigned char b = p[i];
    if (b >= 0x80) {
      const std::size_t len = utf8SequenceLength(p + i, n - i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    ++i;
  }
  out += '"';
}

ItemText::ItemText(const std::vector<std::string>& keys, const ConversionOptions& options, bool quoteTyped,
                   bool columnItems, bool typed)
    : format_(options.format),
      empty_(options.empty),
      skipBlank_(options.skipBlankRows),
      quoteTyped_(quoteTyped),
      columnItems_(columnItems),
      typed_(typed) {
  keys_.reserve(keys.size());
  for (const std::string& key : keys) {
    std::string intro;
    if (format_ == OutputFormat::kYaml) {
      appendKeyIntro(intro, key, kKeyIndent, quoteTyped || typed);
    } else {
      appendJsonString(intro, key);
      intro += ": ";
    }
    keys_.push_back(std::move(intro));
  }
}

void ItemText::appendValue(std::string& out, std::string_view text) const {
  if (format_ == OutputFormat::kYaml) {
    if (text.empty() && empty_ == EmptyValues::kNull)
      out += '~';
    else if (!text.empty() || quoteTyped_)
      appendScalar(out, text, quoteTyped_);
    return;
  }
  if (text.empty() && empty_ == EmptyValues::kNull)
    out += "null";
  else
    appendJsonString(out, text);
}

void ItemText::appendValue(std::string& out, const CellValue& value) const {
  if (format_ == OutputFormat::kYaml)
    appendYamlValue(out, value);
  else
    appendJsonValue(out, value);
}

std::uint64_t ItemText::leastBytes(std::uint64_t perItem) const {
  if (skipBlank_) return 0;
  // The item of empty cells, each written as the fewest bytes any value can
  // take: nothing in YAML, "" in JSON (a null or a quoted empty text is
  // more), or for typed values a one-digit number.
  const bool omit = empty_ == EmptyValues::kOmit;
  const std::string_view least = format_ == OutputFormat::kYaml ? "" : typed_ ? "0" : "\"\"";
  std::string item;
  appendItem(item, true, [&](std::size_t, std::string& out) {
    out += least;
    return !omit;
  });
  return item.size() + perItem;
}

template <class Value>
void ItemText::appendItem(std::string& out, bool firstInFile, const Value& value) const {
  const bool yaml = format_ == OutputFormat::kYaml;
  if (yaml)
    out += kItemMarker;
  else if (format_ == OutputFormat::kJson)
    out += firstInFile ? "\n{" : ",\n{";
  else
    out += '{';
  bool any = false;
  for (std::size_t c = 0; c < keys_.size(); ++c) {
    // The separator and key go first and are taken back for a key left out.
    const std::size_t mark = out.size();
    if (any) {
      if (yaml) {
        out += kLineEnd;
        out += kKeyIndent;
      } else {
        out += ", ";
      }
    }
    out += keys_[c];
    if (!value(c, out)) {
      out.resize(mark);
      continue;
    }
    any = true;
  }
  if (yaml) {
    // An item all of whose keys are left out is still an item: an empty mapping.
    if (!any) out += "{}";
    out += kLineEnd;
    if (!columnItems_) out += kLineEnd;
  } else {
    out += format_ == OutputFormat::kJson ? "}" : "}\n";
  }
}

bool ItemText::append(std::string& out, std::string_view texts, const std::vector<std::size_t>& ends,
                      bool firstInFile) const {
  if (skipped(texts)) return false;
  const bool omit = empty_ == EmptyValues::kOmit;
  std::size_t from = 0;
  appendItem(out, firstInFile, [&](std::size_t c, std::string& item) {
    const std::string_view text = texts.substr(from, ends[c] - from);
    from = ends[c];
    if (text.empty() && omit) return false;
    appendValue(item, text);
    return true;
  });
  return true;
}

bool ItemText::skipped(const std::vector<CellValue>& values) const {
  if (!skipBlank_) return false;
  for (const CellValue& v : values)
    if (v.type != ValueType::kEmpty) return false;
  return true;
}

bool ItemText::append(std::string& out, const std::vector<CellValue>& values, bool firstInFile) const {
  if (skipped(values)) return false;
  const bool omit = empty_ == EmptyValues::kOmit;
  appendItem(out, firstInFile, [&](std::size_t c, std::string& item) {
    const CellValue& v = values[c];
    if (v.type == ValueType::kEmpty && omit) return false;
    appendValue(item, v);
    return true;
  });
  return true;
}

}  // namespace oq
