#include "engine/export/yaml_text.h"

#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace oq {

namespace {

// UTF-8 decoding

// Decodes the sequence at s[i]; returns its code point and sets len, or returns -1
// (len 1) for a byte that does not start a well-formed sequence.
std::int32_t decodeUtf8(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  std::size_t need;
  std::int32_t cp;
  std::int32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (i + need >= s.size()) return -1;
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = need + 1;
  return cp;
}

// Code points above ASCII that a plain scalar may not hold: C1 controls (U+0085
// is a line break to YAML 1.1 readers), the Unicode line and paragraph separators,
// the byte-order mark and the two non-characters YAML excludes.
bool needsEscape(std::int32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

// Character classes of the plain-scalar scan

enum : std::uint8_t {
  kOrdinary = 0,
  kControl = 1,  // below 32 and 127: tab, line breaks and the rest
  kColon = 2,
  kHash = 3,
  kHigh = 4,  // start or continuation of a multi-byte sequence
};

constexpr std::array<std::uint8_t, 256> makeClassTable() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 32; ++b) t[b] = kControl;
  t[127] = kControl;
  t[':'] = kColon;
  t['#'] = kHash;
  for (int b = 128; b < 256; ++b) t[b] = kHigh;
  return t;
}
constexpr auto kClass = makeClassTable();

// Characters that may not open a plain scalar at all.
constexpr std::string_view kIndicators = "#&*!|>'\"%@`[]{},";

// What the first character alone says: an indicator, or one of "- ? :" that
// opens a plain scalar only when a non-blank follows. Most texts start with a
// letter or a digit and pass with one look-up.
enum : std::uint8_t { kPlainStart = 0, kIndicatorStart = 1, kDashLikeStart = 2 };

constexpr std::array<std::uint8_t, 256> makeStartTable() {
  std::array<std::uint8_t, 256> t{};
  for (char c : kIndicators) t[static_cast<unsigned char>(c)] = kIndicatorStart;
  t['-'] = t['?'] = t[':'] = kDashLikeStart;
  return t;
}
constexpr auto kStart = makeStartTable();

// True when none of the 8 bytes at p needs a look: no control, no byte of a
// multi-byte sequence, no ':' or '#'. Lets the scan pass ordinary text a word
// at a time.
[[gnu::always_inline]] inline bool ordinaryWord(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if (w & kHighs) return false;
  // With every high bit clear, a byte below the bound borrows into its own high bit.
  auto hasByteBelow = [&](std::uint64_t bound) { return ((w - bound * kOnes) & ~w & kHighs) != 0; };
  auto hasByte = [&](std::uint64_t b) {
    const std::uint64_t x = w ^ (b * kOnes);
    return ((x - kOnes) & ~x & kHighs) != 0;
  };
  return !hasByteBelow(0x20) && !hasByte(0x7F) && !hasByte(':') && !hasByte('#');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 or 2 (or exactly `n` when exact) digits at s[i].
bool readDigits(std::string_view s, std::size_t& i, int minLen, int maxLen, int& value) {
  int len = 0;
  value = 0;
  while (i < s.size() && len < maxLen && isDigit(s[i])) {
    value = value * 10 + (s[i] - '0');
    ++i, ++len;
  }
  return len >= minLen;
}

bool validDate(int y, int m, int d) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && d == 29 && !leap);
}

// A YAML 1.1 timestamp's shape: 2002-12-14, or 2001-12-14t21:59:43.10-05:00 and
// the forms between (the readers' pattern). Fills the fields it has; the zone
// offset in minutes. False where the text is not shaped so.
struct Timestamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zoneMinutes = 0;
};
bool parseTimestamp(std::string_view s, Timestamp& t) {
  std::size_t i = 0;
  if (!readDigits(s, i, 4, 4, t.year) || i != 4 || i >= s.size() || s[i] != '-') return false;
  ++i;
  const std::size_t monthAt = i;
  if (!readDigits(s, i, 1, 2, t.month) || i >= s.size() || s[i] != '-') return false;
  const bool twoDigitMonth = i - monthAt == 2;
  ++i;
  const std::size_t dayAt = i;
  if (!readDigits(s, i, 1, 2, t.day)) return false;
  // The date alone takes two digits each.
  if (i == s.size()) return twoDigitMonth && i - dayAt == 2;
  // The date-and-time form.
  if (s[i] == 'T' || s[i] == 't') {
    ++i;
  } else if (s[i] == ' ' || s[i] == '\t') {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  } else {
    return false;
  }
  if (!readDigits(s, i, 1, 2, t.hour) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!readDigits(s, i, 2, 2, t.minute) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!readDigits(s, i, 2, 2, t.second)) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  std::size_t j = i;
  while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
  if (j == s.size()) return j == i;  // trailing blanks without a zone do not match the pattern
  if (s[j] == 'Z') return j + 1 == s.size();
  if (s[j] != '+' && s[j] != '-') return false;
  ++j;
  int zoneHours = 0, zoneMinutes = 0;
  if (!readDigits(s, j, 1, 2, zoneHours)) return false;
  if (j < s.size() && s[j] == ':') {
    ++j;
    if (!readDigits(s, j, 2, 2, zoneMinutes)) return false;
  }
  t.zoneMinutes = zoneHours * 60 + zoneMinutes;
  return j == s.size();
}

// YAML 1.1 readers (PyYAML among them) take a plain scalar shaped like a timestamp
// as a date and fail outright when its fields are out of range ("2021-02-30").
// Returns true for such a text: it must be quoted to read back at all.
[[gnu::noinline]] bool isBrokenTimestamp(std::string_view s) {
  if (s.size() < 8 || s[4] != '-') return false;
  Timestamp t;
  if (!parseTimestamp(s, t)) return false;
  // A zone offset of a whole day or more is refused as well ("+24", "+23:60").
  return !validDate(t.year, t.month, t.day) || t.hour > 23 || t.minute > 59 || t.second > 59 ||
         t.zoneMinutes >= 24 * 60;
}

// "0x_", "-0b__": shaped like a YAML 1.1 hexadecimal or binary integer, but with
// no digit among the underscores, which those readers fail to construct.
[[gnu::noinline]] bool isDigitlessPrefixedInt(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'b')) return false;
  return s.find_first_not_of('_', 2) == std::string_view::npos;
}

#if defined(__SSE2__)
// True when none of the n bytes at p (n at most 16, 16 readable) needs a
// look, as ordinaryWord tells for 8: one comparison of each kind for all.
[[gnu::always_inline]] inline bool ordinaryBlock(const char* p, std::size_t n) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Compared as signed bytes, those of multi-byte sequences are below 32 too.
  const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  const __m128i del = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F));
  const __m128i colon = _mm_cmpeq_epi8(v, _mm_set1_epi8(':'));
  const __m128i hash = _mm_cmpeq_epi8(v, _mm_set1_epi8('#'));
  const auto mask =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, del), _mm_or_si128(colon, hash))));
  return (mask & ((1u << n) - 1)) == 0;
}
#endif

[[gnu::always_inline]] inline bool plainScalarSafe(std::string_view s, bool padded) {
  const std::size_t n = s.size();
  if (n == 0) return true;
  const char first = s[0];
  switch (kStart[static_cast<unsigned char>(first)]) {
    case kPlainStart: break;
    case kIndicatorStart: return false;
    default:
      if (n == 1 || s[1] == ' ') return false;
  }
  if (first == ' ' || s[n - 1] == ' ' || s[n - 1] == ':') return false;
  std::size_t start = 0;
#if defined(__SSE2__)
  if (padded && n <= kPlainScanPadding && ordinaryBlock(s.data(), n)) {
    start = n;
  } else
#endif
      if (n >= 8) {
    while (start + 8 <= n && ordinaryWord(s.data() + start)) start += 8;
    // The last bytes as one word, overlapping the ones already passed.
    if (start < n && start + 8 > n && ordinaryWord(s.data() + n - 8)) start = n;
  }
  for (std::size_t i = start; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::uint8_t kind = kClass[b];
    if (kind == kOrdinary) continue;
    switch (kind) {
      case kControl: return false;
      case kColon:
        if (i + 1 < n && s[i + 1] == ' ') return false;
        continue;
      case kHash:
        if (i > 0 && s[i - 1] == ' ') return false;
        continue;
      default: {
        std::size_t len;
        const std::int32_t cp = decodeUtf8(s, i, len);
        if (cp < 0 || needsEscape(cp)) return false;
        i += len - 1;
      }
    }
  }
  // Texts that YAML 1.1 readers give a meaning they cannot construct: "=" (the
  // value key), "<<" (the merge key, which wants a mapping), impossible dates and
  // integers without digits.
  if (first == '=' || first == '<') return !(s == "=" || s == "<<");
  // Most texts are ruled out of the two shapes by a byte or two, here.
  if (isDigit(first) && n >= 8 && s[4] == '-' && isBrokenTimestamp(s)) return false;
  if (isDigit(first) || first == '+' || first == '-') {
    const std::size_t zero = first == '0' ? 0 : 1;
    if (n > zero + 2 && s[zero] == '0' && (s[zero + 1] == 'x' || s[zero + 1] == 'b') && isDigitlessPrefixedInt(s))
      return false;
  }
  return true;
}

}  // namespace

bool isPlainScalarSafe(std::string_view s) { return plainScalarSafe(s, false); }

bool isPaddedPlainScalarSafe(std::string_view s) { return plainScalarSafe(s, true); }

namespace {

// Reads [0-9_]* at s[i] after a digit there; false when s[i] is no digit.
bool readDigitRun(std::string_view s, std::size_t& i) {
  if (i >= s.size() || !isDigit(s[i])) return false;
  while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  return true;
}

// An exponent at s[i] to the end: [eE][-+]?[0-9]+ (YAML 1.1 wants the sign,
// 1.2 does not; either reader counts).
bool isExponentTail(std::string_view s, std::size_t i) {
  if (i >= s.size() || (s[i] != 'e' && s[i] != 'E')) return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (!isDigit(s[i])) return false;
  return true;
}

// After an optional sign: the decimal, octal and sexagesimal integers and the
// floats of both versions.
bool isNumberText(std::string_view t) {
  std::size_t i = 0;
  if (!t.empty() && t[0] == '.') {
    // A YAML 1.2 reader takes digit separators right after the point: "._5"
    // is a float, and "._" one that cannot be read.
    ++i;
    const std::size_t digits = i;
    while (i < t.size() && (isDigit(t[i]) || t[i] == '_')) ++i;
    if (i == digits) return false;
    return i == t.size() || isExponentTail(t, i);
  }
  if (!readDigitRun(t, i)) return false;
  if (i == t.size()) return true;
  if (t[i] == ':') {
    // 190:20:30, 190:20:30.15
    while (i < t.size() && t[i] == ':') {
      ++i;
      const std::size_t at = i;
      while (i < t.size() && i - at < 2 && isDigit(t[i])) ++i;
      if (i == at || (i - at == 2 && t[at] > '5')) return false;
    }
    if (i == t.size()) return true;
    if (t[i] != '.') return false;
    ++i;
    while (i < t.size() && (isDigit(t[i]) || t[i] == '_')) ++i;
    return i == t.size();
  }
  if (t[i] == '.') {
    ++i;
    while (i < t.size() && (isDigit(t[i]) || t[i] == '_')) ++i;
    return i == t.size() || isExponentTail(t, i);
  }
  return isExponentTail(t, i);
}

// 0x1F, 0o17, 0b101 (underscores allowed, as YAML 1.1 does).
bool isPrefixedInteger(std::string_view t) {
  if (t.size() < 3 || t[0] != '0') return false;
  std::string_view digits;
  switch (t[1]) {
    case 'x': digits = "0123456789abcdefABCDEF_"; break;
    case 'o': digits = "01234567_"; break;
    case 'b': digits = "01_"; break;
    default: return false;
  }
  return t.find_first_not_of(digits, 2) == std::string_view::npos;
}

bool isTimestamp(std::string_view s) {
  Timestamp t;
  return parseTimestamp(s, t);
}

}  // namespace

bool resolvesToNonString(std::string_view s) {
  if (s.empty()) return true;
  if (s.size() <= 5) {
    static constexpr std::string_view kWords[] = {"~",    "null",  "Null",  "NULL",  "y",   "Y",  "yes",  "Yes",
                                                  "YES",  "n",     "N",     "no",    "No",  "NO", "true", "True",
                                                  "TRUE", "false", "False", "FALSE", "on",  "On", "ON",   "off",
                                                  "Off",  "OFF",   ".nan",  ".NaN",  ".NAN"};
    for (std::string_view w : kWords)
      if (s == w) return true;
  }
  const char first = s[0];
  if (!isDigit(first) && first != '+' && first != '-' && first != '.') return false;
  std::string_view t = s;
  if (first == '+' || first == '-') t.remove_prefix(1);
  if (t == ".inf" || t == ".Inf" || t == ".INF") return true;
  // After a sign, a YAML 1.2 reader takes any run of digits and separators
  // for an integer, one that starts with a separator too: "-_1" is -1, and
  // "-_" one that cannot be read.
  if (t.size() < s.size() && !t.empty() && t.find_first_not_of("0123456789_") == std::string_view::npos) return true;
  return isPrefixedInteger(t) || isNumberText(t) || (isDigit(first) && isTimestamp(s));
}

void appendDoubleQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  std::size_t runStart = 0;
  auto flushRun = [&](std::size_t end) { out.append(s.data() + runStart, end - runStart); };
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const char* escape = nullptr;
    char hexBuf[12];
    std::size_t len = 1;
    if (b >= 0x20 && b < 0x7F) {
      if (b == '"')
        escape = "\\\"";
      else if (b == '\\')
        escape = "\\\\";
    } else if (b < 0x80) {
      switch (b) {
        case 0x00: escape = "\\0"; break;
        case 0x07: escape = "\\a"; break;
        case 0x08: escape = "\\b"; break;
        case 0x09: escape = "\\t"; break;
        case 0x0A: escape = "\\n"; break;
        case 0x0B: escape = "\\v"; break;
        case 0x0C: escape = "\\f"; break;
        case 0x0D: escape = "\\r"; break;
        case 0x1B: escape = "\\e"; break;
        default:
          hexBuf[0] = '\\', hexBuf[1] = 'x', hexBuf[2] = kHex[b >> 4], hexBuf[3] = kHex[b & 15];
          hexBuf[4] = 0;
          escape = hexBuf;
      }
    } else {
      const std::int32_t cp = decodeUtf8(s, i, len);
      if (cp < 0) {
        escape = "\xEF\xBF\xBD";  // U+FFFD
      } else if (cp <= 0x9F) {
        hexBuf[0] = '\\', hexBuf[1] = 'x', hexBuf[2] = kHex[cp >> 4], hexBuf[3] = kHex[cp & 15];
        hexBuf[4] = 0;
        escape = hexBuf;
      } else if (needsEscape(cp)) {
        hexBuf[0] = '\\', hexBuf[1] = 'u';
        for (int k = 0; k < 4; ++k) hexBuf[2 + k] = kHex[(cp >> (12 - 4 * k)) & 15];
        hexBuf[6] = 0;
        escape = hexBuf;
      }
    }
    if (escape) {
      flushRun(i);
      out += escape;
      runStart = i + len;
    }
    i += len;
  }
  flushRun(s.size());
  out += '"';
}

void appendScalar(std::string& out, std::string_view text, bool quoteTyped) {
  if (isPlainScalarSafe(text) && !(quoteTyped && resolvesToNonString(text))) {
    out += text;
  } else {
    appendDoubleQuoted(out, text);
  }
}

std::string columnLetters(std::int32_t column) {
  std::string s;
  while (column > 0) {
    --column;
    s.insert(s.begin(), static_cast<char>('A' + column % 26));
    column /= 26;
  }
  return s;
}

std::vector<std::string> uniqueKeys(std::vector<std::string> headers) {
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, int> occurrences;
  taken.reserve(headers.size() * 2);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    std::string& key = headers[i];
    if (key.empty()) key = columnLetters(static_cast<std::int32_t>(i + 1));
    int& seen = occurrences[key];
    ++seen;
    if (taken.count(key)) {
      int n = seen;
      std::string candidate;
      do {
        candidate = key;
        candidate += '_';
        candidate += std::to_string(n++);
      } while (taken.count(candidate));
      key = std::move(candidate);
    }
    taken.insert(key);
  }
  return headers;
}

void appendKeyIntro(std::string& out, std::string_view key, std::string_view indent, bool quoteTyped) {
  const std::size_t from = out.size();
  appendScalar(out, key, quoteTyped);
  // Measured in bytes: yaml-cpp counts the limit that way, so a key of fewer
  // characters but more bytes than the limit must be explicit too.
  if (out.size() - from <= kImplicitKeyLimit) {
    out += ": ";
    return;
  }
  out.insert(from, "? ");
  out += "\r\n";
  out += indent;
  out += ": ";
}

}  // namespace oq
