#pragma once
// How one cell text becomes a YAML scalar in the output files. Texts are written
// exactly as they stand whenever a reader would get them back unchanged that way;
// only the rest are double-quoted with escapes, so ordinary sheets come out as
// plain as people expect and every file still reads back.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace oq {

// True when `text` reads back as exactly itself when written as a plain scalar
// after "key: " or as a block-mapping key. The empty text counts as safe: an empty
// value stays empty.
bool isPlainScalarSafe(std::string_view text);

// Bytes that must be readable from the start of a text given to
// isPaddedPlainScalarSafe, however short the text.
inline constexpr std::size_t kPlainScanPadding = 16;

// isPlainScalarSafe for a text with kPlainScanPadding readable bytes from its
// start: a short text is looked at in one piece.
bool isPaddedPlainScalarSafe(std::string_view text);

// Copies n bytes to `to` and returns the byte after them. Short texts, the
// most of them, are copied as one fixed block of kPlainScanPadding bytes: both
// sides must have that many bytes from their start.
inline char* copyPadded(char* to, const char* from, std::size_t n) {
  if (n <= kPlainScanPadding)
    std::memcpy(to, from, kPlainScanPadding);
  else
    std::memcpy(to, from, n);
  return to + n;
}

// Appends `text` as a double-quoted scalar. Characters YAML may not carry raw
// (controls, line breaks, byte-order mark) are escaped; bytes that are not UTF-8
// become U+FFFD, since no reader would accept them.
void appendDoubleQuoted(std::string& out, std::string_view text);

// True when a reader would take `text`, written plain, for something other than
// a string under YAML 1.1 (as PyYAML resolves it, with the 1.1 booleans y and n
// too) or the YAML 1.2 core schema: null (the empty text too), a boolean, an
// integer in any base, a float, a sexagesimal number or a timestamp.
bool resolvesToNonString(std::string_view text);

// Appends `text` plain when that is safe, double-quoted otherwise; with
// `quoteTyped` also double-quoted when a reader would type it (resolvesToNonString).
void appendScalar(std::string& out, std::string_view text, bool quoteTyped = false);

// "A", "B", ..., "Z", "AA", ... for columns counted from 1.
std::string columnLetters(std::int32_t column);

// Readers refuse an implicit key longer than this (in characters; yaml-cpp in
// bytes, which the writer follows).
inline constexpr std::size_t kImplicitKeyLimit = 1024;

// Makes a header row's texts usable as the keys of one mapping: an empty text
// becomes its column letters, and a text equal to an earlier key gets "_2", "_3"
// and so on (its occurrence number, counted up further while that is taken).
// headers[0] belongs to column 1. Unique non-empty headers come back unchanged.
std::vector<std::string> uniqueKeys(std::vector<std::string> headers);

// The text that introduces a key's value: the key as a scalar and ": ", or, for a
// key too long to be implicit, "? key", a line end, `indent` and ": ".
void appendKeyIntro(std::string& out, std::string_view key, std::string_view indent, bool quoteTyped = false);

}  // namespace oq
