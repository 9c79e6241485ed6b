// orlanthe-quovaris: the window. Files named on the command line are listed;
// with a window already open on this display, they go to that window instead.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "services/settings.h"
#include "ui/command_line.h"
#include "ui/form1.h"
#include "ui/qt_dialogs.h"
#include "ui/single_instance.h"

int main(int argc, char** argv) {
  // A write past a file-size limit (ulimit -f) fails as a full disk does: one
  // report, no cut file, rather than the window vanishing.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Vantrell"));
  QCoreApplication::setApplicationName(QStringLiteral("Orlanthe Quovaris"));
  // Matches the window to its launcher entry (orlanthe-quovaris.desktop).
  QGuiApplication::setDesktopFileName(QStringLiteral("orlanthe-quovaris"));
  oq::KeepQtDialogStateOut();

  // QApplication has taken its own options out of the arguments already.
  const QStringList files = QCoreApplication::arguments().mid(1);
  const QString socketName = oq::ui::InstanceSocketName();
  if (!files.isEmpty() && oq::ui::HandOverToRunningWindow(socketName, QDir::currentPath(), files)) return 0;

  oq::QtDialogs dialogs;
  oq::ui::Form1 form(dialogs);
  dialogs.setOwner(&form);
  if (!form.Form_Load()) return 1;  // no reader: the user has been told
  oq::ui::InstanceServer instances;
  QObject::connect(&instances, &oq::ui::InstanceServer::filesHandedOver, &form,
                   [&](const QString& workingFolder, const QStringList& handed) {
                     form.showNormal();
                     form.raise();
                     form.activateWindow();
                     oq::ui::ListFilesNamedOnCommandLine(*form.ListView1, dialogs, handed, workingFolder);
                   });
  instances.listen(socketName);
  const QStringList refused = oq::ui::AddFilesNamedOnCommandLine(*form.ListView1, files);
  for (const QString& name : refused) {
    std::fprintf(stderr, "orlanthe-quovaris: not an existing file, not listed: %s\n", qPrintable(name));
  }
  form.show();
  // Told in the window too, once it is there to carry the box: started from a
  // launcher, nobody reads the terminal.
  if (!refused.isEmpty()) {
    QTimer::singleShot(0, &form, [&] {
      dialogs.message(oq::ui::FilesNotFoundMessage(refused), oq::MessageButtons::Ok, oq::MessageIcon::Warning);
    });
  }
  return app.exec();
}
