#include "engine/ods/ods_tags.h"

#include <algorithm>
#include <charconv>

#include "engine/cells.h"

namespace oq::ods {

namespace {

// Whether the n bytes at a and b are the same: the fixed stretches of a tag
// are short, so they are compared here rather than in a call.
inline bool sameBytes(const char* a, const char* b, std::size_t n) {
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n > 0; --n)
    if (*a++ != *b++) return false;
  return true;
}

}  // namespace

const char* StartTags::match(const Shape& s, const char* p, const char* end, TagAttributes* attrs) const {
  const char* limit = static_cast<std::size_t>(end - p) > 2 * kQuickTagMax ? p + 2 * kQuickTagMax : end;
  const char* shape = s.bytes.data();
  std::size_t from = 0;
  const char* q = p;
  for (std::size_t i = 0; i < s.count; ++i) {
    const std::size_t fixed = s.valueAt[i] - from;
    if (static_cast<std::size_t>(limit - q) < fixed || !sameBytes(q, shape + from, fixed)) return nullptr;
    q += fixed;
    const char* ve = xml::quoteAt(q, limit, shape[s.valueAt[i] - 1]);
    if (ve >= limit) return nullptr;
    if (attrs)
      attrs->list[i] = {std::string_view(shape + s.localAt[i], s.localSize[i]),
                        std::string_view(q, static_cast<std::size_t>(ve - q))};
    q = ve;
    from = s.valueEnd[i];
  }
  const std::size_t fixed = s.bytes.size() - from;
  if (static_cast<std::size_t>(limit - q) < fixed || !sameBytes(q, shape + from, fixed)) return nullptr;
  if (attrs) attrs->count = s.count;
  return q + fixed;
}

void StartTags::learn(const char* p, const char* after, std::size_t nameSize, const TagAttributes& attrs,
                      bool selfClosing) {
  Shape* s;
  if (shapes_.size() < kShapes) {
    s = &shapes_.emplace_back();
  } else {
    s = &shapes_[replace_];
    replace_ = (replace_ + 1) % kShapes;
  }
  s->bytes.assign(p, after);
  s->nameSize = nameSize;
  s->count = attrs.count;
  for (std::size_t i = 0; i < attrs.count; ++i) {
    const auto at = [p](std::string_view v) { return static_cast<std::uint16_t>(v.data() - p); };
    s->valueAt[i] = at(attrs.list[i].value);
    s->valueEnd[i] = static_cast<std::uint16_t>(s->valueAt[i] + attrs.list[i].value.size());
    s->localAt[i] = at(attrs.list[i].local);
    s->localSize[i] = static_cast<std::uint16_t>(attrs.list[i].local.size());
  }
  s->selfClosing = selfClosing;
  s->next = static_cast<std::size_t>(s - shapes_.data());
  shapes_[last_ < shapes_.size() ? last_ : 0].next = s->next;
  last_ = s->next;
}

const char* StartTags::read(const char* p, const char* end, TagAttributes* attrs, bool& selfClosing,
                            std::string_view& name, std::size_t slot) {
  if (slot >= kSlots) slot = kNoSlot;
  if (!shapes_.empty()) {
    // Mostly the shape read at the same place in the row before, or that
    // followed the last one before; else any other.
    std::size_t first = slot != kNoSlot ? bySlot_[slot] : shapes_[last_].next;
    std::size_t second = shapes_[last_].next;
    if (first >= shapes_.size()) first = 0;
    if (second >= shapes_.size()) second = first;
    const auto taken = [&](std::size_t i, const char* after) {
      shapes_[last_].next = i;
      last_ = i;
      if (slot != kNoSlot) bySlot_[slot] = static_cast<std::uint8_t>(i);
      selfClosing = shapes_[i].selfClosing;
      name = std::string_view(p + 1, shapes_[i].nameSize);
      return after;
    };
    if (const char* after = match(shapes_[first], p, end, attrs)) return taken(first, after);
    if (second != first)
      if (const char* after = match(shapes_[second], p, end, attrs)) return taken(second, after);
    for (std::size_t i = 0; i < shapes_.size(); ++i)
      if (i != first && i != second)
        if (const char* after = match(shapes_[i], p, end, attrs)) return taken(i, after);
  }
  const char* nb = p + 1;
  const char* limit = static_cast<std::size_t>(end - nb) > kQuickTagMax ? nb + kQuickTagMax : end;
  const char* colon;
  const char* q = xml::nameEnd(nb, limit, colon);
  if (q >= limit || q == nb) return nullptr;
  TagAttributes own;
  TagAttributes& kept = attrs ? *attrs : own;
  const char* after = readTagRest(q, end, &kept, selfClosing);
  if (!after) return nullptr;
  name = std::string_view(nb, static_cast<std::size_t>(q - nb));
  learn(p, after, name.size(), kept, selfClosing);
  if (slot != kNoSlot) bySlot_[slot] = static_cast<std::uint8_t>(last_);
  return after;
}

std::uint64_t repeatCount(std::string_view value) {
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc() || p != value.data() + value.size() || n == 0) return 1;
  return n;
}

std::uint64_t repeatedCells(std::uint64_t rows, std::uint64_t columns, bool shows) {
  if (!shows) return 0;
  return std::min<std::uint64_t>(rows, cells::kMaxRows) * std::min<std::uint64_t>(columns, cells::kMaxColumns) - 1;
}

namespace {

std::string_view localName(std::string_view qname) {
  const std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

}  // namespace

bool isRowOrColumnGroup(std::string_view local) {
  return local == "table-rows" || local == "table-row-group" || local == "table-header-rows" ||
         local == "table-columns" || local == "table-column-group" || local == "table-header-columns";
}

std::size_t StartTags::wholeElementAt(std::string_view at, std::uint64_t* repeats) {
  // The qualified names of the elements open, as views of the bytes.
  constexpr std::size_t kDepth = 16;
  std::string_view open[kDepth];
  std::size_t depth = 0, tags = 0;
  // Where a row (of the table, not of a table inside a cell) is open: its
  // depth and repeats; and the cells its repeats stand for so far.
  constexpr std::size_t kNoRow = SIZE_MAX;
  std::size_t rowDepth = kNoRow;
  std::uint64_t rows = 1, cells = 0;
  // How many of the elements open, from the outermost, are groups of rows or
  // columns: a row counts only inside nothing else, as a table reads it.
  std::size_t groups = 0;
  // A cell that shows something only if it holds a paragraph: its depth and
  // repeats until one is met.
  std::size_t cellDepth = kNoRow;
  std::uint64_t cellColumns = 0;
  TagAttributes attrs;
  const char* p = at.data();
  const char* const end = p + at.size();
  while (p < end && isSpace(*p)) ++p;
  for (;;) {
    // On what should be a '<'.
    if (end - p < 2 || *p != '<') return 0;
    if (p[1] == '/') {
      // Closes what is open, written like it; anything else the scanner judges.
      if (depth == 0) return 0;
      const std::string_view name = open[depth - 1];
      if (static_cast<std::size_t>(end - p) < name.size() + 3 || p[name.size() + 2] != '>' ||
          std::memcmp(p + 2, name.data(), name.size()) != 0)
        return 0;
      p += name.size() + 3;
      if (--depth == rowDepth) rowDepth = kNoRow;
      groups = std::min(groups, depth);
      if (depth == cellDepth) cellDepth = kNoRow;
      if (depth == 0) {
        if (repeats) *repeats += cells;
        return static_cast<std::size_t>(p - at.data());
      }
    } else {
      if (p[1] == '!' || p[1] == '?') return 0;  // comments, CDATA, instructions
      bool selfClosing = false;
      std::string_view name;
      const char* after = read(p, end, repeats ? &attrs : nullptr, selfClosing, name, tags++);
      if (!after) return 0;
      if (repeats) {
        std::string_view v;
        const std::string_view local = localName(name);
        if (local == "table-row" && rowDepth == kNoRow && depth == groups) {
          if (!selfClosing) rowDepth = depth;
          rows = attrs("number-rows-repeated", v) ? repeatCount(v) : 1;
        } else if (rowDepth != kNoRow && depth == rowDepth + 1 && local == "table-cell") {
          const std::uint64_t columns = attrs("number-columns-repeated", v) ? repeatCount(v) : 1;
          if (attrs("value-type", v) || attrs("formula", v)) {
            cells += repeatedCells(rows, columns, true);
          } else if (!selfClosing) {
            cellDepth = depth;
            cellColumns = columns;
          }
        } else if (cellDepth != kNoRow && depth == cellDepth + 1 && (local == "p" || local == "h")) {
          cells += repeatedCells(rows, cellColumns, true);
          cellDepth = kNoRow;
        }
      }
      if (selfClosing) {
        if (depth == 0) return static_cast<std::size_t>(after - at.data());
      } else {
        if (depth == kDepth) return 0;
        if (repeats && depth == groups && isRowOrColumnGroup(localName(name))) ++groups;
        open[depth++] = name;
      }
      p = after;
    }
    // Character data up to the next tag is passed over, as the scanner does.
    if (p < end && *p != '<') {
      p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
      if (!p) return 0;
    }
  }
}

}  // namespace oq::ods
