#pragma once
// The character classes of XML markup, as the scanner reads them, for the
// readers that take the commonest tags straight from the bytes and must agree
// with it.

#include <array>

namespace oq::xml {

// Characters that end a tag or attribute name.
inline constexpr std::array<bool, 256> kNameEnd = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '/', '>', '=', '<', '"', '\''}) t[c] = true;
  return t;
}();

inline bool isNameEnd(char c) { return kNameEnd[static_cast<unsigned char>(c)]; }
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace oq::xml
