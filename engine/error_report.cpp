/*
 * Builds error-report text: the location string of a trapped procedure, and a report worded either
 * for a message box or as one log line.
 */
#include "engine/error_report.h"

namespace oq {

std::string errorLocation(std::string_view module, std::string_view procedure, std::string_view stamp) {
  // The trailing blank lets "at line N" follow the location directly in both report texts.
  std::string s = "in ";
  s += stamp;
  s += '.';
  s += module;
  s += '.';
  s += procedure;
  s += ' ';
  return s;
}

std::string_view supportAddress() { return OQ_SUPPORT_EMAIL; }

std::string errorReportText(const ErrorReport& report) {
  std::string s = report.description;
  s += "\r\n";
  s += report.location;
  s += "at line ";
  s += std::to_string(report.line);
  s += "\r\r";
  s += "Please email screenshot of this message to ";
  s += supportAddress();
  return s;
}

std::string errorReportLine(const ErrorReport& report) {
  std::string s = report.description;
  // Line breaks become blanks so that the whole report stays on one line.
  for (char& ch : s) {
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  s += ' ';
  s += report.location;
  s += "at line ";
  s += std::to_string(report.line);
  return s;
}

}  // namespace oq
