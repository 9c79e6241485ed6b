#pragma once
// Shared by the services tests: readable QString output in failures, and a
// temporary folder with helpers to lay files into it.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>

// gtest finds these by argument-dependent lookup on Qt's types.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '{';
  for (qsizetype i = 0; i < l.size(); ++i) *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
  *os << '}';
}
QT_END_NAMESPACE

namespace oq::testing {

class TempFolder {
 public:
  TempFolder() { dir_.setAutoRemove(true); }
  bool valid() const { return dir_.isValid(); }
  // The folder path without a trailing "/".
  QString path() const { return dir_.path(); }
  QString file(const QString& relative) const { return dir_.path() + u'/' + relative; }

  // Creates the file (and its folders) holding `content`.
  QString write(const QString& relative, const QByteArray& content = "x") const {
    const QString p = file(relative);
    QDir().mkpath(p.left(p.lastIndexOf(u'/')));
    QFile f(p);
    if (f.open(QIODevice::WriteOnly)) f.write(content);
    return p;
  }
  QString mkdir(const QString& relative) const {
    QDir().mkpath(file(relative));
    return file(relative);
  }
  QString link(const QString& target, const QString& relative) const {
    QFile::link(target, file(relative));
    return file(relative);
  }

 private:
  QTemporaryDir dir_;
};

}  // namespace oq::testing

namespace oq::testing {

// The settings file every test of this binary works on: $XDG_CONFIG_HOME points
// at a temporary folder before the first QSettings is made (see config_home.cpp).
QString configHome();
// Empties the program's settings store.
void clearSettings();

}  // namespace oq::testing
