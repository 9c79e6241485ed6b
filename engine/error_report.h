#pragma once
// The one error-report mechanism of every trapped procedure: the engine and the
// window describe a failure as an ErrorReport and hand it to a reporter, which
// shows it (message box), prints it (command line) or collects it (tests).

#include <string>
#include <string_view>

namespace oq {

inline constexpr std::string_view kErrorReportTitle = "Application Error";

struct ErrorReport {
  std::string description;  // one line: what failed
  std::string location;     // e.g. "in Quenmark2021/08/31.Excel1.SaveEachBook "
  int line = 0;             // the numbered step that failed
  // The errno of a failed file operation (0 for other failures), for a caller
  // that words the reason its own way; the description names the file first.
  int systemError = 0;
};

// The location string of a trapped procedure of this program.
std::string errorLocation(std::string_view module, std::string_view procedure,
                          std::string_view stamp = "Quenmark2021/08/31");

// The message-box text: description, CR LF, location, "at line N", CR CR, and the
// request to mail a screenshot to the support address.
std::string errorReportText(const ErrorReport& report);

// The report on one line, for a terminal or a log: description, location and
// line number, with any line break in the description turned into a blank.
std::string errorReportLine(const ErrorReport& report);

// The support address quoted by every report (a build setting).
std::string_view supportAddress();

class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  virtual void report(const ErrorReport& report) = 0;
};

}  // namespace oq
