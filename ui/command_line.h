#pragma once
// Files named on the window's command line, typed or handed over by a desktop's
// "Open with", are listed at start-up as the file dialog would list them.

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

#include "services/dialogs.h"

namespace oq::ui {

// Appends every argument that names an existing file (a path, relative to
// `workingFolder` or absolute, or a file:// address) to the list as a full,
// cleaned path, in the order given. Returns the arguments left out because
// they name no existing file.
QStringList AddFilesNamedOnCommandLine(QTreeWidget& list, const QStringList& arguments,
                                       const QString& workingFolder = QDir::currentPath());

// The message that tells the user of the arguments left out, one per line:
// at most the first kMostNamesShown, a long one shortened in its middle, and
// how many more there are.
inline constexpr int kMostNamesShown = 20;
inline constexpr int kLongestNameShown = 160;
QString FilesNotFoundMessage(const QStringList& refused);

// Lists the files as AddFilesNamedOnCommandLine does and shows the arguments
// left out in one box: a window started from a launcher or "Open with" has no
// terminal that anybody reads. Returns the arguments left out.
QStringList ListFilesNamedOnCommandLine(QTreeWidget& list, Dialogs& dialogs, const QStringList& arguments,
                                        const QString& workingFolder = QDir::currentPath());

}  // namespace oq::ui
