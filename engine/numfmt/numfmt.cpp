// Placeholder until the format engine lands: every code formats as "General".
#include "engine/numfmt/numfmt.h"

#include <cstdio>

namespace oq::numfmt {

struct NumberFormat::Impl {
  std::string code;
};

NumberFormat::NumberFormat(std::string_view code) : impl_(std::make_unique<Impl>()) {
  impl_->code = std::string(code);
}
NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;

void NumberFormat::formatNumber(double value, DateSystem, std::string& out) const {
  formatGeneral(value, out);
}
void NumberFormat::formatText(std::string_view text, std::string& out) const { out += text; }
bool NumberFormat::isDateTime() const { return false; }
const std::string& NumberFormat::code() const { return impl_->code; }

std::string_view builtinFormatCode(int id) { return id == 0 ? "General" : ""; }

void formatGeneral(double value, std::string& out) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%.10G", value);
  out.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace oq::numfmt
