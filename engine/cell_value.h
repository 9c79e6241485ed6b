#pragma once
// A cell's value as data rather than as the text it shows: what a program
// reading the workbook wants, where the displayed text is what a person sees.
// Numbers under date and time codes become points and spans of time in the
// workbook's date system, so that a reader need know nothing of serials.

#include <cstdint>
#include <string_view>

#include "engine/numfmt/numfmt.h"

namespace oq {

enum class ValueType : std::uint8_t {
  kEmpty,
  kNumber,    // number
  kText,      // text
  kBool,      // boolean
  kError,     // text: the error's code as the program shows it ("#DIV/0!")
  kDate,      // millis: midnight of the day, from 1970-01-01T00:00
  kDateTime,  // millis: from 1970-01-01T00:00
  kTime,      // millis: from midnight, under a day
  kDuration,  // millis: signed
};

struct CellValue {
  ValueType type = ValueType::kEmpty;
  bool boolean = false;
  double number = 0;
  std::int64_t millis = 0;
  std::string_view text;
};

inline constexpr std::int64_t kMillisPerDay = 86400000;

// The value of a number shown under `format` in the `dates` system.
//
// The kind is the format's, widened where the value holds more than the
// format shows, so that nothing is lost: a date code over a serial with a
// time of day gives a date-time, a time code over a serial of a day or more a
// date-time. Times are rounded to the millisecond, the spreadsheets' own
// resolution. A serial the format cannot show as a date stays a number:
// negative ones (but under an elapsed code), those from 1 January 10000 on,
// and in the 1900 system day 60, the 29 February 1900 that never was (the
// days before it are the true days from 1 January 1900; day 0 is 31 December
// 1899).
CellValue numberValue(double value, const numfmt::NumberFormat& format, numfmt::DateSystem dates);

}  // namespace oq
