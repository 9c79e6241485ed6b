#include "engine/numfmt/format_code.h"

#include <charconv>

namespace oq::numfmt::detail {

bool Condition::matches(double v) const {
  switch (op) {
    case CompareOp::kNone: return true;
    case CompareOp::kLess: return v < value;
    case CompareOp::kLessEqual: return v <= value;
    case CompareOp::kGreater: return v > value;
    case CompareOp::kGreaterEqual: return v >= value;
    case CompareOp::kEqual: return v == value;
    case CompareOp::kNotEqual: return v != value;
  }
  return true;
}

namespace {

// ---------------------------------------------------------------------------
// Character helpers

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view s, size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (lower(s[i + k]) != word[k]) return false;
  }
  return true;
}

// Bytes of the UTF-8 character that starts at s[i] (1 for a stray byte).
size_t charLength(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t want = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  size_t n = 1;
  while (n < want && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Tokenizing: characters -> raw tokens. What a token means (month or minute,
// grouping or scaling comma, literal letter or date field) is decided later,
// once the whole section is known.

enum class Raw : std::uint8_t {
  kLiteral,
  kPlaceholder,  // 0 # ?
  kPoint,
  kComma,
  kPercent,
  kExponent,  // E+ E- e+ e-
  kSlash,
  kDigit,       // 1 to 9
  kDateLetter,  // y m d h s e b g, `count` repeats
  kElapsed,     // [h] [mm] [ss]
  kAmPm,
  kAP,
  kGeneral,
  kAt,
  kCalendar,  // B1 / B2
};

struct RawToken {
  Raw type = Raw::kLiteral;
  char ch = 0;
  int count = 1;
  bool flag = false;
  std::string_view source;   // the characters of the code it stands for
  std::uint32_t offset = 0;  // literal text in the pool
  std::uint32_t length = 0;
};

// System formats of the en-US program that a locale tag can stand for.
constexpr std::string_view kSystemLongDate = "dddd\\,\\ mmmm\\ d\\,\\ yyyy";
constexpr std::string_view kSystemTime = "h:mm:ss\\ AM/PM";

// The morning/afternoon markers of the East Asian locales (Chinese, Japanese,
// Korean), written in a code the way AM/PM is: each half shows as written.
constexpr std::string_view kLocaleMarkers[] = {
    "\xE4\xB8\x8A\xE5\x8D\x88/\xE4\xB8\x8B\xE5\x8D\x88",  // 上午/下午
    "\xE5\x8D\x88\xE5\x89\x8D/\xE5\x8D\x88\xE5\xBE\x8C",  // 午前/午後
    "\xEC\x98\xA4\xEC\xA0\x84/\xEC\x98\xA4\xED\x9B\x84",  // 오전/오후
};

class Tokenizer {
 public:
  Tokenizer(std::string& pool, Section& section) : pool_(pool), section_(section) {}

  std::vector<RawToken> run(std::string_view s) {
    tokens_.clear();
    scan(s);
    if (!systemFormat_.empty()) {
      // The tag replaces the whole section by the system format.
      tokens_.clear();
      scan(systemFormat_);
    }
    return std::move(tokens_);
  }

 private:
  void scan(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) i = step(s, i);
  }

  void literal(std::string_view text) {
    if (text.empty()) return;
    if (!tokens_.empty() && tokens_.back().type == Raw::kLiteral &&
        tokens_.back().offset + tokens_.back().length == pool_.size()) {
      pool_ += text;
      tokens_.back().length += static_cast<std::uint32_t>(text.size());
      return;
    }
    RawToken t;
    t.type = Raw::kLiteral;
    t.source = text;
    t.offset = static_cast<std::uint32_t>(pool_.size());
    t.length = static_cast<std::uint32_t>(text.size());
    pool_ += text;
    tokens_.push_back(t);
  }

  void push(Raw type, std::string_view source, char ch = 0, int count = 1, bool flag = false) {
    RawToken t;
    t.type = type;
    t.source = source;
    t.ch = ch;
    t.count = count;
    t.flag = flag;
    tokens_.push_back(t);
  }

  size_t step(std::string_view s, size_t i) {
    const char c = s[i];
    switch (c) {
      case '"': {
        const size_t close = s.find('"', i + 1);
        const size_t end = close == std::string_view::npos ? s.size() : close;
        literal(s.substr(i + 1, end - i - 1));
        return end == s.size() ? end : end + 1;
      }
      case '\\': {
        if (i + 1 >= s.size()) return i + 1;
        const size_t n = charLength(s, i + 1);
        literal(s.substr(i + 1, n));
        return i + 1 + n;
      }
      case '_':  // room for the next character: one blank in text
        literal(" ");
        return i + 1 >= s.size() ? i + 1 : i + 1 + charLength(s, i + 1);
      case '*':  // fill to the column width: nothing in text
        return i + 1 >= s.size() ? i + 1 : i + 1 + charLength(s, i + 1);
      case '[': return bracket(s, i);
      case '@': push(Raw::kAt, s.substr(i, 1)); return i + 1;
      case '0':
      case '#':
      case '?': push(Raw::kPlaceholder, s.substr(i, 1), c); return i + 1;
      case '.': push(Raw::kPoint, s.substr(i, 1)); return i + 1;
      case ',': push(Raw::kComma, s.substr(i, 1)); return i + 1;
      case '%': push(Raw::kPercent, s.substr(i, 1)); return i + 1;
      case '/': push(Raw::kSlash, s.substr(i, 1)); return i + 1;
      default: break;
    }
    if (c >= '1' && c <= '9') {
      push(Raw::kDigit, s.substr(i, 1), c);
      return i + 1;
    }
    if (startsWithNoCase(s, i, "general")) {
      push(Raw::kGeneral, s.substr(i, 7));
      return i + 7;
    }
    if (startsWithNoCase(s, i, "am/pm")) {
      push(Raw::kAmPm, s.substr(i, 5));
      return i + 5;
    }
    if (startsWithNoCase(s, i, "a/p")) {
      push(Raw::kAP, s.substr(i, 3));
      return i + 3;
    }
    for (std::string_view marker : kLocaleMarkers) {
      if (static_cast<unsigned char>(c) >= 0xE0 && s.substr(i, marker.size()) == marker) {
        push(Raw::kAP, s.substr(i, marker.size()));
        return i + marker.size();
      }
    }
    const char l = lower(c);
    if ((l == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      push(Raw::kExponent, s.substr(i, 2), c, 1, s[i + 1] == '+');
      return i + 2;
    }
    if (l == 'b' && i + 1 < s.size() && (s[i + 1] == '1' || s[i + 1] == '2')) {
      push(Raw::kCalendar, s.substr(i, 2), s[i + 1]);
      return i + 2;
    }
    if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's' || l == 'e' || l == 'b' || l == 'g') {
      size_t j = i + 1;
      while (j < s.size() && lower(s[j]) == l) ++j;
      push(Raw::kDateLetter, s.substr(i, j - i), l, static_cast<int>(j - i));
      return j;
    }
    const size_t n = charLength(s, i);
    literal(s.substr(i, n));
    return i + n;
  }

  // [Red] [Color10] [>=100] [$€-407] [h] [mm] [ss] and tags we only tolerate.
  size_t bracket(std::string_view s, size_t i) {
    const size_t close = s.find(']', i + 1);
    if (close == std::string_view::npos) {
      literal(s.substr(i));
      return s.size();
    }
    const std::string_view content = s.substr(i + 1, close - i - 1);
    const size_t next = close + 1;
    if (content.empty()) return next;
    const char first = content[0];
    if (first == '<' || first == '>' || first == '=') {
      condition(content);
      return next;
    }
    if (first == '$') {
      std::string_view symbol = content.substr(1);
      const size_t dash = symbol.find('-');
      std::string_view locale;
      if (dash != std::string_view::npos) {
        locale = symbol.substr(dash + 1);
        symbol = symbol.substr(0, dash);
      }
      literal(symbol);
      if (startsWithNoCase(locale, 0, "f800") || startsWithNoCase(locale, 0, "x-sysdate")) {
        systemFormat_ = kSystemLongDate;
      }
      section_.japanese = section_.japanese || isJapanese(locale);
      if (startsWithNoCase(locale, 0, "f400") || startsWithNoCase(locale, 0, "x-systime")) systemFormat_ = kSystemTime;
      return next;
    }
    const char l = lower(first);
    if (l == 'h' || l == 'm' || l == 's') {
      bool same = true;
      for (char k : content) same = same && lower(k) == l;
      if (same) {
        push(Raw::kElapsed, s.substr(i, next - i), l, static_cast<int>(content.size()));
        return next;
      }
    }
    return next;  // colours, [DBNum1], [~buddhist] and the like change nothing in the text
  }

  // A locale id in hex (its low 16 bits: 411, 0411, 3000411) or a language tag.
  static bool isJapanese(std::string_view locale) {
    if (startsWithNoCase(locale, 0, "ja")) return true;
    unsigned long id = 0;
    auto res = std::from_chars(locale.data(), locale.data() + locale.size(), id, 16);
    return res.ec == std::errc() && (id & 0xFFFF) == 0x411;
  }

  void condition(std::string_view content) {
    CompareOp op = CompareOp::kEqual;
    size_t n = 1;
    if (content.substr(0, 2) == "<=")
      op = CompareOp::kLessEqual, n = 2;
    else if (content.substr(0, 2) == ">=")
      op = CompareOp::kGreaterEqual, n = 2;
    else if (content.substr(0, 2) == "<>")
      op = CompareOp::kNotEqual, n = 2;
    else if (content[0] == '<')
      op = CompareOp::kLess;
    else if (content[0] == '>')
      op = CompareOp::kGreater;
    std::string_view rest = content.substr(n);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    double value = 0;
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    auto res = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (res.ec != std::errc()) return;  // not a condition we understand: ignored like a colour
    section_.condition.op = op;
    section_.condition.value = value;
  }

  std::string& pool_;
  Section& section_;
  std::vector<RawToken> tokens_;
  std::string_view systemFormat_;
};

// ---------------------------------------------------------------------------
// Classifying: raw tokens -> the tokens of a number, fraction, scientific,
// date or literal section.

class Classifier {
 public:
  Classifier(std::string& pool, Section& section, std::vector<RawToken>& raw) : pool_(pool), s_(section), raw_(raw) {}

  void run() {
    bool number = false, date = false;
    for (size_t i = 0; i < raw_.size(); ++i) {
      const RawToken& t = raw_[i];
      switch (t.type) {
        case Raw::kPlaceholder: number = true; break;
        case Raw::kPoint:
          // .0 .00 .000 may be fractions of a second; skip the zeros.
          while (i + 1 < raw_.size() && raw_[i + 1].type == Raw::kPlaceholder && raw_[i + 1].ch == '0') ++i;
          break;
        case Raw::kDateLetter:
          // g alone makes a date only where it means something: the Japanese era.
          date = date || t.ch != 'g' || s_.japanese;
          break;
        case Raw::kElapsed:
        case Raw::kAmPm:
        case Raw::kAP: date = true; break;
        default: break;
      }
    }
    if (date && !number) {
      dateSection();
    } else if (hasFraction()) {
      fractionSection();
    } else {
      numberSection();
    }
  }

 private:
  // -- shared --------------------------------------------------------------

  Token& add(TokenType type) {
    s_.tokens.emplace_back();
    s_.tokens.back().type = type;
    return s_.tokens.back();
  }

  void literal(std::string_view text, bool inFraction = false) {
    if (text.empty()) return;
    if (!s_.tokens.empty() && s_.tokens.back().type == TokenType::kLiteral &&
        s_.tokens.back().inFraction == inFraction &&
        s_.tokens.back().offset + s_.tokens.back().length == pool_.size()) {
      pool_ += text;
      s_.tokens.back().length += static_cast<std::uint32_t>(text.size());
      return;
    }
    Token& t = add(TokenType::kLiteral);
    t.offset = static_cast<std::uint32_t>(pool_.size());
    t.length = static_cast<std::uint32_t>(text.size());
    t.inFraction = inFraction;
    pool_ += text;
  }

  void rawLiteral(const RawToken& t, bool inFraction = false) {
    if (t.type == Raw::kLiteral) {
      // Copy first: the pool may grow while appending to itself.
      const std::string text = pool_.substr(t.offset, t.length);
      literal(text, inFraction);
    } else {
      literal(t.source, inFraction);
    }
  }

  // Tokens that mean the same in every kind of number section.
  bool common(const RawToken& t) {
    switch (t.type) {
      case Raw::kGeneral:
        add(TokenType::kGeneral);
        s_.hasGeneral = true;
        return true;
      case Raw::kAt:
        add(TokenType::kText);
        s_.hasText = true;
        return true;
      case Raw::kPercent:
        s_.scale += 2;
        literal("%");
        return true;
      default: return false;
    }
  }

  void digit(char ch, DigitPart part, int& counter, bool inFraction = false) {
    Token& t = add(TokenType::kDigit);
    t.ch = ch;
    t.part = part;
    t.index = static_cast<std::uint16_t>(counter++);
    t.inFraction = inFraction;
  }

  // -- dates ---------------------------------------------------------------

  void dateSection() {
    s_.kind = SectionKind::kDate;
    for (size_t i = 0; i < raw_.size(); ++i) {
      const RawToken& t = raw_[i];
      switch (t.type) {
        case Raw::kDateLetter: dateLetter(t); break;
        case Raw::kPoint: {
          int zeros = 0;
          while (i + 1 < raw_.size() && raw_[i + 1].type == Raw::kPlaceholder && raw_[i + 1].ch == '0') {
            ++zeros;
            ++i;
          }
          if (zeros == 0) {
            literal(".");
          } else {
            add(TokenType::kSubSecond).width = static_cast<std::uint8_t>(zeros);
            if (zeros > s_.subSecondDigits) s_.subSecondDigits = zeros;
          }
          break;
        }
        case Raw::kElapsed: {
          Token& e = add(t.ch == 'h'   ? TokenType::kElapsedHours
                         : t.ch == 'm' ? TokenType::kElapsedMinutes
                                       : TokenType::kElapsedSeconds);
          e.width = static_cast<std::uint8_t>(t.count > 20 ? 20 : t.count);
          break;
        }
        case Raw::kAmPm:
          add(TokenType::kAmPm);
          s_.twelveHour = true;
          break;
        case Raw::kAP: {
          // Shown as written: A/P gives "A"/"P", a/p gives "a"/"p", 上午/下午
          // gives "上午"/"下午". The pool holds both halves, `width` bytes
          // for the morning one.
          const size_t slash = t.source.find('/');
          Token& a = add(TokenType::kAP);
          a.offset = static_cast<std::uint32_t>(pool_.size());
          a.length = static_cast<std::uint32_t>(t.source.size() - 1);
          a.width = static_cast<std::uint8_t>(slash);
          pool_ += t.source.substr(0, slash);
          pool_ += t.source.substr(slash + 1);
          s_.twelveHour = true;
          break;
        }
        case Raw::kExponent:  // e+ in a date: the year, then the sign
          add(TokenType::kYear4);
          literal(t.source.substr(1));
          break;
        case Raw::kCalendar: s_.hijri = t.ch == '2'; break;
        case Raw::kGeneral:
          add(TokenType::kGeneral);
          s_.hasGeneral = true;
          break;
        case Raw::kAt:
          add(TokenType::kText);
          s_.hasText = true;
          break;
        default: rawLiteral(t); break;
      }
    }
    resolveMonthOrMinute();
  }

  void dateLetter(const RawToken& t) {
    const int n = t.count;
    switch (t.ch) {
      case 'y': add(n <= 2 ? TokenType::kYear2 : TokenType::kYear4); break;
      case 'e':
        if (s_.japanese) {
          add(TokenType::kEraYear).width = static_cast<std::uint8_t>(n > 1 ? 2 : 1);
        } else {
          add(TokenType::kYear4);
        }
        break;
      case 'g': add(TokenType::kEra).width = static_cast<std::uint8_t>(n > 3 ? 3 : n); break;
      case 'b': add(n <= 2 ? TokenType::kBuddhistYear2 : TokenType::kBuddhistYear4); break;
      case 'd':
        add(n == 1 ? TokenType::kDay : n == 2 ? TokenType::kDay2 : n == 3 ? TokenType::kDayAbbr : TokenType::kDayName);
        break;
      case 'h': add(n == 1 ? TokenType::kHour : TokenType::kHour2); break;
      case 's': add(n == 1 ? TokenType::kSecond : TokenType::kSecond2); break;
      case 'm':
        if (n <= 2) {
          add(TokenType::kMonthOrMinute).width = static_cast<std::uint8_t>(n);
        } else {
          add(n == 3 ? TokenType::kMonthAbbr : n == 5 ? TokenType::kMonthLetter : TokenType::kMonthName);
        }
        break;
      default: break;
    }
  }

  static bool isField(TokenType t) {
    return t != TokenType::kLiteral && t != TokenType::kSubSecond && t != TokenType::kAmPm && t != TokenType::kAP &&
           t != TokenType::kGeneral && t != TokenType::kText;
  }

  // m and mm are minutes right after an hour or right before a second field
  // (literals between do not count), months otherwise.
  void resolveMonthOrMinute() {
    auto& tokens = s_.tokens;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].type != TokenType::kMonthOrMinute) continue;
      bool minute = false;
      for (size_t k = i; k-- > 0;) {
        if (!isField(tokens[k].type)) continue;
        const TokenType p = tokens[k].type;
        minute = p == TokenType::kHour || p == TokenType::kHour2 || p == TokenType::kElapsedHours;
        break;
      }
      if (!minute) {
        for (size_t k = i + 1; k < tokens.size(); ++k) {
          if (!isField(tokens[k].type)) continue;
          const TokenType n = tokens[k].type;
          minute = n == TokenType::kSecond || n == TokenType::kSecond2 || n == TokenType::kElapsedSeconds;
          break;
        }
      }
      const bool two = tokens[i].width == 2;
      tokens[i].type =
          minute ? (two ? TokenType::kMinute2 : TokenType::kMinute) : (two ? TokenType::kMonth2 : TokenType::kMonth);
    }
  }

  // -- fractions -----------------------------------------------------------

  // A slash with a placeholder somewhere before it and a placeholder or a
  // digit after it (blanks between allowed).
  bool hasFraction() {
    bool before = false;
    for (size_t i = 0; i < raw_.size(); ++i) {
      const Raw t = raw_[i].type;
      if (t == Raw::kExponent || t == Raw::kPoint) return false;
      if (t == Raw::kPlaceholder) before = true;
      if (t == Raw::kSlash && before) {
        size_t k = i + 1;
        while (k < raw_.size() && raw_[k].type == Raw::kLiteral) ++k;
        if (k < raw_.size() && (raw_[k].type == Raw::kPlaceholder || raw_[k].type == Raw::kDigit)) {
          slash_ = i;
          return true;
        }
      }
    }
    return false;
  }

  void fractionSection() {
    s_.kind = SectionKind::kFraction;
    // The numerator is the run of placeholders closest before the slash.
    size_t numEnd = slash_;
    while (numEnd > 0 && raw_[numEnd - 1].type != Raw::kPlaceholder) --numEnd;
    size_t numStart = numEnd;
    while (numStart > 0 && raw_[numStart - 1].type == Raw::kPlaceholder) --numStart;

    int intCount = 0, numCount = 0, denCount = 0;
    for (size_t i = 0; i < numStart; ++i) {
      const RawToken& t = raw_[i];
      if (t.type == Raw::kPlaceholder) {
        digit(t.ch, DigitPart::kInteger, intCount);
      } else if (t.type == Raw::kComma && i > 0 && raw_[i - 1].type == Raw::kPlaceholder && i + 1 < numStart &&
                 raw_[i + 1].type == Raw::kPlaceholder) {
        s_.grouping = true;
      } else if (!common(t)) {
        rawLiteral(t);
      }
    }
    for (size_t i = numStart; i < numEnd; ++i) digit(raw_[i].ch, DigitPart::kNumerator, numCount, true);
    for (size_t i = numEnd; i < slash_; ++i) rawLiteral(raw_[i], true);
    add(TokenType::kFractionSlash).inFraction = true;

    size_t i = slash_ + 1;
    while (i < raw_.size() && raw_[i].type == Raw::kLiteral) rawLiteral(raw_[i++], true);
    if (i < raw_.size() && raw_[i].type == Raw::kDigit) {
      // A fixed denominator: 2, 16, 100...
      std::uint32_t value = 0;
      std::string text;
      while (i < raw_.size() &&
             (raw_[i].type == Raw::kDigit || (raw_[i].type == Raw::kPlaceholder && raw_[i].ch == '0'))) {
        const char ch = raw_[i].type == Raw::kDigit ? raw_[i].ch : '0';
        if (value < 100000000) value = value * 10 + static_cast<std::uint32_t>(ch - '0');
        text += ch;
        ++i;
      }
      s_.fixedDenominator = value;
      Token& t = add(TokenType::kFixedDenominator);
      t.offset = static_cast<std::uint32_t>(pool_.size());
      t.length = static_cast<std::uint32_t>(text.size());
      t.inFraction = true;
      pool_ += text;
    } else {
      while (i < raw_.size() && raw_[i].type == Raw::kPlaceholder) {
        digit(raw_[i].ch, DigitPart::kDenominator, denCount, true);
        ++i;
      }
    }
    for (; i < raw_.size(); ++i) {
      if (!common(raw_[i])) rawLiteral(raw_[i]);
    }
    s_.integerDigits = intCount;
    s_.numeratorDigits = numCount;
    s_.denominatorDigits = denCount;
  }

  // -- plain and scientific numbers ----------------------------------------

  // The decimal point is the first . after a placeholder, or the first . when
  // no placeholder comes before any (".00"); other dots are text ("Rs.0.00").
  size_t decimalPoint() const {
    size_t first = raw_.size();
    bool placeholder = false;
    for (size_t i = 0; i < raw_.size(); ++i) {
      if (raw_[i].type == Raw::kPlaceholder) placeholder = true;
      if (raw_[i].type != Raw::kPoint) continue;
      if (placeholder) return i;
      if (first == raw_.size()) first = i;
    }
    return first;
  }

  void numberSection() {
    enum class State { kInteger, kFraction, kExponent } state = State::kInteger;
    int counts[3] = {0, 0, 0};
    const size_t point = decimalPoint();
    for (size_t i = 0; i < raw_.size(); ++i) {
      const RawToken& t = raw_[i];
      switch (t.type) {
        case Raw::kPlaceholder:
          if (state == State::kInteger) {
            if (t.ch != '0') s_.integerAllZero = false;
            digit(t.ch, DigitPart::kInteger, counts[0]);
          } else if (state == State::kFraction) {
            digit(t.ch, DigitPart::kFraction, counts[1]);
          } else {
            digit(t.ch, DigitPart::kExponent, counts[2]);
          }
          break;
        case Raw::kPoint:
          if (i == point && state == State::kInteger) {
            add(TokenType::kDecimalPoint);
            state = State::kFraction;
          } else {
            literal(".");
          }
          break;
        case Raw::kExponent:
          if (state != State::kExponent && i + 1 < raw_.size() && raw_[i + 1].type == Raw::kPlaceholder) {
            Token& e = add(TokenType::kExponent);
            e.ch = t.ch;
            e.plus = t.flag;
            state = State::kExponent;
          } else {
            rawLiteral(t);
          }
          break;
        case Raw::kComma: i = comma(i, state == State::kInteger); break;
        default:
          if (!common(t)) rawLiteral(t);
          break;
      }
    }
    s_.integerDigits = counts[0];
    s_.fractionDigits = counts[1];
    s_.exponentDigits = counts[2];
    if (counts[2] > 0) {
      s_.kind = SectionKind::kScientific;
    } else if (counts[0] + counts[1] > 0) {
      s_.kind = SectionKind::kNumber;
    } else {
      s_.kind = SectionKind::kLiteral;
    }
  }

  // A comma between integer placeholders groups thousands; a run of commas
  // right after the last placeholder divides by 1000 each; any other comma
  // is text. Returns the index of the run's last comma.
  size_t comma(size_t i, bool inInteger) {
    size_t j = i;
    while (j + 1 < raw_.size() && raw_[j + 1].type == Raw::kComma) ++j;
    const bool afterDigit = i > 0 && raw_[i - 1].type == Raw::kPlaceholder;
    const bool beforeDigit = j + 1 < raw_.size() && raw_[j + 1].type == Raw::kPlaceholder;
    if (inInteger && afterDigit && beforeDigit) {
      s_.grouping = true;
    } else if (afterDigit && !beforeDigit) {
      s_.scale -= 3 * static_cast<int>(j - i + 1);
    } else {
      for (size_t k = i; k <= j; ++k) literal(",");
    }
    return j;
  }

  std::string& pool_;
  Section& s_;
  std::vector<RawToken>& raw_;
  size_t slash_ = 0;
};

}  // namespace

DateField dateFieldOf(TokenType type) {
  switch (type) {
    case TokenType::kLiteral:
    case TokenType::kGeneral:
    case TokenType::kText: return {DatePart::kNone, FieldText::kNone};
    case TokenType::kYear2:
    case TokenType::kBuddhistYear2:
    case TokenType::kMonth:
    case TokenType::kMonth2:
    case TokenType::kDay:
    case TokenType::kDay2: return {DatePart::kCalendar, FieldText::kShortNumber};
    case TokenType::kYear4:
    case TokenType::kBuddhistYear4:
    case TokenType::kEraYear: return {DatePart::kCalendar, FieldText::kNumber};
    case TokenType::kMonthAbbr:
    case TokenType::kMonthName:
    case TokenType::kMonthLetter:
    case TokenType::kDayAbbr:
    case TokenType::kDayName: return {DatePart::kCalendar, FieldText::kName};
    case TokenType::kEra: return {DatePart::kCalendar, FieldText::kEra};
    case TokenType::kHour:
    case TokenType::kHour2:
    case TokenType::kMinute:
    case TokenType::kMinute2:
    case TokenType::kSecond:
    case TokenType::kSecond2: return {DatePart::kClock, FieldText::kShortNumber};
    case TokenType::kSubSecond: return {DatePart::kClock, FieldText::kNumber};
    case TokenType::kAmPm: return {DatePart::kClock, FieldText::kName};
    case TokenType::kAP: return {DatePart::kClock, FieldText::kAsWritten};
    case TokenType::kElapsedHours:
    case TokenType::kElapsedMinutes:
    case TokenType::kElapsedSeconds: return {DatePart::kElapsed, FieldText::kNumber};
    case TokenType::kDigit:
    case TokenType::kDecimalPoint:
    case TokenType::kExponent:
    case TokenType::kFractionSlash:
    case TokenType::kFixedDenominator:
    case TokenType::kMonthOrMinute: break;
  }
  // No field of a date section already classified: should one stand there, the date is
  // worked out to be safe, and its text is never taken for plain.
  return {DatePart::kCalendar, FieldText::kNone};
}

std::vector<std::string_view> splitSections(std::string_view code) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    if (c == '"') {
      const size_t close = code.find('"', i + 1);
      i = close == std::string_view::npos ? code.size() : close + 1;
    } else if (c == '[') {
      const size_t close = code.find(']', i + 1);
      i = close == std::string_view::npos ? code.size() : close + 1;
    } else if (c == '\\' || c == '_' || c == '*') {
      i += 1 + (i + 1 < code.size() ? charLength(code, i + 1) : 0);
    } else if (c == ';') {
      parts.push_back(code.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  parts.push_back(code.substr(start));
  return parts;
}

FormatCode parseFormatCode(std::string_view code) {
  FormatCode fc;
  std::vector<std::string_view> parts = splitSections(code);
  // The program reads no more than four sections.
  if (parts.size() > 4) parts.resize(4);
  bool blank = true;
  for (char c : code) blank = blank && c == ' ';
  if (blank) parts.assign(1, std::string_view("General"));

  for (std::string_view part : parts) {
    fc.sections.emplace_back();
    Section& section = fc.sections.back();
    Tokenizer tokenizer(fc.pool, section);
    std::vector<RawToken> raw = tokenizer.run(part);
    Classifier(fc.pool, section, raw).run();
  }

  const int n = static_cast<int>(fc.sections.size());
  const Section& last = fc.sections.back();
  if (n == 4) {
    fc.textSection = 3;
    fc.numberSections = 3;
  } else if (last.hasText && last.kind == SectionKind::kLiteral) {
    // A last section with @ is for text; numbers use those before it.
    fc.textSection = n - 1;
    fc.numberSections = n - 1;
  } else {
    fc.numberSections = n;
  }
  for (int i = 0; i < fc.numberSections; ++i) {
    fc.isDate = fc.isDate || fc.sections[static_cast<size_t>(i)].kind == SectionKind::kDate;
  }
  fc.pool.append(kPoolPadding, '\0');
  return fc;
}

}  // namespace oq::numfmt::detail
