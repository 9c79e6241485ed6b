#pragma once
// Files named on the window's command line, typed or handed over by a desktop's
// "Open with", are listed at start-up as the file dialog would list them.

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

namespace oq::ui {

// Appends every argument that names an existing file (a path, relative to
// `workingFolder` or absolute, or a file:// address) to the list as a full,
// cleaned path, in the order given. Returns the arguments left out because
// they name no existing file.
QStringList AddFilesNamedOnCommandLine(QTreeWidget& list, const QStringList& arguments,
                                       const QString& workingFolder = QDir::currentPath());

}  // namespace oq::ui
