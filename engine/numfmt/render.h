#pragma once
// Rendering: a parsed code and a value -> the displayed text, appended to `out`.

#include <string>
#include <string_view>

#include "engine/numfmt/format_code.h"
#include "engine/numfmt/numfmt.h"

namespace oq::numfmt::detail {

void renderNumber(const FormatCode& code, double value, DateSystem dates, std::string& out);
void renderText(const FormatCode& code, std::string_view text, std::string& out);

}  // namespace oq::numfmt::detail
