#pragma once
// The error trap of one window handler. Every numbered statement runs through
// it: a failure shows the error report with the statement's number, and the
// handler goes on with the next statement, so it always runs to its end.

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/error_report.h"

namespace oq::ui {

class Trap {
 public:
  Trap(ErrorReporter& reporter, std::string_view procedure)
      : reporter_(reporter), location_(errorLocation("Form1", procedure)) {}

  // One numbered statement.
  template <class F>
  void step(int line, F&& statement) {
    try {
      std::forward<F>(statement)();
    } catch (const std::exception& e) {
      fail(line, e.what());
    } catch (...) {
      fail(line, "Application-defined or object-defined error");
    }
  }

  // A numbered test. A test that fails counts as passed: the statement it
  // guards runs.
  template <class F>
  bool test(int line, F&& condition) {
    bool result = true;
    step(line, [&] { result = std::forward<F>(condition)(); });
    return result;
  }

  // The same for a handler that names its steps: an enum whose values are
  // the lines.
  template <class Named, class F>
  requires std::is_enum_v<Named>
  void step(Named line, F&& statement) { step(static_cast<int>(line), std::forward<F>(statement)); }
  template <class Named, class F>
  requires std::is_enum_v<Named>
  bool test(Named line, F&& condition) { return test(static_cast<int>(line), std::forward<F>(condition)); }

  // A failure of the numbered statement `line` that a called routine hands
  // back instead of throwing (so that it can go on).
  void fail(int line, std::string description) {
    reporter_.report(ErrorReport{std::move(description), location_, line});
  }

 private:
  ErrorReporter& reporter_;
  std::string location_;
};

}  // namespace oq::ui
