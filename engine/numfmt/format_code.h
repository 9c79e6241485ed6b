#pragma once
// A number-format code taken apart once: sections, each a list of tokens of
// named kinds, plus what rendering needs to know about the section as a whole.
// Stages: splitSections -> tokenizeSection -> classify (number, fraction,
// scientific, date, text) -> render (render.cpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oq::numfmt::detail {

enum class TokenType : std::uint8_t {
  kLiteral,           // text of the pool at [offset, offset + length)
  kGeneral,           // "General" inside a section
  kText,              // @: the cell's text
  kDigit,             // 0 # ? placeholder; `part` and `index` say where it stands
  kDecimalPoint,      // the first . of a number section
  kExponent,          // E+ E- e+ e-: `ch` is the letter, `plus` whether + is shown
  kFractionSlash,     // / between numerator and denominator
  kFixedDenominator,  // the digits of a fixed denominator (?/16), literal in the pool
  // Date and time fields.
  kYear2,
  kYear4,
  kBuddhistYear2,
  kBuddhistYear4,
  kMonth,
  kMonth2,
  kMonthAbbr,
  kMonthName,
  kMonthLetter,
  kDay,
  kDay2,
  kDayAbbr,
  kDayName,
  kHour,
  kHour2,
  kMinute,
  kMinute2,
  kSecond,
  kSecond2,
  kSubSecond,  // . followed by `width` zeros
  kElapsedHours,
  kElapsedMinutes,
  kElapsedSeconds,  // [h] [mm] [ss]: `width` = letters
  kAmPm,            // AM/PM
  kAP,              // A/P, 上午/下午...: the pool holds both halves as written, `width` bytes the first
  kEra,             // g gg ggg: Japanese era (nothing outside the Japanese locale)
  kEraYear,         // e ee under the Japanese locale: year of the era
  // Before classification only: a month-or-minute m/mm, resolved by context.
  kMonthOrMinute,
};

// What a token of a date section shows: which part of the value it needs, and
// what its text is made of. Every step that sorts a date section's tokens asks
// here, so that a field is worked out, written and quoted alike.
enum class DatePart : std::uint8_t {
  kNone,      // not a field: literals, General, @
  kCalendar,  // the day's date: year, month, day, weekday, era
  kClock,     // the time of day: hours to parts of a second, AM/PM and A/P
  kElapsed,   // [h] [mm] [ss]: the whole seconds, always known
};
enum class FieldText : std::uint8_t {
  kNone,         // not a field, or one of nothing but its part (see dateFieldOf)
  kShortNumber,  // one or two digits
  kNumber,       // digits, as many as the value or the width needs (a point
                 // before the parts of a second)
  kName,         // English letters: month and day names, AM and PM
  kAsWritten,    // one of the two halves of the code (A/P gives A or P, a/p
                 // gives a or p, 上午/下午 gives 上午 or 下午)
  kEra,          // a Japanese era; nothing at all outside the Japanese locale
};
struct DateField {
  DatePart part;
  FieldText text;
};
DateField dateFieldOf(TokenType type);

enum class DigitPart : std::uint8_t { kInteger, kFraction, kExponent, kNumerator, kDenominator };

struct Token {
  TokenType type = TokenType::kLiteral;
  DigitPart part = DigitPart::kInteger;
  char ch = 0;              // placeholder character, or exponent letter
  bool plus = false;        // exponent shows "+"
  bool inFraction = false;  // part of numerator/slash/denominator (blanked for whole numbers)
  std::uint8_t width = 0;
  std::uint16_t index = 0;   // position of a placeholder within its part
  std::uint32_t offset = 0;  // literal text in the pool
  std::uint32_t length = 0;
};

enum class SectionKind : std::uint8_t {
  kNumber,      // plain digits, maybe with decimals, grouping, percent
  kScientific,  // mantissa and exponent
  kFraction,    // whole part (optional), numerator / denominator
  kDate,        // date and time fields
  kLiteral,     // no placeholder at all: literals, General and @ only
};

enum class CompareOp : std::uint8_t { kNone, kLess, kLessEqual, kGreater, kGreaterEqual, kEqual, kNotEqual };

struct Condition {
  CompareOp op = CompareOp::kNone;
  double value = 0;
  bool matches(double v) const;
};

struct Section {
  std::vector<Token> tokens;
  SectionKind kind = SectionKind::kLiteral;
  Condition condition;
  bool hasText = false;     // holds @
  bool hasGeneral = false;  // holds General
  bool grouping = false;    // thousands separator
  int scale = 0;            // power of ten applied before display: +2 per %, -3 per trailing comma
  int integerDigits = 0;    // placeholders per part
  int fractionDigits = 0;
  int exponentDigits = 0;
  int numeratorDigits = 0;
  int denominatorDigits = 0;
  bool integerAllZero = true;  // scientific: only 0 placeholders before the point
  std::uint32_t fixedDenominator = 0;
  int subSecondDigits = 0;  // widest .0 .00 .000 of a date section
  bool twelveHour = false;  // AM/PM or A/P present
  bool hijri = false;       // B2 calendar switch
  bool japanese = false;    // [$-411]: g and e show the Japanese era
  // A plain number section of the common shape (literals, integer placeholders
  // ending in 0, perhaps a point and 0 placeholders, literals): its text is
  // written straight from integers. See shortcuts.h.
  struct Straight {
    bool usable = false;
    bool point = false;
    std::uint16_t lead = 0;   // tokens before the first placeholder: literals
    std::uint16_t trail = 0;  // first token of the literals after the last placeholder
    std::uint32_t literalBytes = 0;
  } straight;
  // A date section: the most bytes its text can take, when that is at most
  // kDateTextBoundLimit; else 0.
  std::uint16_t dateTextBound = 0;
  // A date section shows some part of the calendar date (a year, month, day,
  // weekday or era), or of the time of day (hours to fractions of a second,
  // AM/PM): what it does not show is not worked out. Both true until the section is classified.
  bool showsDate = true;
  bool showsTime = true;
};

inline constexpr std::size_t kDateTextBoundLimit = 192;

// Zero bytes after the last literal of the pool: a short literal is copied
// as a fixed 16 bytes, into a buffer with that much room to spare.
inline constexpr std::size_t kPoolPadding = 16;

struct FormatCode {
  std::string pool;  // literal texts, then kPoolPadding zero bytes
  std::vector<Section> sections;
  int textSection = -1;    // index of the section used for text, -1 when none
  int numberSections = 0;  // sections before the text section
  bool isDate = false;
};

// Splits at ";" outside quotes and brackets and not escaped by \ _ *.
std::vector<std::string_view> splitSections(std::string_view code);

// The whole pipeline; a code that does not parse still gives a usable result.
FormatCode parseFormatCode(std::string_view code);

}  // namespace oq::numfmt::detail
