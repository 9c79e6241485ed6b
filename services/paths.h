#pragma once
// Path procedures the window's handlers share, on POSIX paths with "/". None of
// them shows a message; the tests answer False instead of failing.

#include <QString>
#include <QStringList>

namespace oq {

// A path as the file system's bytes, and back. Linux names are bytes: those
// that are not UTF-8 are carried one by one as the lone surrogates U+DC80 to
// U+DCFF, so every name the system gives comes back as the same bytes. A text
// holding such a character (HoldsRawBytes) names a file the window cannot
// show; the command line converts it all the same.
QByteArray NativeName(const QString& path);
QString NameFromNative(const QByteArray& native);
bool HoldsRawBytes(const QString& path);

class Dialogs;

// The folder part with its trailing "/": "/data/Book.xls" gives "/data/",
// "Book.xls" gives "".
QString ParentFolder(const QString& path);

// True for an existing folder (links followed); False for anything else,
// including a path that cannot be examined.
bool IsDirectory(const QString& path);

// True when this user may create files in the folder at `path`.
bool CanWriteInto(const QString& path);

// Collapses doubled "/" in one left-to-right pass over non-overlapping pairs
// ("///" becomes "//"); a leading run of "/" becomes exactly one.
QString CollapseBackslashes(const QString& path);

// True for a path that names an existing file that is not a folder (links
// followed), whether or not it may be read.
bool IsExistingFile(const QString& path);

// True when `name` matches the wildcard pattern: "*" any run, "?" one
// character, letters without regard to case; "*.*" matches every name.
bool MatchesWildcard(const QString& name, const QString& pattern);

// True when `name` matches any of the wildcard patterns in `patterns`, which
// are separated by ";" ("*.xl*;*.ods"); blanks around each are ignored.
bool MatchesAnyWildcard(const QString& name, const QString& patterns);

// The names (without folder) of the existing files in `folder` that match
// `pattern` (one or more, separated by ";"), hidden ones included, sorted without regard to case. Empty when
// none match or the folder does not exist. Throws RuntimeFailure when the
// folder exists but cannot be listed.
QStringList ListFiles(const QString& folder, const QString& pattern);

// The folder picker with `startFolder` preselected. Returns the chosen folder
// (no trailing "/" except "/" itself), or "" when cancelled.
QString BrowseForFolder(Dialogs& dialogs, const QString& title, const QString& startFolder);

}  // namespace oq
