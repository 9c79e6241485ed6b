#include "engine/numfmt/render.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/numfmt/calendar.h"
#include "engine/numfmt/decimal.h"
#include "engine/numfmt/digits.h"
#include "engine/numfmt/shortcuts.h"

namespace oq::numfmt::detail {

namespace {

// ---------------------------------------------------------------------------
// Names (the program's en-US texts)

constexpr std::string_view kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};

// Japanese eras from the first day of each (the dates start in Meiji 33).
struct Era {
  int firstDay;  // yyyymmdd
  std::string_view letter, character, name;
};
constexpr Era kEras[] = {
    {20190501, "R", "令", "令和"}, {19890108, "H", "平", "平成"}, {19261225, "S", "昭", "昭和"},
    {19120730, "T", "大", "大正"}, {18680101, "M", "明", "明治"},
};

const Era& eraOf(const CalendarDate& d) {
  const int day = d.year * 10000 + d.month * 100 + d.day;
  for (const Era& era : kEras) {
    if (day >= era.firstDay) return era;
  }
  return kEras[4];
}

// Serial numbers from here on are not dates: 1 January 10000.
constexpr double kDateLimit1900 = 2958466;
constexpr double kDateLimit1904 = kDateLimit1900 - 1462;

// ---------------------------------------------------------------------------
// Digit helpers

// Writes v in decimal into buf (most significant first); returns the length.
int toDigits(std::uint64_t v, char* buf) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return n;
}

// Dates show several of these a cell: one or two digits from the table,
// longer ones written backwards into a buffer and appended at once.
class LocalText;

template <class Out>
[[gnu::always_inline]] inline void appendNumber(Out& out, std::uint64_t v, int minWidth) {
  if constexpr (std::is_same_v<Out, LocalText>) {
    if (minWidth <= 2 && v < 100) {
      out.appendSmall(static_cast<unsigned>(v), minWidth);
      return;
    }
    if (minWidth <= 4 && v >= 1000 && v < 10000) {  // years
      out.appendFour(static_cast<unsigned>(v));
      return;
    }
  }
  if (minWidth <= 2 && v < 100) {
    const char* pair = kDigitPairs + 2 * v;
    if (v >= 10 || minWidth == 2) {
      out.append(pair, 2);
    } else {
      out += pair[1];
    }
    return;
  }
  if (minWidth <= 4 && v < 10000) {  // years
    char four[4];
    std::memcpy(four, kDigitPairs + 2 * (v / 100), 2);
    std::memcpy(four + 2, kDigitPairs + 2 * (v % 100), 2);
    const int width = v >= 1000 ? 4 : v >= 100 ? 3 : v >= 10 ? 2 : 1;
    const int shown = width > minWidth ? width : minWidth;
    out.append(four + 4 - shown, static_cast<std::size_t>(shown));
    return;
  }
  char buf[32];
  char* const end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  if (minWidth > end - p) out.append(static_cast<std::size_t>(minWidth - (end - p)), '0');
  out.append(p, static_cast<std::size_t>(end - p));
}

// Placeholders of an integer-like part take digits from the right; the first
// placeholder also takes every digit that does not fit. Without a digit, 0
// shows "0", ? a blank and # nothing. `digit(q)` is the q-th digit from the left.
template <class Out, class DigitAt>
void fillRightAligned(Out& out, char placeholder, int index, int count, int len, const DigitAt& digit, bool grouping) {
  auto emit = [&](char c, int power, bool isDigit) {
    out += c;
    if (grouping && power > 0 && power % 3 == 0) out += isDigit ? ',' : ' ';
  };
  if (index == 0) {
    for (int power = len - 1; power >= count; --power) emit(digit(len - 1 - power), power, true);
  }
  const int power = count - 1 - index;
  if (power < len) {
    emit(digit(len - 1 - power), power, true);
  } else if (placeholder == '0') {
    emit('0', power, true);
  } else if (placeholder == '?') {
    emit(' ', power, false);
  }
}

// Decimal places: digits from the left; past the last significant digit,
// 0 shows "0", ? a blank and # nothing.
template <class Out>
void fillLeftAligned(Out& out, char placeholder, int index, int significant, char digit) {
  if (index < significant) {
    out += digit;
  } else if (placeholder == '0') {
    out += '0';
  } else if (placeholder == '?') {
    out += ' ';
  }
}

template <class Out>
void appendLiteral(const FormatCode& fc, const Token& t, Out& out) {
  out.append(fc.pool, t.offset, t.length);
}

template <class Out>
void appendLiteralPart(const FormatCode& fc, std::size_t offset, std::size_t length, Out& out) {
  out.append(fc.pool, offset, length);
}

// Blanks as wide as the literal (one per character).
void appendBlanks(const FormatCode& fc, const Token& t, std::string& out) {
  for (std::uint32_t i = 0; i < t.length; ++i) {
    if ((static_cast<unsigned char>(fc.pool[t.offset + i]) & 0xC0) != 0x80) out += ' ';
  }
}

int significantDecimals(const Decimal& d, int places) {
  while (places > 0 && d.digitAt(-places) == '0') --places;
  return places;
}

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// ---------------------------------------------------------------------------
// Plain numbers: 0 #,##0.00 0.0% #,##0,,

// A plain number's text written into a stack buffer the caller has sized for
// it, then appended at once: most cells' texts take a handful of characters.
class LocalText {
 public:
  explicit LocalText(char* at) : begin_(at), end_(at) {}
  void operator+=(char c) { *end_++ = c; }
  // The buffer has kPoolPadding bytes to spare beyond the most it is given.
  void append(const std::string& pool, std::size_t offset, std::size_t length) {
    if (length <= kPoolPadding) {
      std::memcpy(end_, pool.data() + offset, kPoolPadding);
    } else {
      std::memcpy(end_, pool.data() + offset, length);
    }
    end_ += length;
  }
  void append(const char* text, std::size_t length) {
    std::memcpy(end_, text, length);
    end_ += length;
  }
  void append(std::size_t count, char c) {
    std::memset(end_, c, count);
    end_ += count;
  }
  void operator+=(std::string_view text) { append(text.data(), text.size()); }
  // One or two digits of v (below 100), two when minWidth is 2: both bytes
  // of the pair are written either way, the buffer having room to spare.
  void appendSmall(unsigned v, int minWidth) {
    const unsigned one = v < 10 && minWidth < 2 ? 1 : 0;
    std::memcpy(end_, kDigitPairs + 2 * v + one, 2);
    end_ += 2 - one;
  }
  // Four digits of v, from 1000 to 9999.
  void appendFour(unsigned v) {
    std::memcpy(end_, kDigitPairs + 2 * (v / 100), 2);
    std::memcpy(end_ + 2, kDigitPairs + 2 * (v % 100), 2);
    end_ += 4;
  }
  std::string_view text() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }

 private:
  char* begin_;
  char* end_;
};

template <class Out>
void renderPlainDigits(const FormatCode& fc, const Section& s, const Decimal& d, double value, Out& out) {
  const int len = d.integerDigits();
  auto digit = [&d, len](int q) { return d.digitAt(len - 1 - q); };
  const int significant = significantDecimals(d, s.fractionDigits);
  for (const Token& t : s.tokens) {
    switch (t.type) {
      case TokenType::kLiteral: appendLiteral(fc, t, out); break;
      case TokenType::kDigit:
        if (t.part == DigitPart::kInteger) {
          fillRightAligned(out, t.ch, t.index, s.integerDigits, len, digit, s.grouping);
        } else {
          fillLeftAligned(out, t.ch, t.index, significant, d.digitAt(-(t.index + 1)));
        }
        break;
      case TokenType::kDecimalPoint:
        // No integer placeholder (.00): the integer digits stand before the point.
        if (s.integerDigits == 0) {
          for (int q = 0; q < len; ++q) out += digit(q);
        }
        out += '.';
        break;
      case TokenType::kGeneral:
        if constexpr (std::is_same_v<Out, std::string>) formatGeneral(value, out);
        break;
      default: break;
    }
  }
}

void renderPlain(const FormatCode& fc, const Section& s, double magnitude, double value, std::string& out,
                 bool shortcuts) {
  if (shortcuts && s.straight.usable && renderPlainShort(fc, s, magnitude, out)) return;
  Decimal d = toDecimal(magnitude);
  if (!d.isZero()) d.point += s.scale;
  roundToPlaces(d, s.fractionDigits);
  if (!s.hasGeneral) {  // General writes into the string itself
    // The most the tokens can write: the integer digits that no placeholder
    // takes, with separators; a digit and a separator a placeholder; the
    // integer digits and the point at the point; the literals.
    const auto len = static_cast<std::size_t>(d.integerDigits());
    std::size_t most = 2 * len;
    for (const Token& t : s.tokens) {
      if (t.type == TokenType::kLiteral)
        most += t.length;
      else if (t.type == TokenType::kDigit)
        most += 2;
      else if (t.type == TokenType::kDecimalPoint)
        most += len + 1;
    }
    char buf[160];
    if (most + kPoolPadding <= sizeof buf) {
      LocalText text(buf);
      renderPlainDigits(fc, s, d, value, text);
      out += text.text();
      return;
    }
  }
  renderPlainDigits(fc, s, d, value, out);
}

// ---------------------------------------------------------------------------
// Scientific: 0.00E+00 ##0.0E+0

void renderScientific(const FormatCode& fc, const Section& s, double magnitude, double value, std::string& out) {
  Decimal d = toDecimal(magnitude);
  if (!d.isZero()) d.point += s.scale;
  const int n = s.integerDigits;
  Decimal m = d;
  int exponent = 0;
  if (!d.isZero()) {
    // Only 0 placeholders before the point: exactly that many integer digits.
    // With # among them: the exponent is a multiple of their count (##0.0E+0
    // gives engineering notation).
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int e = d.point - 1;
      if (n == 0) {
        exponent = e + 1;
      } else if (s.integerAllZero) {
        exponent = e - (n - 1);
      } else {
        exponent = floorDiv(e, n) * n;
      }
      m = d;
      m.point -= exponent;
      roundToPlaces(m, s.fractionDigits);
      if (m.isZero() || m.point - 1 + exponent == e) break;
      // Rounding carried into a new digit (9.99 -> 10.0): choose again.
      d = m;
      d.point += exponent;
    }
  }
  const int len = m.integerDigits();
  auto digit = [&m, len](int q) { return m.digitAt(len - 1 - q); };
  const int significant = significantDecimals(m, s.fractionDigits);
  char expBuf[24];
  const int expLen = toDigits(static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent), expBuf);
  auto expDigit = [&expBuf](int q) { return expBuf[q]; };
  for (const Token& t : s.tokens) {
    switch (t.type) {
      case TokenType::kLiteral: appendLiteral(fc, t, out); break;
      case TokenType::kDigit:
        if (t.part == DigitPart::kInteger) {
          fillRightAligned(out, t.ch, t.index, n, len, digit, false);
        } else if (t.part == DigitPart::kFraction) {
          fillLeftAligned(out, t.ch, t.index, significant, m.digitAt(-(t.index + 1)));
        } else {
          fillRightAligned(out, '0', t.index, s.exponentDigits, expLen, expDigit, false);
        }
        break;
      case TokenType::kDecimalPoint:
        if (n == 0) {
          for (int q = 0; q < len; ++q) out += digit(q);
        }
        out += '.';
        break;
      case TokenType::kExponent:
        out += t.ch;
        if (exponent < 0) {
          out += '-';
        } else if (t.plus) {
          out += '+';
        }
        break;
      case TokenType::kGeneral: formatGeneral(value, out); break;
      default: break;
    }
  }
}

// ---------------------------------------------------------------------------
// Fractions: # ?/? # ??/?? ?/16 ??/??

// The last convergent of the continued fraction of x whose denominator is at
// most maxDen. This is what the program shows (0.456 under ?/? is 1/2, not the
// closer 4/9, which is no convergent).
void approximate(double x, double maxDen, double& num, double& den) {
  double p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double b = x;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(b);
    const double p = a * p1 + p0;
    const double q = a * q1 + q0;
    if (q > maxDen) break;
    p0 = p1;
    q0 = q1;
    p1 = p;
    q1 = q;
    const double rest = b - a;
    if (rest < 5e-8) break;
    b = 1 / rest;
  }
  if (q1 == 0) {  // only when maxDen < 1
    p1 = std::floor(x + 0.5);
    q1 = 1;
  }
  num = p1;
  den = q1;
}

// Fractions are worked out in doubles, unlike the other sections: a huge value
// scaled by percent signs or multiplied by a fixed denominator would leave the
// double range, and no numerator or denominator could be shown for it.
bool fractionInRange(const Section& s, double magnitude) {
  double x = magnitude;
  if (s.scale != 0) x *= std::pow(10.0, s.scale);
  if (s.fixedDenominator > 0) x *= s.fixedDenominator;
  return std::isfinite(x);
}

void renderFraction(const FormatCode& fc, const Section& s, double magnitude, double value, std::string& out) {
  double x = magnitude;
  if (s.scale != 0) x *= std::pow(10.0, s.scale);
  const bool mixed = s.integerDigits > 0;
  double whole = mixed ? std::floor(x) : 0;
  double num = 0, den = 1;
  if (s.fixedDenominator > 0) {
    den = s.fixedDenominator;
    num = std::floor((x - whole) * den + 0.5);
  } else {
    // Denominators stop at seven digits however many placeholders ask for more.
    const int places = s.denominatorDigits < 1 ? 1 : s.denominatorDigits > 7 ? 7 : s.denominatorDigits;
    approximate(x - whole, std::pow(10.0, places) - 1, num, den);
  }
  if (mixed && num >= den) {
    whole += 1;
    num = 0;
  }
  // A whole number leaves the fraction blank; zero itself shows a 0.
  const bool blank = mixed && num == 0;
  Decimal w = toDecimal(whole);
  if (blank && whole == 0) w = toDecimal(0), w.digits[0] = '0', w.count = 1, w.point = 1;
  const int wholeLen = w.integerDigits();
  auto wholeDigit = [&w, wholeLen](int q) { return w.digitAt(wholeLen - 1 - q); };
  // An improper fraction of a huge value has a numerator beyond any integer type.
  Decimal numerator = toDecimal(num);
  if (numerator.isZero()) numerator.digits[0] = '0', numerator.count = 1, numerator.point = 1;
  const int numLen = numerator.integerDigits();
  auto numDigit = [&numerator, numLen](int q) { return numerator.digitAt(numLen - 1 - q); };
  char denBuf[24];
  const int denLen = toDigits(static_cast<std::uint64_t>(den), denBuf);

  for (const Token& t : s.tokens) {
    switch (t.type) {
      case TokenType::kLiteral:
        if (blank && t.inFraction) {
          appendBlanks(fc, t, out);
        } else {
          appendLiteral(fc, t, out);
        }
        break;
      case TokenType::kDigit:
        if (t.part == DigitPart::kInteger) {
          fillRightAligned(out, t.ch, t.index, s.integerDigits, wholeLen, wholeDigit, s.grouping);
        } else if (blank) {
          out += ' ';
        } else if (t.part == DigitPart::kNumerator) {
          fillRightAligned(out, t.ch, t.index, s.numeratorDigits, numLen, numDigit, false);
        } else {
          fillLeftAligned(out, t.ch, t.index, denLen, t.index < denLen ? denBuf[t.index] : '0');
        }
        break;
      case TokenType::kFractionSlash: out += blank ? ' ' : '/'; break;
      case TokenType::kFixedDenominator:
        if (blank) {
          out.append(t.length, ' ');
        } else {
          appendLiteral(fc, t, out);
        }
        break;
      case TokenType::kGeneral: formatGeneral(value, out); break;
      default: break;
    }
  }
}

// ---------------------------------------------------------------------------
// Dates and times

constexpr std::size_t kDateBufferSize = 192;
static_assert(kDateBufferSize == kDateTextBoundLimit);

struct DateParts {
  CalendarDate date;
  int shownHour, hour, minute, sec, places;
  std::int64_t subSecond, totalSeconds;
};

template <class Out>
void writeDateTokens(const FormatCode& fc, const Section& s, const DateParts& parts, double value, Out& out) {
  const CalendarDate& date = parts.date;
  const int shownHour = parts.shownHour, hour = parts.hour, minute = parts.minute, sec = parts.sec;
  const int places = parts.places;
  const std::int64_t subSecond = parts.subSecond, totalSeconds = parts.totalSeconds;
  for (const Token& t : s.tokens) {
    switch (t.type) {
      case TokenType::kLiteral: appendLiteral(fc, t, out); break;
      case TokenType::kYear2: appendNumber(out, static_cast<std::uint64_t>(date.year % 100), 2); break;
      case TokenType::kYear4: appendNumber(out, static_cast<std::uint64_t>(date.year), 4); break;
      case TokenType::kBuddhistYear2: appendNumber(out, static_cast<std::uint64_t>((date.year + 543) % 100), 2); break;
      case TokenType::kBuddhistYear4: appendNumber(out, static_cast<std::uint64_t>(date.year + 543), 4); break;
      case TokenType::kMonth: appendNumber(out, static_cast<std::uint64_t>(date.month), 1); break;
      case TokenType::kMonth2: appendNumber(out, static_cast<std::uint64_t>(date.month), 2); break;
      case TokenType::kMonthAbbr: out += kMonthNames[date.month - 1].substr(0, 3); break;
      case TokenType::kMonthName: out += kMonthNames[date.month - 1]; break;
      case TokenType::kMonthLetter: out += kMonthNames[date.month - 1][0]; break;
      case TokenType::kDay: appendNumber(out, static_cast<std::uint64_t>(date.day), 1); break;
      case TokenType::kDay2: appendNumber(out, static_cast<std::uint64_t>(date.day), 2); break;
      case TokenType::kDayAbbr: out += kDayNames[date.weekday].substr(0, 3); break;
      case TokenType::kDayName: out += kDayNames[date.weekday]; break;
      case TokenType::kHour: appendNumber(out, static_cast<std::uint64_t>(shownHour), 1); break;
      case TokenType::kHour2: appendNumber(out, static_cast<std::uint64_t>(shownHour), 2); break;
      case TokenType::kMinute: appendNumber(out, static_cast<std::uint64_t>(minute), 1); break;
      case TokenType::kMinute2: appendNumber(out, static_cast<std::uint64_t>(minute), 2); break;
      case TokenType::kSecond: appendNumber(out, static_cast<std::uint64_t>(sec), 1); break;
      case TokenType::kSecond2: appendNumber(out, static_cast<std::uint64_t>(sec), 2); break;
      case TokenType::kSubSecond: {
        // Each group shows the leading digits of the rounded fraction.
        char buf[24];
        int n = toDigits(static_cast<std::uint64_t>(subSecond), buf);
        out += '.';
        for (int i = n; i < places; ++i) out += '0';
        int shown = places - n;
        for (int i = 0; i < n && shown < t.width; ++i, ++shown) out += buf[i];
        for (; shown < t.width; ++shown) out += '0';
        break;
      }
      case TokenType::kElapsedHours: appendNumber(out, static_cast<std::uint64_t>(totalSeconds / 3600), t.width); break;
      case TokenType::kElapsedMinutes: appendNumber(out, static_cast<std::uint64_t>(totalSeconds / 60), t.width); break;
      case TokenType::kElapsedSeconds: appendNumber(out, static_cast<std::uint64_t>(totalSeconds), t.width); break;
      case TokenType::kEra:
        if (s.japanese) {
          const Era& era = eraOf(date);
          out += t.width == 1 ? era.letter : t.width == 2 ? era.character : era.name;
        }
        break;
      case TokenType::kEraYear:
        appendNumber(out, static_cast<std::uint64_t>(date.year - eraOf(date).firstDay / 10000 + 1), t.width);
        break;
      case TokenType::kAmPm: out += hour < 12 ? "AM" : "PM"; break;
      case TokenType::kAP:
        if (hour < 12) {
          appendLiteralPart(fc, t.offset, t.width, out);
        } else {
          appendLiteralPart(fc, t.offset + t.width, t.length - t.width, out);
        }
        break;
      case TokenType::kGeneral:
        if constexpr (std::is_same_v<Out, std::string>) formatGeneral(value, out);
        break;
      default: break;
    }
  }
}

void renderDate(const FormatCode& fc, const Section& s, double value, DateSystem dates, std::string& out) {
  const bool system1904 = dates == DateSystem::k1904;
  const double limit = system1904 ? kDateLimit1904 : kDateLimit1900;
  double v = value;
  // Out of range, the program fills the cell with #, which no column width
  // cures. The text keeps the number instead (as General), so no data is
  // lost. The 1904 system shows negative serials as the date or time before
  // its start, with a minus sign.
  if (v < 0 && system1904 && -v < limit) {
    out += '-';
    v = -v;
  }
  if (!(v >= 0 && v < limit)) {
    formatGeneral(value, out);
    return;
  }
  // Round to the smallest unit shown (a second, or .0 .00 .000 of one); the
  // rounding may carry into the next minute, hour or day.
  const int places = s.subSecondDigits > 3 ? 3 : s.subSecondDigits;
  std::int64_t unit = 1;
  for (int i = 0; i < places; ++i) unit *= 10;
  const std::int64_t perDay = 86400 * unit;
  // Not negative here, so the conversion's truncation is the floor.
  const auto total = static_cast<std::int64_t>(v * static_cast<double>(perDay) + 0.5);
  // Whole seconds, by far the most common, divide by constants only.
  std::int64_t day, second, subSecond = 0, totalSeconds;
  if (places == 0) {
    day = total / 86400;
    second = total % 86400;
    totalSeconds = total;
  } else {
    day = total / perDay;
    const std::int64_t inDay = total % perDay;
    second = inDay / unit;
    subSecond = inDay % unit;
    totalSeconds = total / unit;
  }
  int hour = 0, minute = 0, sec = 0, hour12 = 12;
  if (s.showsTime) {
    hour = static_cast<int>(second / 3600);
    minute = static_cast<int>(second / 60 % 60);
    sec = static_cast<int>(second % 60);
    hour12 = hour % 12 == 0 ? 12 : hour % 12;
  }
  CalendarDate date;
  if (s.showsDate) {
    date = dateFromSerialDay(day, system1904);
    if (s.hijri) date = hijriFromGregorian(date);
  }
  const DateParts parts{date, s.twelveHour ? hour12 : hour, hour, minute, sec, places, subSecond, totalSeconds};
  // Written into a local buffer and appended once when the section's longest
  // text is known to fit, as it is for every date code but the odd one.
  if (s.dateTextBound > 0 && !s.hasGeneral) {
    char buf[kDateBufferSize + kPoolPadding];
    LocalText text(buf);
    writeDateTokens(fc, s, parts, value, text);
    out += text.text();
    return;
  }
  writeDateTokens(fc, s, parts, value, out);
}

// ---------------------------------------------------------------------------
// Sections without placeholders: literals, General, @

void renderLiteral(const FormatCode& fc, const Section& s, double value, std::string& out) {
  for (const Token& t : s.tokens) {
    if (t.type == TokenType::kLiteral) {
      appendLiteral(fc, t, out);
    } else if (t.type == TokenType::kGeneral || t.type == TokenType::kText) {
      formatGeneral(value, out);
    }
  }
}

// ---------------------------------------------------------------------------
// Choosing the section

struct Choice {
  int index = 0;
  bool keepSign = true;  // false: a negative section, which shows the magnitude
};

// Without conditions: one section for all; two: not negative / negative;
// three: positive / negative / zero. A section chosen by a condition shows
// the value with its sign.
Choice chooseSection(const FormatCode& fc, double v) {
  const int n = fc.numberSections;
  const Condition& c0 = fc.sections[0].condition;
  const bool cond0 = c0.op != CompareOp::kNone;
  const bool cond1 = n > 1 && fc.sections[1].condition.op != CompareOp::kNone;
  if (cond0 || cond1) {
    if (cond0 && c0.matches(v)) return {0, true};
    if (cond1 && fc.sections[1].condition.matches(v)) return {1, true};
    if (!cond0 || n == 1) return {0, true};
    if (n == 2) return {1, true};
    if (cond1) return {2, true};
    return v < 0 ? Choice{1, false} : Choice{2, true};
  }
  if (n == 1) return {0, true};
  if (v < 0) return {1, false};
  if (n == 2 || v > 0) return {0, true};
  return {2, true};
}

void render(const FormatCode& fc, double value, DateSystem dates, std::string& out, bool shortcuts) {
  if (!std::isfinite(value)) {
    out += "#NUM!";
    return;
  }
  if (fc.numberSections == 0) {
    formatGeneral(value, out);
    return;
  }
  const Choice choice = chooseSection(fc, value);
  const Section& s = fc.sections[static_cast<size_t>(choice.index)];
  const double magnitude = std::fabs(value);
  if (s.kind == SectionKind::kDate) {
    renderDate(fc, s, choice.keepSign || dates == DateSystem::k1900 ? value : magnitude, dates, out);
    return;
  }
  if (s.kind == SectionKind::kLiteral) {
    renderLiteral(fc, s, value, out);
    return;
  }
  if (s.kind == SectionKind::kFraction && !fractionInRange(s, magnitude)) {
    out += "#NUM!";
    return;
  }
  if (choice.keepSign && value < 0 && !s.hasGeneral) out += '-';
  switch (s.kind) {
    case SectionKind::kNumber: renderPlain(fc, s, magnitude, value, out, shortcuts); break;
    case SectionKind::kScientific: renderScientific(fc, s, magnitude, value, out); break;
    case SectionKind::kFraction: renderFraction(fc, s, magnitude, value, out); break;
    default: break;
  }
}

}  // namespace

void renderNumber(const FormatCode& fc, double value, DateSystem dates, std::string& out) {
  render(fc, value, dates, out, true);
}

bool renderStraightNumber(const FormatCode& fc, double value, std::string& out) {
  if (!std::isfinite(value)) return false;
  const std::size_t mark = out.size();
  if (value < 0) out += '-';
  if (renderPlainShort(fc, fc.sections[0], std::fabs(value), out)) return true;
  out.resize(mark);
  return false;
}

void renderSingleDate(const FormatCode& fc, double value, DateSystem dates, std::string& out) {
  if (!std::isfinite(value)) {
    out += "#NUM!";
    return;
  }
  renderDate(fc, fc.sections[0], value, dates, out);
}

void renderNumberWithoutShortcuts(const FormatCode& fc, double value, DateSystem dates, std::string& out) {
  render(fc, value, dates, out, false);
}

int sectionFor(const FormatCode& fc, double value) {
  return fc.numberSections == 0 ? -1 : chooseSection(fc, value).index;
}

void renderText(const FormatCode& fc, std::string_view text, std::string& out) {
  // An empty text shows nothing, padding and literals of the text section included.
  if (fc.textSection < 0 || text.empty()) {
    out += text;
    return;
  }
  for (const Token& t : fc.sections[static_cast<size_t>(fc.textSection)].tokens) {
    if (t.type == TokenType::kLiteral) {
      appendLiteral(fc, t, out);
    } else if (t.type == TokenType::kText || t.type == TokenType::kGeneral) {
      out += text;
    }
  }
}

}  // namespace oq::numfmt::detail
