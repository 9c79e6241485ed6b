#include "engine/numfmt/numfmt.h"

#include "engine/numfmt/format_code.h"
#include "engine/numfmt/render.h"
#include "engine/numfmt/shortcuts.h"

namespace oq::numfmt {

struct NumberFormat::Impl {
  std::string code;
  detail::FormatCode parsed;
  bool general = false;  // the plain "General" code, by far the most common
  bool plainNumbers = false;
};

namespace {

bool isGeneralCode(std::string_view code) {
  constexpr std::string_view kGeneral = "general";
  if (code.size() != kGeneral.size()) return false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i] >= 'A' && code[i] <= 'Z' ? static_cast<char>(code[i] - 'A' + 'a') : code[i];
    if (c != kGeneral[i]) return false;
  }
  return true;
}

// One section of digit placeholders, grouping, a point, a percent sign and an
// exponent, with a '0' among them so that some digit always shows (a lone "#"
// shows a negative fraction as "-", which a reader would not take for text).
// Nothing else: no literal, quote, padding, colour, condition or date part.
bool hasPlainNumbers(std::string_view code) {
  if (code.empty() || (code[0] != '0' && code[0] != '#' && code[0] != '.')) return false;
  bool zero = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '0') {
      zero = true;
    } else if (c == 'E' || c == 'e') {
      if (i + 2 >= code.size() || (code[i + 1] != '+' && code[i + 1] != '-') || code[i + 2] != '0') return false;
      ++i;
    } else if (c != '#' && c != ',' && c != '.' && c != '%') {
      return false;
    }
  }
  return zero;
}

}  // namespace

NumberFormat::NumberFormat(std::string_view code) {
  try {
    impl_ = std::make_unique<Impl>();
    impl_->code = std::string(code);
    impl_->general = isGeneralCode(code);
    impl_->plainNumbers = impl_->general || hasPlainNumbers(code);
    if (!impl_->general) {
      impl_->parsed = detail::parseFormatCode(code);
      detail::prepareShortcuts(impl_->parsed);
    }
  } catch (...) {
    // Out of memory while parsing: the cell still shows its value.
    if (impl_) {
      impl_->parsed = {};
      impl_->general = true;
      impl_->plainNumbers = true;
    }
  }
}

NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;

void NumberFormat::formatNumber(double value, DateSystem dates, std::string& out) const {
  if (!impl_ || impl_->general) {
    formatGeneral(value, out);
    return;
  }
  detail::renderNumber(impl_->parsed, value, dates, out);
}

void NumberFormat::formatText(std::string_view text, std::string& out) const {
  if (!impl_ || impl_->general) {
    out += text;
    return;
  }
  detail::renderText(impl_->parsed, text, out);
}

bool NumberFormat::numbersArePlain() const { return !impl_ || impl_->plainNumbers; }

bool NumberFormat::isDateTime() const { return impl_ && !impl_->general && impl_->parsed.isDate; }

const std::string& NumberFormat::code() const {
  static const std::string kEmpty;
  return impl_ ? impl_->code : kEmpty;
}

}  // namespace oq::numfmt
