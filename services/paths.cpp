/*
 * Converts between Qt strings and the byte names POSIX calls take, carrying bytes that are not
 * UTF-8 as lone surrogates so a name read from a folder reaches the system again unchanged. The
 * file tests, the write check and ListFiles pass their paths through NativeName before calling
 * stat, access or opendir. Wildcard matching ignores case and, split on ";", filters ListFiles,
 * which keeps only entries that are not folders and sorts them. Of the routines here, only
 * ListFiles calls raiseFailure; the tests answer False instead.
 */
#include "services/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "engine/export/output_paths.h"
#include "engine/unicode.h"
#include "services/dialogs.h"
#include "services/runtime_failure.h"

namespace oq {

namespace {

// stat() follows links; the path goes to the system exactly as given (Qt's own
// file info would tidy a trailing "/" away and answer for another path).
bool statPath(const QString& path, struct stat& st) {
  // An empty path answers False without a system call.
  if (path.isEmpty()) return false;
  const QByteArray native = NativeName(path);
  // A NUL byte would end the C string early and stat would examine a shorter path, so such a name
  // answers False.
  if (native.contains('\0')) return false;
  return ::stat(native.constData(), &st) == 0;
}

char32_t upper(char32_t c) { return static_cast<char32_t>(QChar::toUpper(static_cast<uint>(c))); }

// A byte b that cannot be decoded is held as U+DC00 + b; bytes 0x80 to 0xFF land in this range.
constexpr char16_t kRawByteFirst = 0xDC80, kRawByteLast = 0xDCFF;

}  // namespace

// Decodes one sequence at a time: where utf8SequenceLength finds none, that single byte becomes a
// surrogate, so a byte 0xFF it rejects is held as U+DCFF and NativeName writes 0xFF back.
QString NameFromNative(const QByteArray& native) {
  const auto* p = reinterpret_cast<const unsigned char*>(native.constData());
  const std::size_t size = static_cast<std::size_t>(native.size());
  std::size_t i = 0;
  while (i < size && p[i] < 0x80) ++i;
  // Pure ASCII reads the same as Latin-1 and as UTF-8, so no decoding is needed.
  if (i == size) return QString::fromLatin1(native);
  QString text = QString::fromLatin1(native.constData(), static_cast<qsizetype>(i));
  while (i < size) {
    const std::size_t n = utf8SequenceLength(p + i, size - i);
    if (n == 0) {
      text += QChar(char16_t(0xDC00 + p[i]));
      ++i;
    } else {
      text += QString::fromUtf8(native.constData() + i, static_cast<qsizetype>(n));
      i += n;
    }
  }
  return text;
}

QByteArray NativeName(const QString& path) {
  if (!HoldsRawBytes(path)) return path.toUtf8();
  QByteArray native;
  qsizetype from = 0;
  for (qsizetype i = 0; i < path.size(); ++i) {
    const char16_t u = path[i].unicode();
    // A low surrogate right after a high one is half of an ordinary character above U+FFFF, not a
    // carried byte, and is encoded as UTF-8.
    const bool afterHigh = i > 0 && QChar::isHighSurrogate(path[i - 1].unicode());
    if (u < kRawByteFirst || u > kRawByteLast || afterHigh) continue;
    native += path.mid(from, i - from).toUtf8();
    // U+DCE9, for example, writes the single byte 0xE9.
    native += static_cast<char>(u - 0xDC00);
    from = i + 1;
  }
  native += path.mid(from).toUtf8();
  return native;
}

bool HoldsRawBytes(const QString& path) {
  for (qsizetype i = 0; i < path.size(); ++i) {
    const char16_t u = path[i].unicode();
    if (u >= kRawByteFirst && u <= kRawByteLast && !(i > 0 && QChar::isHighSurrogate(path[i - 1].unicode())))
      return true;
  }
  return false;
}

QString ParentFolder(const QString& path) { return QString::fromStdString(parentFolder(path.toStdString())); }

bool IsDirectory(const QString& path) {
  struct stat st;
  return statPath(path, st) && S_ISDIR(st.st_mode);
}

// Creating a file in a folder needs both write and search permission on it; an empty name or one
// holding NUL answers False.
bool CanWriteInto(const QString& path) {
  const QByteArray native = NativeName(path);
  return !native.isEmpty() && !native.contains('\0') && ::access(native.constData(), W_OK | X_OK) == 0;
}

// Works on the native bytes, so carried bytes pass through collapseSlashes and come back as the
// same surrogates.
QString CollapseBackslashes(const QString& path) {
  return NameFromNative(QByteArray::fromStdString(collapseSlashes(NativeName(path).toStdString())));
}

// Anything stat finds that is not a folder counts, devices and sockets included.
bool IsExistingFile(const QString& path) {
  struct stat st;
  return statPath(path, st) && !S_ISDIR(st.st_mode);
}

bool MatchesWildcard(const QString& name, const QString& pattern) {
  // Handled before the loop, so names without a dot match as well.
  if (pattern == QStringLiteral("*.*")) return true;
  // UTF-32 lets "?" consume one whole character even above U+FFFF.
  const std::u32string n = name.toStdU32String();
  const std::u32string p = pattern.toStdU32String();
  // Greedy match that backtracks only to the last "*": linear in practice and
  // never exponential, whatever the pattern.
  std::size_t ni = 0, pi = 0;
  std::size_t starP = std::u32string::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      // A "*" first matches nothing; its positions are kept for widening later.
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == U'?' || upper(p[pi]) == upper(n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != std::u32string::npos) {
      // Lets the last "*" absorb one more name character and retries the pattern after it; with
      // "*.xl*" against "Book.xlsx" the first "*" widens until "." meets "." at position 4.
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  // Only stars may be left in the pattern, and those were skipped just above; "a*" against "a"
  // therefore matches.
  return pi == p.size();
}

namespace {

// Blank pieces are dropped, so "*.xls; ;*.ods" gives two patterns, and a blank string gives none,
// which matches no name.
QStringList splitPatterns(const QString& patterns) {
  QStringList parts;
  for (const QString& part : patterns.split(u';')) {
    const QString trimmed = part.trimmed();
    if (!trimmed.isEmpty()) parts.append(trimmed);
  }
  return parts;
}

bool matchesAny(const QString& name, const QStringList& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const QString& p) { return MatchesWildcard(name, p); });
}

}  // namespace

bool MatchesAnyWildcard(const QString& name, const QString& patterns) {
  return matchesAny(name, splitPatterns(patterns));
}

QStringList ListFiles(const QString& folder, const QString& pattern) {
  const QStringList patterns = splitPatterns(pattern);
  QString dir = folder;
  // "/data" becomes "/data/", so dir + name below is a full path.
  if (!dir.endsWith(u'/')) dir += u'/';

  const QByteArray native = NativeName(dir);
  // A NUL byte cannot reach opendir intact, so it is reported as a bad name.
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
    // Any other opendir error is reported as a general access failure.
    raiseFailure(failure::kPathFileAccess);
  }

  // Sorted as a case-blind file system lists them: by the upper-case form,
  // ties (names differing only in case) by the name itself.
  std::vector<std::pair<QString, QString>> found;
  while (const dirent* entry = ::readdir(handle)) {
    const QString name = NameFromNative(QByteArray(entry->d_name));
    if (name == QStringLiteral(".") || name == QStringLiteral("..")) continue;
    if (!matchesAny(name, patterns)) continue;
    // A stat per match drops folders and follows links; a link whose target is gone fails stat and
    // is left out.
    if (!IsExistingFile(dir + name)) continue;
    found.emplace_back(name.toUpper(), name);
  }
  ::closedir(handle);
  // Pairs sort by the upper-case form, then by the name: "b.xls", "a.xls", "A.xls" come out as
  // "A.xls", "a.xls", "b.xls".
  std::sort(found.begin(), found.end());

  QStringList names;
  names.reserve(static_cast<qsizetype>(found.size()));
  for (auto& f : found) names.append(std::move(f.second));
  return names;
}

QString BrowseForFolder(Dialogs& dialogs, const QString& title, const QString& startFolder) {
  QString chosen = dialogs.pickFolder(title, startFolder);
  while (chosen.size() > 1 && chosen.endsWith(u'/')) chosen.chop(1);
  // A cancelled pick passes "" through; "/data//" becomes "/data", and "/" stays as it is.
  return chosen;
}

}  // namespace oq
