#pragma once
// UTF-8 out of the code points and UTF-16 units that the binary formats store
// (directory names of compound files, strings of BIFF and binary workbook
// records).

#include <cstddef>
#include <cstdint>
#include <string>

namespace oq {

// Appends one code point as UTF-8; a surrogate or a value beyond U+10FFFF
// becomes U+FFFD.
void appendUtf8(std::uint32_t cp, std::string& out);

// Appends `count` UTF-16LE code units at p as UTF-8; an unpaired surrogate
// becomes U+FFFD.
void appendUtf16(const char* p, std::size_t count, std::string& out);

}  // namespace oq
