#include "services/folder_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/error_report.h"
#include "engine/export/text_file.h"
#include "services/paths.h"
#include "services/runtime_failure.h"

namespace oq {

namespace {

// Runs one numbered step of the scan; a failure is reported and the scan goes
// on with the next step, as the trap of a procedure does.
class ScanTrap {
 public:
  explicit ScanTrap(ErrorReporter& reporter) : reporter_(reporter), location_(folderScanLocation()) {}

  template <class F>
  void step(int line, F&& statement) {
    try {
      std::forward<F>(statement)();
    } catch (const std::exception& e) {
      reporter_.report(ErrorReport{e.what(), location_, line});
    } catch (...) {
      reporter_.report(ErrorReport{"Application-defined or object-defined error", location_, line});
    }
  }

 private:
  ErrorReporter& reporter_;
  std::string location_;
};

class DropReports final : public ErrorReporter {
 public:
  void report(const ErrorReport&) override {}
};

bool lstatPath(const QByteArray& native, struct stat& st) {
  return !native.isEmpty() && !native.contains('\0') && ::lstat(native.constData(), &st) == 0;
}

// What listing one folder's sub-folders gave.
enum class Listing { Read, Unreadable, Broken };

std::string systemReason(int error) { return std::generic_category().message(error); }

// The sub-folder names of `folder` (its final "/" included), sorted as a
// case-blind file system lists them. Links are no sub-folders here: a link to a
// folder is neither listed nor descended into.
Listing listSubFolders(const QString& folder, const ScanYield& yield, QStringList& out, int& error) {
  const QByteArray native = NativeName(folder);
  DIR* handle = ::opendir(native.constData());
  if (!handle) {
    error = errno;
    return (error == EACCES || error == ENOENT || error == ENOTDIR) ? Listing::Unreadable : Listing::Broken;
  }
  std::vector<std::pair<QString, QString>> found;
  Listing result = Listing::Read;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (!entry) {
      if (errno != 0) result = Listing::Broken;
      break;
    }
    if (yield) yield();
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      isFolder = lstatPath(native + name, st) && S_ISDIR(st.st_mode);
    }
    if (!isFolder) continue;
    if (HasBadNameChar(name)) continue;
    const QString text = NameFromNative(name);
    found.emplace_back(text.toUpper(), text);
  }
  ::closedir(handle);
  std::sort(found.begin(), found.end());
  for (auto& f : found) out.append(folder + f.second + u'/');
  return result;
}

// A folder the scan hands back: still a folder, and no link.
bool isPlainFolder(const QString& folder) {
  struct stat st;
  return lstatPath(NativeName(folder), st) && S_ISDIR(st.st_mode);
}

// The writable dot-files are the platform's hidden working files (editor and
// tool state), the counterpart of files that are hidden and archive only.
bool isWritableDotFile(const QString& name, const QString& path) {
  if (!name.startsWith(u'.')) return false;
  struct stat st;
  const QByteArray native = NativeName(path);
  return ::stat(native.constData(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

}  // namespace

std::string folderScanLocation() { return errorLocation("AddFolder", "GetSubDirectories2016", "Tessaryn2021/08/31"); }

bool HasBadNameChar(const QString& name) {
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    if (u < 32 || (u >= 127 && u <= 159)) return true;
  }
  return false;
}

bool HasBadNameChar(const QByteArray& nativeName) { return HasBadNameChar(NameFromNative(nativeName)); }

void GetSubDirectories2016(QStringList& folders, bool recurse, const ScanYield& userYield, ErrorReporter& reporter,
                           const ScanStopped& stopped, const UnreadableFolder& unreadable) {
  ScanTrap trap(reporter);
  // A stop shows at the next yield and ends every loop from there on.
  bool stopping = false;
  const ScanYield yield = [&] {
    if (stopping) return;
    if (userYield) userYield();
    if (stopped && stopped()) stopping = true;
  };
  // Level by level instead of one call per level: the same breadth-first order
  // as the recursive procedure, with a stack that does not grow with the depth.
  QStringList level = folders;
  bool starting = true;
  QStringList result;
  while (!level.isEmpty()) {
    QStringList kept;
    QStringList next;
    for (const QString& v : level) {
      if (stopping) break;
      bool readable = true;
      trap.step(108, [&] {
        if (!IsDirectory(v)) return;
        if (NativeName(v).size() >= kScanPathLimit) return;
        if (yield) yield();
        // The starting folders are scanned whatever they are (a link the user
        // chose included); below them, links are not followed.
        if (!starting && !isPlainFolder(v)) return;
        QStringList children;
        int error = 0;
        const Listing listing = listSubFolders(v, yield, children, error);
        if (listing == Listing::Unreadable) {
          readable = false;
          if (unreadable) unreadable(v, systemReason(error));
          return;
        }
        next.append(children);
      });
      if (readable) kept.append(v);
    }
    if (starting) {
      result = kept;
    } else {
      trap.step(152, [&] {
        for (const QString& v : kept) {
          if (stopping) break;
          if (!isPlainFolder(v)) continue;
          if (yield) yield();
          result.append(v);
        }
      });
    }
    starting = false;
    if (stopping) break;
    if (!recurse && !next.isEmpty()) {
      for (const QString& v : next) {
        if (isPlainFolder(v)) result.append(v);
      }
      break;
    }
    level = std::move(next);
  }
  folders = std::move(result);
}

QString ExtensionPattern(const QString& extension) {
  QStringList patterns;
  for (const QString& part : extension.split(u';')) {
    const QString trimmed = part.trimmed();
    if (!trimmed.isEmpty()) patterns.append(QStringLiteral("*.") + trimmed);
  }
  // Only separators typed: the one pattern they stand for.
  if (patterns.isEmpty()) return QStringLiteral("*.") + extension;
  return patterns.join(u';');
}

int ImportFolderTree(const QString& folder, const QString& pattern, const ImportedPath& append,
                     const TreeImportHooks& hooks) {
  DropReports dropped;
  ErrorReporter& reporter = hooks.scanReporter ? *hooks.scanReporter : dropped;
  auto failed = [&](int line, const std::exception& e) {
    if (hooks.stepFailed) hooks.stepFailed(line, e.what());
  };

  QStringList folders{folder + u'/'};
  GetSubDirectories2016(folders, true, hooks.yield, reporter, hooks.stopped, hooks.unreadableFolder);

  int appended = 0;
  int leftOut = 0;
  struct TellLeftOut {
    const TreeImportHooks& hooks;
    const int& count;
    ~TellLeftOut() {
      if (count > 0 && hooks.namesLeftOut) hooks.namesLeftOut(count);
    }
  } tell{hooks, leftOut};
  for (const QString& entry : folders) {
    // Folders without matching files are listed too; a tree of many of them
    // must not hold the window up between files.
    if (hooks.yield) hooks.yield();
    if (hooks.stopped && hooks.stopped()) break;
    const QString d = entry.chopped(1);
    QStringList names;
    try {
      names = ListFiles(d, pattern);
    } catch (const std::exception& e) {
      failed(128, e);
      continue;
    }
    for (const QString& n : names) {
      if (hooks.yield) hooks.yield();
      if (hooks.stopped && hooks.stopped()) return appended;
      if (n.startsWith(u'~')) continue;
      // What an interrupted conversion may leave: never a workbook.
      if (n.startsWith(u'.') && IsTemporaryOutputName(NativeName(n).toStdString())) continue;
      const QString s = d + u'/' + n;
      try {
        if (!IsExistingFile(s)) continue;
        if (isWritableDotFile(n, s)) continue;
        if (!hooks.keepAllNames && HoldsRawBytes(s)) {
          ++leftOut;
          continue;
        }
        append(CollapseBackslashes(s));
        ++appended;
      } catch (const std::exception& e) {
        failed(138, e);
      }
    }
  }
  return appended;
}

}  // namespace oq
