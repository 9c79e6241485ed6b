#include "engine/numfmt/shortcuts.h"

#include "engine/numfmt/digits.h"

namespace oq::numfmt::detail {

namespace {

// Decimals the plain shortcut takes: N = value * 10^(places + scale) must fit
// 64 bits for any value below 10^15 that is not declined on the way.
constexpr int kMostPlaces = 9;

bool isLiteral(const Token& t) { return t.type == TokenType::kLiteral; }

void prepareSection(Section& s) {
  if (s.kind != SectionKind::kNumber || s.hasGeneral || s.hasText || s.integerDigits < 1 ||
      s.fractionDigits > kMostPlaces)
    return;
  const auto& tokens = s.tokens;
  std::size_t i = 0;
  while (i < tokens.size() && isLiteral(tokens[i])) ++i;
  const std::size_t lead = i;
  // Integer placeholders: # and a last 0, so that the integer part shows as
  // its digits (0 for none), grouped or not.
  for (int q = 0; q < s.integerDigits; ++q, ++i) {
    if (i >= tokens.size() || tokens[i].type != TokenType::kDigit || tokens[i].part != DigitPart::kInteger ||
        tokens[i].ch != (q + 1 == s.integerDigits ? '0' : '#'))
      return;
  }
  bool point = false;
  if (i < tokens.size() && tokens[i].type == TokenType::kDecimalPoint) {
    point = true;
    ++i;
    for (int q = 0; q < s.fractionDigits; ++q, ++i) {
      if (i >= tokens.size() || tokens[i].type != TokenType::kDigit || tokens[i].part != DigitPart::kFraction ||
          tokens[i].ch != '0')
        return;
    }
  } else if (s.fractionDigits != 0) {
    return;
  }
  const std::size_t trail = i;
  for (; i < tokens.size(); ++i) {
    if (!isLiteral(tokens[i])) return;
  }
  for (const Token& t : tokens) {
    if (t.type == TokenType::kLiteral) s.straight.literalBytes += t.length;
  }
  s.straight.usable = true;
  s.straight.point = point;
  s.straight.lead = static_cast<std::uint16_t>(lead);
  s.straight.trail = static_cast<std::uint16_t>(trail);
}

// Which parts of the value a date section's fields show.
void settleDateParts(Section& s) {
  s.showsDate = false;
  s.showsTime = false;
  for (const Token& t : s.tokens) {
    switch (dateFieldOf(t.type).part) {
      case DatePart::kCalendar: s.showsDate = true; break;
      case DatePart::kClock: s.showsTime = true; break;
      case DatePart::kElapsed:  // the whole seconds: always worked out
      case DatePart::kNone: break;
    }
  }
}

// The longest text a date section can write (General aside).
void boundDateText(Section& s) {
  if (s.kind != SectionKind::kDate) return;
  settleDateParts(s);
  std::size_t most = 0;
  for (const Token& t : s.tokens) {
    switch (t.type) {
      case TokenType::kLiteral:
      case TokenType::kAP: most += t.length; break;
      case TokenType::kMonthAbbr:
      case TokenType::kMonthName:
      case TokenType::kMonthLetter:
      case TokenType::kDayAbbr:
      case TokenType::kDayName: most += 9; break;
      case TokenType::kEra: most += 6; break;
      case TokenType::kAmPm: most += 2; break;
      case TokenType::kSubSecond: most += 4 + t.width; break;
      default: most += 21 + t.width; break;  // a number of up to 20 digits or `width`
    }
  }
  if (most <= kDateTextBoundLimit) s.dateTextBound = static_cast<std::uint16_t>(most);
}

// The value in units of the last decimal place shown from its exact short
// decimal n / 10^k, rounded half away from zero: for the values near a
// half-way point, where roundScaled cannot tell.
bool unitsFromShortDecimal(const Section& s, double magnitude, std::uint64_t& units) {
  std::uint64_t n = 0;
  int k = 0;
  if (magnitude != 0 && !shortDecimal(magnitude, 15, n, k)) return false;
  const int shift = s.fractionDigits + s.scale - k;
  if (shift >= 0) {
    // n < 10^15 times 10^shift stays below 2^64 up to shift 4.
    if (shift > 4 && (shift > 19 || n > UINT64_MAX / kPow10[shift])) return false;
    units = n * kPow10[shift];
  } else if (-shift > 19) {
    units = 0;  // n is below 10^15
  } else {
    // Half away from zero: add half a unit, then drop the digits below it.
    units = divPow10(n + kPow10[-shift] / 2, -shift);
  }
  return true;
}

}  // namespace

void prepareShortcuts(FormatCode& code) {
  for (Section& s : code.sections) {
    if (s.tokens.size() < UINT16_MAX) prepareSection(s);
    boundDateText(s);
  }
}

bool renderPlainShort(const FormatCode& fc, const Section& s, double magnitude, std::string& out) {
  // The value in units of the last decimal place shown, rounded half away
  // from zero.
  const int places = s.fractionDigits;
  std::uint64_t units;
  if (!roundScaled(magnitude, places + s.scale, units) && !unitsFromShortDecimal(s, magnitude, units)) return false;
  const std::uint64_t whole = divPow10(units, places);

  // Room for the literals, 20 digits, 6 commas, the point and 9 decimals, and
  // the pool's padding, which a short literal is copied with.
  char local[128];
  if (s.straight.literalBytes > sizeof local - 36 - kPoolPadding) return false;
  char* p = local;
  auto literal = [&](const Token& t) {
    if (t.length <= kPoolPadding) {
      std::memcpy(p, fc.pool.data() + t.offset, kPoolPadding);
    } else {
      std::memcpy(p, fc.pool.data() + t.offset, t.length);
    }
    p += t.length;
  };
  for (std::size_t i = 0; i < s.straight.lead; ++i) literal(s.tokens[i]);
  p = s.grouping ? writeGrouped(p, whole) : writeUnsigned(p, whole);
  if (s.straight.point) {
    *p++ = '.';
    writeDigitsBackward(p + places, units - whole * kPow10[places], places);
    p += places;
  }
  for (std::size_t i = s.straight.trail; i < s.tokens.size(); ++i) literal(s.tokens[i]);
  out.append(local, static_cast<std::size_t>(p - local));
  return true;
}

}  // namespace oq::numfmt::detail
