#include "services/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "engine/export/output_paths.h"
#include "services/dialogs.h"
#include "services/runtime_failure.h"

namespace oq {

namespace {

// stat() follows links; the path goes to the system exactly as given (Qt's own
// file info would tidy a trailing "/" away and answer for another path).
bool statPath(const QString& path, struct stat& st) {
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(path);
  if (native.contains('\0')) return false;
  return ::stat(native.constData(), &st) == 0;
}

char32_t upper(char32_t c) { return static_cast<char32_t>(QChar::toUpper(static_cast<uint>(c))); }

}  // namespace

QString ParentFolder(const QString& path) {
  return QString::fromStdString(parentFolder(path.toStdString()));
}

bool IsDirectory(const QString& path) {
  struct stat st;
  return statPath(path, st) && S_ISDIR(st.st_mode);
}

QString CollapseBackslashes(const QString& path) {
  return QString::fromStdString(collapseSlashes(path.toStdString()));
}

bool IsExistingFile(const QString& path) {
  struct stat st;
  return statPath(path, st) && !S_ISDIR(st.st_mode);
}

bool MatchesWildcard(const QString& name, const QString& pattern) {
  if (pattern == QStringLiteral("*.*")) return true;
  const std::u32string n = name.toStdU32String();
  const std::u32string p = pattern.toStdU32String();
  // Greedy match that backtracks only to the last "*": linear in practice and
  // never exponential, whatever the pattern.
  std::size_t ni = 0, pi = 0;
  std::size_t starP = std::u32string::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == U'?' || upper(p[pi]) == upper(n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != std::u32string::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

namespace {

QStringList splitPatterns(const QString& patterns) {
  QStringList parts;
  for (const QString& part : patterns.split(u';')) {
    const QString trimmed = part.trimmed();
    if (!trimmed.isEmpty()) parts.append(trimmed);
  }
  return parts;
}

bool matchesAny(const QString& name, const QStringList& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const QString& p) { return MatchesWildcard(name, p); });
}

}  // namespace

bool MatchesAnyWildcard(const QString& name, const QString& patterns) {
  return matchesAny(name, splitPatterns(patterns));
}

QStringList ListFiles(const QString& folder, const QString& pattern) {
  const QStringList patterns = splitPatterns(pattern);
  QString dir = folder;
  if (!dir.endsWith(u'/')) dir += u'/';

  const QByteArray native = QFile::encodeName(dir);
  if (native.contains('\0')) raiseFailure(failure::kBadFileName);
  DIR* handle = ::opendir(native.constData());
  if (!handle) {
    // A folder that is not there (or is no folder) simply holds no files; one
    // that is there but cannot be read, or a name the system refuses, is a
    // failure the caller reports.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {};
    if (error == EACCES) raiseFailure(failure::kPermissionDenied);
    if (error == ENAMETOOLONG) raiseFailure(failure::kBadFileName);
    raiseFailure(failure::kPathFileAccess);
  }

  // Sorted as a case-blind file system lists them: by the upper-case form,
  // ties (names differing only in case) by the name itself.
  std::vector<std::pair<QString, QString>> found;
  while (const dirent* entry = ::readdir(handle)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name == QStringLiteral(".") || name == QStringLiteral("..")) continue;
    if (!matchesAny(name, patterns)) continue;
    if (!IsExistingFile(dir + name)) continue;
    found.emplace_back(name.toUpper(), name);
  }
  ::closedir(handle);
  std::sort(found.begin(), found.end());

  QStringList names;
  names.reserve(static_cast<qsizetype>(found.size()));
  for (auto& f : found) names.append(std::move(f.second));
  return names;
}

QString BrowseForFolder(Dialogs& dialogs, const QString& title, const QString& startFolder) {
  QString chosen = dialogs.pickFolder(title, startFolder);
  while (chosen.size() > 1 && chosen.endsWith(u'/')) chosen.chop(1);
  return chosen;
}

}  // namespace oq
