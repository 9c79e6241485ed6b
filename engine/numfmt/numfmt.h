#pragma once
// Displayed text of a cell value under a spreadsheet number-format code.
// A code is parsed once (per style of a workbook) into a NumberFormat; formatting
// then appends to the caller's buffer and allocates nothing else.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace oq::numfmt {

enum class DateSystem { k1900, k1904 };

// What a number stands for under a code: a plain number, or a point or span of
// time by the fields of the section that shows it. Calendar fields alone make
// a date, clock fields alone a time of day, both a date-time; [h] [mm] [ss]
// an elapsed duration.
enum class NumberMeaning : std::uint8_t { kNumber, kDate, kTime, kDateTime, kDuration };

// "General" in a wide column: at most 11 characters.
void formatGeneral(double value, std::string& out);

class NumberFormat {
 public:
  // Never throws: a code that cannot be parsed formats as "General".
  explicit NumberFormat(std::string_view code);
  ~NumberFormat();
  NumberFormat(NumberFormat&&) noexcept;
  NumberFormat& operator=(NumberFormat&&) noexcept;

  // Appends the displayed text of a number. A date or time code applied to a
  // serial the program cannot show as a date (negative in the 1900 system,
  // 1 January 10000 or later) gives the number as "General" rather than the
  // program's cell of "#" signs; the 1904 system shows negative serials with
  // a minus sign before the date or time.
  void formatNumber(double value, DateSystem dates, std::string& out) const {
    if (general_) {
      formatGeneral(value, out);
    } else {
      formatCoded(value, dates, out);
    }
  }
  // Text cells go through the text section when the code has one.
  void formatText(std::string_view text, std::string& out) const {
    if (textSection_) {
      formatCodedText(text, out);
    } else {
      out += text;
    }
  }
  bool isDateTime() const;
  // What `value` stands for under this code: the meaning of the section it
  // is shown by (a code may show negative numbers otherwise than positive).
  NumberMeaning meaningOf(double value) const { return dated_ ? datedMeaningOf(value) : NumberMeaning::kNumber; }
  // True when every number's text is bare digits with at most a leading minus,
  // grouping commas, a point, a percent sign or an exponent ("General" and
  // codes such as "0.00", "#,##0" or "0.0%"), or a date or time of digits and
  // English names between separators such as / : - , (such as "m/d/yyyy",
  // "d-mmm-yy" or "h:mm AM/PM"): texts that a YAML writer may put out plain
  // without looking at them. For finite numbers: the readers keep the others
  // as error cells.
  bool numbersArePlain() const { return plainNumbers_; }
  const std::string& code() const;

 private:
  void formatCoded(double value, DateSystem dates, std::string& out) const;
  void formatCodedText(std::string_view text, std::string& out) const;
  NumberMeaning datedMeaningOf(double value) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
  // Asked once a cell: kept beside the pointer rather than behind it.
  bool general_ = true;  // the plain "General" code, by far the most common
  bool plainNumbers_ = true;
  bool textSection_ = false;
  bool dated_ = false;  // some number section is a date or time section
};

// The code of built-in format `id` (0 to 49 and the implicit ones); "" when none.
std::string_view builtinFormatCode(int id);

}  // namespace oq::numfmt
