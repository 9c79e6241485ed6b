/*
 * Keeps the application title in a function-local static that SetAppTitle shortens from the
 * product name and AppTitle reads. Finds the executable's folder through /proc/self/exe and then
 * picks the program folder: beside the executable when known data files sit there, else the
 * installed data folder. It also settles the desktop folder, tests paths with stat, loads the
 * optional skin style sheet, sometimes opens the home page, and reads a cursor file's hotspot from
 * its header.
 */
#include "services/app_utils.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <cmath>

#include "services/dialogs.h"
#include "services/paths.h"
#include "services/runtime_failure.h"

namespace oq {

namespace {

// The static is built on first call, so the title exists before any other start-up code asks for
// it.
QString& appTitle() {
  static QString title = QString::fromLatin1(kProductName);
  return title;
}

constexpr qsizetype kMaxTitleLength = 40;

}  // namespace

QString AppTitle() { return appTitle(); }

void SetAppTitle(const QString& productName) {
  QString title = productName;
  // At least one word goes, even from a name that already fits.
  do {
    const qsizetype blank = title.lastIndexOf(u' ');
    if (blank < 0) raiseFailure(failure::kInvalidArgument);
    title.truncate(blank);
  } while (title.size() > kMaxTitleLength);
  appTitle() = title;
  // The name the desktop lists the running program under.
  QCoreApplication::setApplicationName(title);
}

QString ExecutableFolder() {
  // /proc/self/exe answers also before (or without) a QCoreApplication.
  QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  if (exe.isEmpty() && QCoreApplication::instance()) {
    exe = QCoreApplication::applicationFilePath();
  }
  QString folder = ParentFolder(exe);
  // A one-character result such as "/" is kept whole.
  if (folder.size() > 1) folder.chop(1);
  return folder;
}

QString ProgramFolderFor(const QString& executableFolder) {
  // For the root folder the prefix is empty, so names join as "/HAND-M.CUR" rather than
  // "//HAND-M.CUR".
  const QString beside = executableFolder == QStringLiteral("/") ? QString() : executableFolder;
  // Finding any one of the three names is enough.
  for (const char* name : {"HAND-M.CUR", "drag.ico", "Samples"}) {
    if (PathExists(beside + u'/' + QLatin1String(name))) return executableFolder;
  }
  // The install rules put the files into this folder, named relative to the
  // bin folder, so that any installation prefix works.
  const QString data = QDir::cleanPath(beside + u'/' + QStringLiteral(OQ_DATA_FROM_BIN));
  if (IsDirectory(data)) return data;
  // Without the data folder the executable's folder is returned anyway.
  return executableFolder;
}

QString ProgramFolder() { return ProgramFolderFor(ExecutableFolder()); }

QString GetDesktopFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (folder.isEmpty() || !IsDirectory(folder)) {
    folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  }
  if (folder.isEmpty()) raiseFailure(failure::kInvalidArgument);
  while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
  // "/home/u//" becomes "/home/u/", and "/" stays "/".
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder;
}

bool PathExists(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(path);
  // stat takes a C string, so an embedded NUL would cut the path short and test another one.
  if (native.contains('\0')) return false;
  struct stat st;
  return ::stat(native.constData(), &st) == 0;
}

std::optional<QString> SkinStyleSheet(const QString& programFolder) {
  const QString path = programFolder + QStringLiteral("/x/o.cjs");
  if (!IsExistingFile(path)) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) raiseFailure(failure::kPathFileAccess);
  return QString::fromUtf8(file.readAll());
}

QString HomePageAddress() { return QStringLiteral(OQ_HOME_PAGE); }

void OpenHomePageOccasionally(Dialogs& dialogs, const RandomFraction& random) {
  const double r = random ? random() : QRandomGenerator::global()->generateDouble();
  // n runs from 1 to 100; r = 0.065 gives floor(6.5) + 1 = 7, which opens the page.
  const int n = static_cast<int>(std::floor(r * 100.0)) + 1;
  if (n != 7) return;
  const QString address = HomePageAddress();
  if (!dialogs.openAddress(address)) {
    raiseFailure(failure::kFileNotFound, "Cannot open the web page " + address.toStdString());
  }
}

std::optional<Hotspot> ReadCursorHotspot(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray head = file.read(14);
  if (head.size() < 14) return std::nullopt;
  auto word = [&](int at) {
    // Two bytes read little-endian: 0x20 then 0x01 give 0x0120 = 288.
    return static_cast<int>(static_cast<unsigned char>(head[at]) | (static_cast<unsigned char>(head[at + 1]) << 8));
  };
  // Reserved 0, type 2 (cursor; 1 would be an icon), at least one picture.
  if (word(0) != 0 || word(2) != 2 || word(4) < 1) return std::nullopt;
  // The six-byte header is followed by the first picture's entry, whose hotspot x and y lie at
  // bytes 10 and 12.
  return Hotspot{word(10), word(12)};
}

}  // namespace oq
