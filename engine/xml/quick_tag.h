#pragma once
// Start tags read straight from the buffered bytes, for the readers' quick
// paths over their commonest tags, in step with what the scanner accepts:
// anything it would look at twice (markup, a long tag, a fault, bytes running
// out) is left to it, the one to check and report it.

#include <bit>
#include <cstddef>
#include <string_view>

#include "engine/xml/xml_chars.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace oq::xml {

// The attributes of a start tag read straight from the bytes, by local name.
struct TagAttributes {
  static constexpr std::size_t kMax = 12;
  struct Attr {
    std::string_view local, value;
  };
  Attr list[kMax];
  std::size_t count = 0;
  // The first of that local name, as the scanner's lookup has it.
  bool operator()(std::string_view local, std::string_view& value) const {
    for (std::size_t i = 0; i < count; ++i)
      if (list[i].local == local) {
        value = list[i].value;
        return true;
      }
    return false;
  }
};

// Tags longer than this are left to the scanner, far below any limit it sets,
// so that it is the one to judge a long tag.
inline constexpr std::size_t kQuickTagMax = 4096;

// The first byte in [q, limit) that ends a name, or limit; `colon` is set to
// the name's last ':' where it has one, for its local part. Most names of a
// sheet are a letter or two, looked at one by one; those of the OpenDocument
// content run to a dozen bytes and more, so past the first eight sixteen are
// looked at a step where SSE2 is there.
[[gnu::always_inline]] inline const char* nameEnd(const char* q, const char* limit, const char*& colon) {
  colon = nullptr;
  for (const char* first = limit - q > 8 ? q + 8 : limit; q < first; ++q) {
    if (isNameEnd(*q)) return q;
    if (*q == ':') colon = q;
  }
#if defined(__SSE2__)
  while (limit - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const auto is = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i space = _mm_or_si128(_mm_or_si128(is(' '), is('\t')), _mm_or_si128(is('\n'), is('\r')));
    const __m128i marks = _mm_or_si128(_mm_or_si128(is('/'), is('>')), _mm_or_si128(is('='), is('<')));
    const __m128i quotes = _mm_or_si128(is('"'), is('\''));
    const auto ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(space, marks), quotes)));
    auto colons = static_cast<unsigned>(_mm_movemask_epi8(is(':')));
    if (ends) {
      const unsigned at = static_cast<unsigned>(std::countr_zero(ends));
      colons &= (1u << at) - 1;
      if (colons) colon = q + (31 - std::countl_zero(colons));
      return q + at;
    }
    if (colons) colon = q + (31 - std::countl_zero(colons));
    q += 16;
  }
#endif
  for (; q < limit && !isNameEnd(*q); ++q)
    if (*q == ':') colon = q;
  return q;
}

// The first `quote` in [q, limit), or limit.
inline const char* quoteAt(const char* q, const char* limit, char quote) {
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(quote);
  while (limit - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const auto hit = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)));
    if (hit) return q + std::countr_zero(hit);
    q += 16;
  }
#endif
  while (q < limit && *q != quote) ++q;
  return q;
}

// One attribute at q, its name first: name, '=' and a value in either quote,
// white space around the '='. Its local name (after the name's last ':') and
// its value as written, and the byte past the closing quote; null where it is
// written otherwise or runs to `limit`.
[[gnu::always_inline]] inline const char* readAttribute(const char* q, const char* limit, std::string_view& local,
                                                        std::string_view& value) {
  const char* ab = q;
  const char* colon;
  q = nameEnd(q, limit, colon);
  if (q == ab) return nullptr;
  const char* lb = colon ? colon + 1 : ab;
  local = std::string_view(lb, static_cast<std::size_t>(q - lb));
  while (q < limit && isSpace(*q)) ++q;
  if (q >= limit || *q != '=') return nullptr;
  ++q;
  while (q < limit && isSpace(*q)) ++q;
  if (q >= limit || (*q != '"' && *q != '\'')) return nullptr;
  const char quote = *q++;
  const char* ve = quoteAt(q, limit, quote);
  if (ve >= limit) return nullptr;
  value = std::string_view(q, static_cast<std::size_t>(ve - q));
  return ve + 1;
}

// Reads the attributes and the end of a start tag whose name ends at `q`, as
// the scanner would accept them, handing each to `each(local, value)`, which
// returns false to leave the tag to the scanner: the position past the tag, or
// null where the scanner is to read it (a tag of more than kQuickTagMax bytes
// among them). `selfClosing` tells how the tag ended. Inline, for the tags a
// reader meets once a row or a cell.
template <class Each>
[[gnu::always_inline]] inline const char* eachAttribute(const char* q, const char* end, bool& selfClosing,
                                                        Each&& each) {
  if (q >= end) return nullptr;
  const char* limit = static_cast<std::size_t>(end - q) > kQuickTagMax ? q + kQuickTagMax : end;
  for (;;) {
    while (q < limit && isSpace(*q)) ++q;
    if (q >= limit) return nullptr;
    if (*q == '>') {
      selfClosing = false;
      return q + 1;
    }
    if (*q == '/') {
      if (q + 1 >= limit || q[1] != '>') return nullptr;
      selfClosing = true;
      return q + 2;
    }
    std::string_view local, value;
    q = readAttribute(q, limit, local, value);
    if (!q || !each(local, value)) return nullptr;
  }
}

// The same, keeping the attributes in `attrs` where given.
const char* readTagRest(const char* q, const char* end, TagAttributes* attrs, bool& selfClosing);

}  // namespace oq::xml
