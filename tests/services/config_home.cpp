// Points the configuration folder of this test program (the settings store, and
// the file dialogs' own state) at a temporary folder. It runs
// during static initialisation, before any test can make a QSettings (which
// reads XDG_CONFIG_HOME once per process).

#include <QSettings>
#include <QTemporaryDir>

#include "services/settings.h"
#include "test_support.h"

namespace oq::testing {

namespace {

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

const bool kPointed = [] {
  qputenv("XDG_CONFIG_HOME", folder().path().toUtf8());
  return true;
}();

}  // namespace

QString configHome() { return folder().path(); }

void clearSettings() {
  QSettings s(QString::fromLatin1(kCompanySection), QString::fromLatin1(kApplicationSection));
  s.clear();
  s.sync();
}

}  // namespace oq::testing
