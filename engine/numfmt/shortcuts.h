#pragma once
// Quick ways to the displayed text of the numbers most cells hold (integers,
// halves, prices, percentages, under General or a plain code such as 0.00 or
// #,##0): integer arithmetic instead of the general digit step. Each gives
// exactly the text of the general path or declines, appending nothing.

#include <string>

#include "engine/numfmt/format_code.h"
#include "engine/numfmt/numfmt.h"

namespace oq::numfmt::detail {

// General, for a value of at most nine decimals that needs no rounding.
bool appendGeneralShort(double value, std::string& out);
// General through the value's decimal digits: every value.
void appendGeneralFromDigits(double value, std::string& out);

// Decides which sections of `code` take the plain shortcut.
void prepareShortcuts(FormatCode& code);
// A plain section's text of `magnitude` (the sign is written before).
bool renderPlainShort(const FormatCode& code, const Section& section, double magnitude, std::string& out);

// The displayed text without renderPlainShort (General inside a section still
// takes appendGeneralShort): what that shortcut is checked against.
void renderNumberWithoutShortcuts(const FormatCode& code, double value, DateSystem dates, std::string& out);

}  // namespace oq::numfmt::detail
