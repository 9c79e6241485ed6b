// Built-in number formats by id. Ids 0 to 22 and 37 to 49 are listed in
// ECMA-376 Part 1, 18.8.30 (numFmt); a file leaves them implicit. Where that
// list and the en-US spreadsheet program differ, the program's display wins:
// 14 is m/d/yyyy (the standard says mm-dd-yy), 22 is m/d/yyyy h:mm, 5 to 8 carry
// the dollar sign, 47 shows a colon. Ids 27 to 36 and 50 to 58 are East Asian
// date and time formats; en-US shows them as its own short date and times.
#include <array>

#include "engine/numfmt/numfmt.h"

namespace oq::numfmt {

namespace {

constexpr std::array<std::string_view, 59> kBuiltinFormats = {
    "General",                                                               // 0
    "0",                                                                     // 1
    "0.00",                                                                  // 2
    "#,##0",                                                                 // 3
    "#,##0.00",                                                              // 4
    "\"$\"#,##0_);\\(\"$\"#,##0\\)",                                         // 5
    "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)",                                    // 6
    "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)",                                   // 7
    "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)",                              // 8
    "0%",                                                                    // 9
    "0.00%",                                                                 // 10
    "0.00E+00",                                                              // 11
    "# ?/?",                                                                 // 12
    "# ?\?/??",                                                              // 13
    "m/d/yyyy",                                                              // 14
    "d-mmm-yy",                                                              // 15
    "d-mmm",                                                                 // 16
    "mmm-yy",                                                                // 17
    "h:mm AM/PM",                                                            // 18
    "h:mm:ss AM/PM",                                                         // 19
    "h:mm",                                                                  // 20
    "h:mm:ss",                                                               // 21
    "m/d/yyyy h:mm",                                                         // 22
    "General",                                                               // 23
    "General",                                                               // 24
    "General",                                                               // 25
    "General",                                                               // 26
    "m/d/yyyy",                                                              // 27
    "m/d/yyyy",                                                              // 28
    "m/d/yyyy",                                                              // 29
    "m/d/yy",                                                                // 30
    "m/d/yyyy",                                                              // 31
    "h:mm",                                                                  // 32
    "h:mm:ss",                                                               // 33
    "h:mm AM/PM",                                                            // 34
    "h:mm:ss AM/PM",                                                         // 35
    "m/d/yyyy",                                                              // 36
    "#,##0 ;(#,##0)",                                                        // 37
    "#,##0 ;[Red](#,##0)",                                                   // 38
    "#,##0.00;(#,##0.00)",                                                   // 39
    "#,##0.00;[Red](#,##0.00)",                                              // 40
    "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)",                         // 41
    "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)",          // 42
    "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)",                 // 43
    "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)",  // 44
    "mm:ss",                                                                 // 45
    "[h]:mm:ss",                                                             // 46
    "mm:ss.0",                                                               // 47
    "##0.0E+0",                                                              // 48
    "@",                                                                     // 49
    "m/d/yyyy",                                                              // 50
    "m/d/yyyy",                                                              // 51
    "m/d/yyyy",                                                              // 52
    "m/d/yyyy",                                                              // 53
    "m/d/yyyy",                                                              // 54
    "m/d/yyyy",                                                              // 55
    "m/d/yyyy",                                                              // 56
    "m/d/yyyy",                                                              // 57
    "m/d/yyyy",                                                              // 58
};

}  // namespace

// Returns the code for a built-in id. Any id outside 0 to 58 gives an empty view, so the caller
// has to look such an id up in the file's own format list instead.
std::string_view builtinFormatCode(int id) {
  // The table size is compared as an int so that negative ids are refused here too, rather than
  // wrapping around as unsigned values.
  if (id < 0 || id >= static_cast<int>(kBuiltinFormats.size())) return {};
  // The id is already known to be in range here, so the cast cannot change its value.
  return kBuiltinFormats[static_cast<size_t>(id)];
}

}  // namespace oq::numfmt
