#include "engine/numfmt/numfmt.h"

#include "engine/numfmt/format_code.h"
#include "engine/numfmt/render.h"
#include "engine/numfmt/shortcuts.h"

namespace oq::numfmt {

struct NumberFormat::Impl {
  std::string code;
  detail::FormatCode parsed;
  bool general = false;  // the plain "General" code, by far the most common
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

}  // namespace

NumberFormat::NumberFormat(std::string_view code) {
  try {
    impl_ = std::make_unique<Impl>();
    impl_->code = std::string(code);
    impl_->general = isGeneralCode(code);
    if (!impl_->general) {
      impl_->parsed = detail::parseFormatCode(code);
      detail::prepareShortcuts(impl_->parsed);
    }
  } catch (...) {
    // Out of memory while parsing: the cell still shows its value.
    if (impl_) {
      impl_->parsed = {};
      impl_->general = true;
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

bool NumberFormat::isDateTime() const { return impl_ && !impl_->general && impl_->parsed.isDate; }

const std::string& NumberFormat::code() const {
  static const std::string kEmpty;
  return impl_ ? impl_->code : kEmpty;
}

}  // namespace oq::numfmt
