#include "engine/numfmt/numfmt.h"

#include <vector>

#include "engine/numfmt/format_code.h"
#include "engine/numfmt/render.h"
#include "engine/numfmt/shortcuts.h"

namespace oq::numfmt {

struct NumberFormat::Impl {
  std::string code;
  detail::FormatCode parsed;
  // Codes of one section and no condition, the most common kinds, go to
  // their section's rendering straight.
  enum class Single : std::uint8_t { kNo, kStraightNumber, kDate } single = Single::kNo;
  std::vector<NumberMeaning> meanings;  // of each number section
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
// shows a negative fraction as "-", which a reader would not take for text),
// and before any percent sign ("#%0" shows zero as "%0", which opens with an
// indicator). Nothing else: no literal, quote, padding, colour, condition or
// date part.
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
    } else if (c == '%') {
      if (!zero) return false;
    } else if (c != '#' && c != ',' && c != '.') {
      return false;
    }
  }
  return zero;
}

using detail::TokenType;

// A field whose text is never empty and is made of ASCII digits (a point
// before the parts of a second) or English letters. A/P is such a field as
// the code writes it in Latin letters; an era is not: outside the Japanese
// locale it shows nothing, which would leave a separator at an end.
bool isPlainField(const detail::Token& t, const std::string& pool) {
  switch (detail::dateFieldOf(t.type).text) {
    case detail::FieldText::kShortNumber:
    case detail::FieldText::kNumber:
    case detail::FieldText::kName: return true;
    case detail::FieldText::kAsWritten:
      if (t.width == 0 || t.width >= t.length) return false;
      for (std::uint32_t i = 0; i < t.length; ++i) {
        const char c = pool[t.offset + i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
      }
      return true;
    case detail::FieldText::kEra:
    case detail::FieldText::kNone: return false;
  }
  return false;
}

// A date section whose every text is a plain scalar as it stands: fields of
// digits and English names with separators among / : . , - and the blank
// between them, starting and ending with a field, so that no text opens or
// ends with a blank, holds ": " or " #", or leaves the ASCII letters and
// digits. A dash is taken only where the text cannot start like a timestamp
// (a date such as 1900-02-29, which is no date, has to be quoted). A value
// out of the dates' range shows as General, plain too; the 1904 system's
// minus sign before a date opens no indicator, a field always following it.
bool hasPlainDates(const detail::Section& s, const std::string& pool) {
  if (s.kind != detail::SectionKind::kDate || s.tokens.empty() || s.hasGeneral || s.hasText) return false;
  if (!isPlainField(s.tokens.front(), pool) || !isPlainField(s.tokens.back(), pool)) return false;
  bool dash = false;
  char last = 0;  // the last literal byte, while literals run on
  for (const detail::Token& t : s.tokens) {
    if (t.type != TokenType::kLiteral) {
      if (!isPlainField(t, pool)) return false;
      last = 0;
      continue;
    }
    for (std::uint32_t i = 0; i < t.length; ++i) {
      const char c = pool[t.offset + i];
      if (c != '/' && c != ':' && c != '.' && c != ',' && c != ' ' && c != '-') return false;
      if (c == ' ' && last == ':') return false;
      dash = dash || c == '-';
      last = c;
    }
  }
  if (!dash) return true;
  // Letters, or one or two digits and a separator: a text that opens so cannot
  // open with the four digits and dash of a timestamp.
  const detail::FieldText opening = detail::dateFieldOf(s.tokens.front().type).text;
  return opening == detail::FieldText::kName || opening == detail::FieldText::kAsWritten ||
         (opening == detail::FieldText::kShortNumber && s.tokens.size() > 1 &&
          s.tokens[1].type == TokenType::kLiteral && s.tokens[1].length > 0);
}

bool hasPlainDates(const detail::FormatCode& fc) {
  if (fc.numberSections < 1) return false;
  for (int i = 0; i < fc.numberSections; ++i) {
    if (!hasPlainDates(fc.sections[static_cast<std::size_t>(i)], fc.pool)) return false;
  }
  return true;
}

// A section's meaning by its fields: an elapsed field makes a duration
// whatever stands beside it, since [h]:mm shows no day.
NumberMeaning meaningOfSection(const detail::Section& s) {
  if (s.kind != detail::SectionKind::kDate) return NumberMeaning::kNumber;
  bool calendar = false, clock = false;
  for (const detail::Token& t : s.tokens) {
    switch (detail::dateFieldOf(t.type).part) {
      case detail::DatePart::kElapsed: return NumberMeaning::kDuration;
      case detail::DatePart::kCalendar: calendar = true; break;
      case detail::DatePart::kClock: clock = true; break;
      case detail::DatePart::kNone: break;
    }
  }
  if (calendar && clock) return NumberMeaning::kDateTime;
  if (clock) return NumberMeaning::kTime;
  if (calendar) return NumberMeaning::kDate;
  return NumberMeaning::kNumber;
}

}  // namespace

NumberFormat::NumberFormat(std::string_view code) {
  try {
    impl_ = std::make_unique<Impl>();
    impl_->code = std::string(code);
    general_ = isGeneralCode(code);
    plainNumbers_ = general_ || hasPlainNumbers(code);
    if (!general_) {
      detail::FormatCode& parsed = impl_->parsed;
      parsed = detail::parseFormatCode(code);
      detail::prepareShortcuts(parsed);
      plainNumbers_ = plainNumbers_ || hasPlainDates(parsed);
      textSection_ = parsed.textSection >= 0;
      for (int i = 0; i < parsed.numberSections; ++i)
        impl_->meanings.push_back(meaningOfSection(parsed.sections[static_cast<std::size_t>(i)]));
      for (NumberMeaning m : impl_->meanings) dated_ = dated_ || m != NumberMeaning::kNumber;
      if (parsed.numberSections == 1 && parsed.sections[0].condition.op == detail::CompareOp::kNone) {
        const detail::Section& s = parsed.sections[0];
        if (s.kind == detail::SectionKind::kNumber && s.straight.usable && !s.hasGeneral)
          impl_->single = Impl::Single::kStraightNumber;
        else if (s.kind == detail::SectionKind::kDate)
          impl_->single = Impl::Single::kDate;
      }
    }
  } catch (...) {
    // Out of memory while parsing: the cell still shows its value.
    if (impl_) impl_->parsed = {};
    general_ = true;
    plainNumbers_ = true;
    textSection_ = false;
    dated_ = false;
  }
}

NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;

void NumberFormat::formatCoded(double value, DateSystem dates, std::string& out) const {
  if (!impl_) {
    formatGeneral(value, out);
    return;
  }
  switch (impl_->single) {
    case Impl::Single::kStraightNumber:
      if (detail::renderStraightNumber(impl_->parsed, value, out)) return;
      break;
    case Impl::Single::kDate: detail::renderSingleDate(impl_->parsed, value, dates, out); return;
    case Impl::Single::kNo: break;
  }
  detail::renderNumber(impl_->parsed, value, dates, out);
}

void NumberFormat::formatCodedText(std::string_view text, std::string& out) const {
  if (!impl_) {
    out += text;
    return;
  }
  detail::renderText(impl_->parsed, text, out);
}

NumberMeaning NumberFormat::datedMeaningOf(double value) const {
  const int section = detail::sectionFor(impl_->parsed, value);
  if (section < 0 || static_cast<std::size_t>(section) >= impl_->meanings.size()) return NumberMeaning::kNumber;
  return impl_->meanings[static_cast<std::size_t>(section)];
}

bool NumberFormat::isDateTime() const { return impl_ && !general_ && impl_->parsed.isDate; }

const std::string& NumberFormat::code() const {
  static const std::string kEmpty;
  return impl_ ? impl_->code : kEmpty;
}

}  // namespace oq::numfmt
