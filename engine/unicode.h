#pragma once
// UTF-8 out of the code points and UTF-16 units that the binary formats store
// (directory names of compound files, strings of BIFF and binary workbook
// records).

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/byte_order.h"

namespace oq {

// Appends one code point as UTF-8; a surrogate or a value beyond U+10FFFF
// becomes U+FFFD.
void appendUtf8(std::uint32_t cp, std::string& out);

// The length of the well-formed UTF-8 sequence at p[0] (`left` bytes readable there),
// or 0 where there is none: a stray continuation byte, an overlong form, a
// surrogate, a value beyond U+10FFFF, or a sequence cut off.
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t left);

// Appends `count` UTF-16LE code units at p as UTF-8; an unpaired surrogate
// becomes U+FFFD. Inline: the binary readers call it for every string, most of
// them plain ASCII, which is taken eight units at a time.
inline void appendUtf16(const char* p, std::size_t count, std::string& out) {
  std::size_t i = 0;
  {
    const std::size_t at = out.size();
    out.resize(at + count);
    char* const to = out.data() + at;
    for (; i + 8 <= count; i += 8) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(-0x80)), _mm_setzero_si128())) !=
          0xFFFF)
        break;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(units, units));
    }
    for (; i < count; ++i) {
      const std::uint32_t c = le16(p + 2 * i);
      if (c >= 0x80) break;
      to[i] = static_cast<char>(c);
    }
    out.resize(at + i);
  }
  for (; i < count; ++i) {
    std::uint32_t c = le16(p + 2 * i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
      std::uint32_t lo = le16(p + 2 * i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        appendUtf8(0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00), out);
        ++i;
        continue;
      }
    }
    appendUtf8(c, out);  // an unpaired surrogate shows as U+FFFD
  }
}

}  // namespace oq
