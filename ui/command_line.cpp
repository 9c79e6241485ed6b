#include "ui/command_line.h"

#include <QLocale>
#include <QUrl>

#include "services/paths.h"
#include "ui/input_list.h"

namespace oq::ui {

QStringList AddFilesNamedOnCommandLine(QTreeWidget& list, const QStringList& arguments, const QString& workingFolder) {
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

QString FilesNotFoundMessage(const QStringList& refused) {
  const QString lead = refused.size() == 1 ? QStringLiteral("This file was not found and is not listed:")
                                           : QStringLiteral("These files were not found and are not listed:");
  // A box that fits on a screen: the first names, each of a line's length,
  // and how many more there are.
  QStringList shown;
  for (const QString& name : refused.mid(0, kMostNamesShown)) {
    shown.append(name.size() <= kLongestNameShown
                     ? name
                     : name.left(kLongestNameShown / 2 - 1) + QChar(0x2026) + name.right(kLongestNameShown / 2 - 1));
  }
  QString text = lead + QStringLiteral("\r\r") + shown.join(u'\r');
  if (refused.size() > kMostNamesShown)
    text += QStringLiteral("\r\rand %1 more.").arg(QLocale().toString(refused.size() - kMostNamesShown));
  return text;
}

QStringList ListFilesNamedOnCommandLine(QTreeWidget& list, Dialogs& dialogs, const QStringList& arguments,
                                        const QString& workingFolder) {
  const QStringList refused = AddFilesNamedOnCommandLine(list, arguments, workingFolder);
  if (!refused.isEmpty()) dialogs.message(FilesNotFoundMessage(refused), MessageButtons::Ok, MessageIcon::Warning);
  return refused;
}

}  // namespace oq::ui
