#include "engine/xml/quick_tag.h"

namespace oq::xml {

const char* readTagRest(const char* q, const char* end, TagAttributes* attrs, bool& selfClosing) {
  if (q >= end) return nullptr;
  const char* limit = static_cast<std::size_t>(end - q) > kQuickTagMax ? q + kQuickTagMax : end;
  if (attrs) attrs->count = 0;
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
    if (!q) return nullptr;
    if (attrs) {
      if (attrs->count == TagAttributes::kMax) return nullptr;
      attrs->list[attrs->count++] = {local, value};
    }
  }
}

}  // namespace oq::xml
