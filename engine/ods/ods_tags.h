#pragma once
// Tags of the content read straight from the buffered bytes, for the common
// forms of its largest elements (rows and cells), in step with what the
// checking scanner accepts: anything it would look at twice (markup, a long
// tag, a fault, bytes running out) is left to it. Internal to the reader.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/xml/quick_tag.h"
#include "engine/xml/xml_chars.h"

namespace oq::ods {

using xml::isNameEnd;
using xml::isSpace;
using xml::kQuickTagMax;
using xml::readTagRest;
using xml::TagAttributes;

// Whether the bytes at `p` are the tag name `name` followed by what ends a name.
inline bool startsTag(const char* p, const char* end, std::string_view name) {
  return static_cast<std::size_t>(end - p) > name.size() && std::memcmp(p, name.data(), name.size()) == 0 &&
         isNameEnd(p[name.size()]);
}

// A repeat count as a row or cell gives it ("number-rows-repeated",
// "number-columns-repeated"): 1 where it gives none or a bad one.
std::uint64_t repeatCount(std::string_view value);

// The cells beyond the one it is written as that a cell element stands for,
// repeated `columns` times in a row repeated `rows` times, counted within a
// sheet's bounds; `shows` tells whether it holds anything (a value, a formula
// or a paragraph of text).
std::uint64_t repeatedCells(std::uint64_t rows, std::uint64_t columns, bool shows);

// Whether a table's child of this local name only groups rows or columns: a
// table reads on inside it as if it were not there.
bool isRowOrColumnGroup(std::string_view local);

// Reads start tags straight from the bytes. The start tags of a table recur
// with the same attributes in the same order and only their values differ,
// so each tag read in full is kept as a shape: a later tag with the same bytes
// but for its values (none holding its closing quote) is read as the scanner
// would read it, by comparing those bytes and looking for each closing quote.
class StartTags {
 public:
  StartTags() { shapes_.reserve(kShapes); }

  // On the '<' of a start tag: the position past the tag, its qualified name,
  // its attributes in `attrs` where given and how it ended; null where the
  // scanner is to read it. The attributes' names and values last until the
  // next call.
  // `slot` is the tag's place in its row, where known (rows of a table mostly
  // repeat their tags in order): the shape read there last time is tried first.
  const char* read(const char* p, const char* end, TagAttributes* attrs, bool& selfClosing, std::string_view& name,
                   std::size_t slot = kNoSlot);
  static constexpr std::size_t kNoSlot = SIZE_MAX;

  // Where `at` starts with an element (after white space) that is whole and
  // well-formed as the scanner checks it, holding only tags and character
  // data: its length, white space before included. Otherwise 0. Where
  // `repeats` is given and the element is a table row, the cells its repeats
  // stand for (see repeatedCells) are added to it.
  std::size_t wholeElementAt(std::string_view at, std::uint64_t* repeats = nullptr);

 private:
  static constexpr std::size_t kShapes = 32;
  struct Shape {
    std::string bytes;  // the tag as read in full, from its '<' on
    std::size_t nameSize = 0;
    std::size_t count = 0;
    // Per attribute: where its value starts and ends (the closing quote), and its local name.
    std::uint16_t valueAt[TagAttributes::kMax], valueEnd[TagAttributes::kMax];
    std::uint16_t localAt[TagAttributes::kMax], localSize[TagAttributes::kMax];
    bool selfClosing = false;
    std::size_t next = 0;  // the shape read after this one, last time
  };
  const char* match(const Shape& s, const char* p, const char* end, TagAttributes* attrs) const;
  void learn(const char* p, const char* after, std::size_t nameSize, const TagAttributes& attrs, bool selfClosing);

  static constexpr std::size_t kSlots = 64;
  std::vector<Shape> shapes_;
  std::uint8_t bySlot_[kSlots] = {};  // the shape read last at each place in a row
  std::size_t last_ = 0;              // the shape read last
  std::size_t replace_ = 0;           // the shape a new one takes the place of, once all are in use
};

}  // namespace oq::ods
