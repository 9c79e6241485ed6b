#pragma once
// Rendering: a parsed code and a value -> the displayed text, appended to `out`.

#include <string>
#include <string_view>

#include "engine/numfmt/format_code.h"
#include "engine/numfmt/numfmt.h"

namespace oq::numfmt::detail {

void renderNumber(const FormatCode& code, double value, DateSystem dates, std::string& out);
// A code of one number section of the plain kind without a condition: the
// text by the shortcut of that kind, or false with nothing appended.
bool renderStraightNumber(const FormatCode& code, double value, std::string& out);
// A code of one date section without a condition.
void renderSingleDate(const FormatCode& code, double value, DateSystem dates, std::string& out);
// The index of the section that shows `value` (among the number sections).
int sectionFor(const FormatCode& code, double value);
void renderText(const FormatCode& code, std::string_view text, std::string& out);

}  // namespace oq::numfmt::detail
