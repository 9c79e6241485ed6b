#include "services/samples.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "services/dialogs.h"
#include "services/paths.h"
#include "services/runtime_failure.h"
#include "services/settings.h"

namespace oq {

namespace {

// Codes run 1 to 255 and wrap by 255, not 256, so a scrambled byte is never 0.
std::string walk(std::string_view text, std::string_view key, int direction, const EventYield& yield) {
  std::string out;
  if (text.empty()) return out;
  if (key.empty()) raiseFailure(failure::kInvalidArgument);
  out.reserve(text.size());
  std::size_t k = 0;
  for (const char ch : text) {
    if (yield) yield();
    const int c = static_cast<unsigned char>(ch);
    const int kc = static_cast<unsigned char>(key[k]);
    if (++k == key.size()) k = 0;
    int t = c + direction * kc;
    if (t > 255) t -= 255;
    if (t < 1) t += 255;
    out += static_cast<char>(static_cast<unsigned char>(t));
  }
  return out;
}

QString sampleFolder(const QString& programFolder) { return programFolder + QStringLiteral("/Samples/"); }

// The copy of `original` in `copyFolder`, made when it is missing or older
// than the original (a newer program brought new samples); a copy the user has
// changed since is kept. "" when it cannot be made.
QString freshCopy(const QString& original, const QString& copyFolder) {
  const QFileInfo from(original);
  if (!from.isFile() || !QDir().mkpath(copyFolder)) return QString();
  const QString copy = copyFolder + u'/' + from.fileName();
  const QFileInfo to(copy);
  if (to.isFile() && to.lastModified() >= from.lastModified()) return copy;
  QFile::remove(copy);
  if (!QFile::copy(original, copy)) return QString();
  // The installed original is read-only: the copy is the user's to write.
  QFile::setPermissions(
      copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
  return copy;
}

}  // namespace

std::string ScrambleText(std::string_view text, std::string_view key, const EventYield& yield) {
  return walk(text, key, +1, yield);
}

std::string UnscrambleText(std::string_view text, std::string_view key, const EventYield& yield) {
  return walk(text, key, -1, yield);
}

void RecordSampleFiles(const QString& programFolder, const EventYield& yield) {
  const QString folder = sampleFolder(programFolder);
  const QStringList names = ListFiles(programFolder + QStringLiteral("/Samples"), QStringLiteral("*.*"));
  QStringList paths;
  paths.reserve(names.size());
  for (const QString& name : names) paths.append(folder + name);
  const QByteArray list = paths.join(u'|').toUtf8();
  // The scrambled bytes are kept one character per byte, so the stored text has
  // exactly as many characters as the list has bytes.
  const std::string scrambled =
      ScrambleText(std::string_view(list.constData(), static_cast<std::size_t>(list.size())), kSampleKey, yield);
  SaveSettingText(QString::fromLatin1(kSettingSnapshot),
                  QString::fromLatin1(scrambled.data(), static_cast<qsizetype>(scrambled.size())));
}

QString SampleCopyFolder() {
  // The data folder named as the settings are, whatever the running program
  // calls itself.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' +
         QString::fromLatin1(kCompanySection) + u'/' + QString::fromLatin1(kApplicationSection) +
         QStringLiteral("/Samples");
}

void LoadSampleFiles(PathList& list, Dialogs& dialogs, const QString& programFolder, const EventYield& yield,
                     const QString& copyFolder) {
  const QByteArray stored = GetSettingText(QString::fromLatin1(kSettingSnapshot), false).toLatin1();
  const std::string plain =
      UnscrambleText(std::string_view(stored.constData(), static_cast<std::size_t>(stored.size())), kSampleKey, yield);
  const QString text = QString::fromUtf8(plain.data(), static_cast<qsizetype>(plain.size()));
  bool copied = false;
  if (!text.isEmpty()) {
    for (const QString& part : text.split(u'|')) {
      if (!PathExists(part)) continue;
      QString path = freshCopy(part, copyFolder);
      if (path.isEmpty()) {
        path = part;
      } else {
        copied = true;
      }
      if (!ListContains(list, path)) list.append(path);
    }
  }
  const MessageAnswer answer =
      dialogs.message(QString::fromLatin1(kOpenSampleFolderQuestion), MessageButtons::YesNo, MessageIcon::None);
  if (answer == MessageAnswer::Yes) dialogs.openFolder(copied ? copyFolder + u'/' : sampleFolder(programFolder));
}

}  // namespace oq
