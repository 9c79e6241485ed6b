#pragma once
// Searches over the bytes of a part for the few characters that end a stretch
// of plain text. Values in sheets are short, so the searches look at sixteen
// bytes a step where SSE2 is there (always, on x86-64) and fall back to a byte
// loop elsewhere and for the tail.

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace oq::xml {

// The first '<', '&' or '\r' in [p, e), or e: where plain character data ends
// or holds something only the scanner decodes (an entity, a line end).
inline const char* findTextStop(const char* p, const char* e) {
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r');
  while (e - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)), _mm_cmpeq_epi8(v, cr));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (p < e && *p != '<' && *p != '&' && *p != '\r') ++p;
  return p;
}

// Whether c ends a tag or attribute name: white space, '/', '>', '=', '<' or a quote.
constexpr bool endsName(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>' || c == '=' || c == '<' ||
         c == '"' || c == '\'';
}

// The first byte in [p, e) that ends a name, or e; `colon` is set to the last
// ':' before it, or null. Names in sheets run to a dozen bytes or more
// ("table:style-name"), so they too are looked at sixteen bytes a step.
inline const char* findNameEnd(const char* p, const char* e, const char*& colon) {
  colon = nullptr;
#if defined(__SSE2__)
  const __m128i sp = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                cr = _mm_set1_epi8('\r'), slash = _mm_set1_epi8('/'), gt = _mm_set1_epi8('>'),
                eq = _mm_set1_epi8('='), lt = _mm_set1_epi8('<'), dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\''),
                co = _mm_set1_epi8(':');
  while (e - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sp), _mm_cmpeq_epi8(v, tab)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    const __m128i mark = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, gt)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, eq), _mm_cmpeq_epi8(v, lt)));
    const __m128i quote = _mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq));
    const auto stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(space, mark), quote)));
    auto colons = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, co)));
    if (stop) colons &= (stop & -stop) - 1;  // those before the name's end only
    if (colons) colon = p + (31 - std::countl_zero(colons));
    if (stop) return p + std::countr_zero(stop);
    p += 16;
  }
#endif
  for (; p < e && !endsName(*p); ++p)
    if (*p == ':') colon = p;
  return p;
}

// The first `quote` in [p, e), or null: where an attribute value ends.
inline const char* findQuote(const char* p, const char* e, char quote) {
#if defined(__SSE2__)
  const __m128i q = _mm_set1_epi8(quote);
  while (e - p >= 16) {
    const auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), q)));
    if (mask) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  for (; p < e; ++p)
    if (*p == quote) return p;
  return nullptr;
}

}  // namespace oq::xml
