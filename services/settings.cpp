#include "services/settings.h"

#include <QLocale>
#include <QSettings>
#include <cmath>
#include <cstdint>
#include <limits>

#include "services/runtime_failure.h"

namespace oq {

namespace {

// Opened per call: nothing is held between reads and writes, and each write
// reaches the file when the object goes.
class Store : public QSettings {
 public:
  Store()
      : QSettings(QSettings::NativeFormat, QSettings::UserScope,
                  QString::fromLatin1(kCompanySection), QString::fromLatin1(kApplicationSection)) {}
};

// A decimal number as the runtime's conversions read it: blanks around it,
// an optional sign, digits with an optional fraction and exponent.
double parseNumber(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) raiseFailure(failure::kTypeMismatch);
  for (QChar c : t) {
    // QLocale would also take "inf", "nan" and group separators.
    if (!(c.isDigit() && c.unicode() < 128) && c != u'+' && c != u'-' && c != u'.' &&
        c != u'e' && c != u'E') {
      raiseFailure(failure::kTypeMismatch);
    }
  }
  bool ok = false;
  const double value = QLocale::c().toDouble(t, &ok);
  if (!ok) raiseFailure(failure::kTypeMismatch);
  if (!std::isfinite(value)) raiseFailure(failure::kOverflow);
  return value;
}

}  // namespace

QString GetSettingText(const QString& key, const QString& defaultText) {
  Store s;
  if (!s.contains(key)) return defaultText;
  return s.value(key).toString();
}

QString GetSettingText(const QString& key, const char* defaultText) {
  return GetSettingText(key, QString::fromUtf8(defaultText));
}

QString GetSettingText(const QString& key, int defaultNumber) {
  return GetSettingText(key, NumberToText(defaultNumber));
}

QString GetSettingText(const QString& key, bool defaultBoolean) {
  return GetSettingText(key, BooleanToText(defaultBoolean));
}

void SaveSettingText(const QString& key, const QString& text) {
  Store s;
  s.setValue(key, text);
}

int TextToWholeNumber(const QString& text) {
  // nearbyint rounds a half to the even neighbour, as the runtime does.
  const double rounded = std::nearbyint(parseNumber(text));
  if (rounded < std::numeric_limits<std::int16_t>::min() ||
      rounded > std::numeric_limits<std::int16_t>::max()) {
    raiseFailure(failure::kOverflow);
  }
  return static_cast<int>(rounded);
}

bool TextToBoolean(const QString& text) {
  const QString t = text.trimmed();
  if (t.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0) return true;
  if (t.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0) return false;
  return parseNumber(t) != 0.0;
}

QString NumberToText(long long number) { return QString::number(number); }

QString BooleanToText(bool value) {
  return value ? QStringLiteral("True") : QStringLiteral("False");
}

}  // namespace oq
