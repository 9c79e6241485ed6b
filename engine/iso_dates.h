#pragma once
// ISO 8601 dates as the serial day numbers that number formats take: the
// OpenDocument reader meets them in every date cell, the Office Open XML reader
// in cells of the date type.

#include <string_view>

#include "engine/numfmt/numfmt.h"

namespace oq {

// The serial number of an ISO 8601 date or date-time ("2024-02-29", "2024-02-29T13:45:00",
// "13:45:00"), in the given date system; false when the text is no such date.
bool isoToSerial(std::string_view text, numfmt::DateSystem dates, double& serial);

}  // namespace oq
