// orlanthe-quovaris: the window. Files named on the command line are listed.
#include <QApplication>
#include <cstdio>

#include "services/settings.h"
#include "ui/command_line.h"
#include "ui/form1.h"
#include "ui/qt_dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Vantrell"));
  QCoreApplication::setApplicationName(QStringLiteral("Orlanthe Quovaris"));
  // Matches the window to its launcher entry (orlanthe-quovaris.desktop).
  QGuiApplication::setDesktopFileName(QStringLiteral("orlanthe-quovaris"));
  oq::KeepQtDialogStateOut();

  oq::QtDialogs dialogs;
  oq::ui::Form1 form(dialogs);
  dialogs.setOwner(&form);
  if (!form.Form_Load()) return 1;  // no reader: the user has been told
  // QApplication has taken its own options out of the arguments already.
  const QStringList refused =
      oq::ui::AddFilesNamedOnCommandLine(*form.ListView1, QCoreApplication::arguments().mid(1));
  for (const QString& name : refused) {
    std::fprintf(stderr, "orlanthe-quovaris: not an existing file, not listed: %s\n",
                 qPrintable(name));
  }
  form.show();
  return app.exec();
}
