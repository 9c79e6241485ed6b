// orlanthe-quovaris: the window. Files named on the command line are listed;
// with a window already open on this display, they go to that window instead.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "services/settings.h"
#include "ui/command_line.h"
#include "ui/form1.h"
#include "ui/qt_dialogs.h"
#include "ui/single_instance.h"

namespace {

constexpr const char* kUsage =
    "Usage: orlanthe-quovaris [FILE]...\n"
    "Opens the window that converts spreadsheet workbooks into YAML files, with\n"
    "each FILE in its list. With a window of the program already open on this\n"
    "display, the FILEs go to that window instead.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "To convert without a window: orlanthe-quovaris-cli --help\n";

// --help and --version are answered before anything of Qt starts: no display
// is needed, no window opens, and nothing goes to a window already open. After
// "--" every argument is a file name.
int answeredOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return -1;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("orlanthe-quovaris %s\n", OQ_VERSION);
      return 0;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file-size limit (ulimit -f) fails as a full disk does: one
  // report, no cut file, rather than the window vanishing.
  std::signal(SIGXFSZ, SIG_IGN);
  if (const int status = answeredOption(argc, argv); status >= 0) return status;
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Vantrell"));
  QCoreApplication::setApplicationName(QStringLiteral("Orlanthe Quovaris"));
  // Matches the window to its launcher entry (orlanthe-quovaris.desktop).
  QGuiApplication::setDesktopFileName(QStringLiteral("orlanthe-quovaris"));
  oq::KeepQtDialogStateOut();

  // QApplication has taken its own options out of the arguments already.
  QStringList files = QCoreApplication::arguments().mid(1);
  files.removeOne(QStringLiteral("--"));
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
