/*
 * Turns typed cell values into YAML or JSON scalar text, appended to a caller's string. Numbers,
 * ISO 8601 dates, clocks and durations, and JSON strings are each built by their own helper.
 * appendYamlValue and appendJsonValue pick a helper by the value's type. The two batch functions
 * fetch a row or a column from a Worksheet into reusable scratch buffers and record where each
 * value's text ends in the output.
 */
#include "engine/export/typed_scalar.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/export/yaml_text.h"
#include "engine/numfmt/calendar.h"
#include "engine/unicode.h"

namespace oq {

namespace {

constexpr double kLargestExactInteger = 9007199254740992.0;  // 2**53

// Left-pads with zeros up to `width` characters, a minus sign counted among them: 7 with width 2
// gives "07", 2024 with width 4 stays "2024".
void appendDigits(std::string& out, std::int64_t v, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  for (int n = static_cast<int>(end - buf); n < width; ++n) out += '0';
  out.append(buf, end);
}

void appendDate(std::string& out, std::int64_t daysSince1970) {
  const numfmt::detail::CalendarDate d = numfmt::detail::civilFromDays(daysSince1970);
  appendDigits(out, d.year, 4);
  out += '-';
  appendDigits(out, d.month, 2);
  out += '-';
  appendDigits(out, d.day, 2);
}

// hh:mm:ss, and the milliseconds where there are any.
void appendClock(std::string& out, std::int64_t millis) {
  // Hours are not wrapped at 24, so 49500250 ms gives 13:45:00.250 and a value past a day gives an
  // hour count of 24 or more.
  appendDigits(out, millis / 3600000, 2);
  out += ':';
  appendDigits(out, millis / 60000 % 60, 2);
  out += ':';
  appendDigits(out, millis / 1000 % 60, 2);
  if (millis % 1000) {
    out += '.';
    appendDigits(out, millis % 1000, 3);
  }
}

// Division rounded toward negative infinity, so a moment before 1970 falls on the previous day:
// floorDiv(-1, kMillisPerDay) is -1, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == '"' || b == '\\') {
        out += '\\';
        out += static_cast<char>(b);
      } else if (b < 0x20 || b == 0x7F) {
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 15];
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8SequenceLength(reinterpret_cast<const unsigned char*>(s.data() + i), s.size() - i);
    if (n == 0) {
      // A byte that starts no accepted sequence becomes U+FFFD, and the scan moves on by that one
      // byte only.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  out += '"';
}

}  // namespace

void appendNumber(std::string& out, double value) {
  // 3.0 gives "3" and -0.0 gives "0". Values at or above 2**53 take the to_chars path, because not
  // every integer there is exact.
  if (value == std::trunc(value) && std::fabs(value) < kLargestExactInteger) {
    appendDigits(out, static_cast<std::int64_t>(value), 1);
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const std::size_t exponent = text.find('e');
  // A mantissa without a point ("1e+20", "12345678901234567890") gets ".0":
  // YAML 1.1 takes a number for a float only with one.
  if (text.find('.') == std::string_view::npos) {
    // The ".0" goes between the mantissa and any exponent: "1e+20" becomes "1.0e+20".
    const std::size_t cut = exponent == std::string_view::npos ? text.size() : exponent;
    out.append(text.substr(0, cut));
    out += ".0";
    out.append(text.substr(cut));
    return;
  }
  out.append(text);
}

void appendIsoTime(std::string& out, const CellValue& v) {
  switch (v.type) {
    case ValueType::kDate: appendDate(out, floorDiv(v.millis, kMillisPerDay)); break;
    case ValueType::kDateTime: {
      const std::int64_t day = floorDiv(v.millis, kMillisPerDay);
      appendDate(out, day);
      out += 'T';
      // The clock is the remainder within that floored day, so -1 ms reads
      // 1969-12-31T23:59:59.999.
      appendClock(out, v.millis - day * kMillisPerDay);
      break;
    }
    case ValueType::kTime: appendClock(out, v.millis); break;
    case ValueType::kDuration: {
      std::int64_t m = v.millis;
      // The sign is written once in front of "PT", and the magnitude is split after that: -500 ms
      // gives "-PT0.5S".
      if (m < 0) {
        out += '-';
        m = -m;
      }
      out += "PT";
      const std::int64_t hours = m / 3600000, minutes = m / 60000 % 60, seconds = m / 1000 % 60, millis = m % 1000;
      if (hours) {
        appendDigits(out, hours, 1);
        out += 'H';
      }
      if (minutes) {
        appendDigits(out, minutes, 1);
        out += 'M';
      }
      // Seconds appear when nonzero, or when nothing else was written, so a zero duration reads
      // "PT0S". 131400000 ms gives "PT36H30M" with no seconds part.
      if (seconds || millis || (!hours && !minutes)) {
        appendDigits(out, seconds, 1);
        if (millis) {
          out += '.';
          std::string frac;
          appendDigits(frac, millis, 3);
          while (frac.back() == '0') frac.pop_back();
          out += frac;
        }
        out += 'S';
      }
      break;
    }
    // Any other type appends nothing.
    default: break;
  }
}

void appendYamlValue(std::string& out, const CellValue& v) {
  switch (v.type) {
    case ValueType::kEmpty: out += "null"; break;
    case ValueType::kNumber: appendNumber(out, v.number); break;
    case ValueType::kBool: out += v.boolean ? "true" : "false"; break;
    case ValueType::kText:
    case ValueType::kError: appendScalar(out, v.text, true); break;
    case ValueType::kTime:
      out += '"';
      appendIsoTime(out, v);
      out += '"';
      break;
    case ValueType::kDate:
    case ValueType::kDateTime:
    case ValueType::kDuration: appendIsoTime(out, v); break;
  }
}

void appendJsonValue(std::string& out, const CellValue& v) {
  switch (v.type) {
    case ValueType::kEmpty: out += "null"; break;
    case ValueType::kNumber: appendNumber(out, v.number); break;
    case ValueType::kBool: out += v.boolean ? "true" : "false"; break;
    case ValueType::kText:
    case ValueType::kError: appendJsonString(out, v.text); break;
    case ValueType::kDate:
    case ValueType::kDateTime:
    case ValueType::kTime:
    case ValueType::kDuration:
      out += '"';
      appendIsoTime(out, v);
      out += '"';
      break;
  }
}

void appendRowYamlValues(const Worksheet& sheet, std::int32_t row, std::int32_t columns, std::string& out,
                         std::vector<std::size_t>& ends, ValueScratch& scratch) {
  // rowValues fills scratch.values for the row; scratch.texts is passed along with it and reused
  // between calls.
  sheet.rowValues(row, columns, scratch.values, scratch.texts);
  ends.resize(scratch.values.size());
  for (std::size_t c = 0; c < scratch.values.size(); ++c) {
    appendYamlValue(out, scratch.values[c]);
    // `out` is not cleared, so each end is an absolute offset in `out`. Value c spans from the
    // previous end (or from out's size at entry) to ends[c].
    ends[c] = out.size();
  }
}

void appendColumnYamlValues(const Worksheet& sheet, std::int32_t column, std::int32_t first, std::int32_t last,
                            std::string& out, std::vector<std::size_t>& ends, ValueScratch& scratch) {
  sheet.columnValues(column, first, last, scratch.values, scratch.texts);
  ends.resize(scratch.values.size());
  for (std::size_t r = 0; r < scratch.values.size(); ++r) {
    appendYamlValue(out, scratch.values[r]);
    ends[r] = out.size();
  }
}

}  // namespace oq
