#include "services/settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

#include "services/runtime_failure.h"

namespace oq {

namespace {

// The file QSettings("Vantrell", "Orlanthe Quovaris") names, named here by
// path so that the store stays where it is when the user-scope folder of the
// native format is moved away (KeepQtDialogStateOut).
QString storeFile() {
  QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
  return config + u'/' + QLatin1String(kCompanySection) + u'/' + QLatin1String(kApplicationSection) +
         QStringLiteral(".conf");
}

// Opened per call: nothing is held between reads and writes, and each write
// reaches the file when the object goes.
class Store : public QSettings {
 public:
  Store() : QSettings(storeFile(), QSettings::NativeFormat) {}
};

// A decimal number as the runtime's conversions read it: blanks around it,
// an optional sign, digits with an optional fraction and exponent. Read without
// regard to the user's locale.
double parseNumber(const QString& text) {
  const QByteArray t = text.trimmed().toLatin1();
  std::string_view digits(t.constData(), static_cast<std::size_t>(t.size()));
  // from_chars takes a "-" but no "+".
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') raiseFailure(failure::kTypeMismatch);
  }
  if (digits.empty()) raiseFailure(failure::kTypeMismatch);
  double value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  if (end != digits.data() + digits.size()) raiseFailure(failure::kTypeMismatch);
  if (error == std::errc::result_out_of_range) raiseFailure(failure::kOverflow);
  // from_chars also takes "inf" and "nan", which are no numbers here.
  if (error != std::errc() || !std::isfinite(value)) raiseFailure(failure::kTypeMismatch);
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
  if (rounded < std::numeric_limits<std::int16_t>::min() || rounded > std::numeric_limits<std::int16_t>::max()) {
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

QString BooleanToText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

void KeepQtDialogStateOut() {
  // Qt's file and colour dialogs keep a history shared by every Qt program in
  // the user-scope folder of the native format (QtProject.conf), with no way to
  // turn it off. A folder below a device file can never be created, so those
  // writes fail quietly and nothing is written; the dialogs still remember the
  // last folder for as long as the program runs.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
}

}  // namespace oq
