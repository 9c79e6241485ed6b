/*
 * Gathers a start tag's attributes into `attrs` through eachAttribute, or only checks the tag when
 * `attrs` is null; a thirteenth attribute leaves the tag to the scanner.
 */
#include "engine/xml/quick_tag.h"

namespace oq::xml {

const char* readTagRest(const char* q, const char* end, TagAttributes* attrs, bool& selfClosing) {
  // Reset first, so that a null return leaves no attributes from an earlier tag.
  if (attrs) attrs->count = 0;
  return eachAttribute(q, end, selfClosing, [attrs](std::string_view local, std::string_view value) {
    if (!attrs) return true;
    if (attrs->count == TagAttributes::kMax) return false;
    attrs->list[attrs->count++] = {local, value};
    return true;
  });
}

}  // namespace oq::xml
