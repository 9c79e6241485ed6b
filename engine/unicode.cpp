#include "engine/unicode.h"

#include "engine/byte_order.h"

namespace oq {

void appendUtf8(std::uint32_t cp, std::string& out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void appendUtf16(const char* p, std::size_t count, std::string& out) {
  for (std::size_t i = 0; i < count; ++i) {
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
