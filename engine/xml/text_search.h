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

}  // namespace oq::xml
