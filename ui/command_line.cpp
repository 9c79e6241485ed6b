#include "ui/command_line.h"

#include <QUrl>

#include "services/paths.h"
#include "ui/input_list.h"

namespace oq::ui {

QStringList AddFilesNamedOnCommandLine(QTreeWidget& list, const QStringList& arguments,
                                       const QString& workingFolder) {
  QStringList refused;
  for (const QString& argument : arguments) {
    QString path = argument;
    // Some launchers hand over addresses even where they promise paths.
    if (argument.startsWith(QStringLiteral("file://"), Qt::CaseInsensitive)) {
      path = QUrl(argument).toLocalFile();
    }
    // The dialog gives full paths without "." or ".." parts.
    if (!path.isEmpty()) path = QDir::cleanPath(QDir(workingFolder).absoluteFilePath(path));
    if (path.isEmpty() || !IsExistingFile(path)) {
      refused.append(argument);
      continue;
    }
    AppendListItem(list, path);
  }
  return refused;
}

}  // namespace oq::ui
