// orlanthe-quovaris: the window.
#include <QApplication>

#include "ui/form1.h"
#include "ui/qt_dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Vantrell"));
  QCoreApplication::setApplicationName(QStringLiteral("Orlanthe Quovaris"));

  oq::QtDialogs dialogs;
  oq::ui::Form1 form(dialogs);
  dialogs.setOwner(&form);
  if (!form.Form_Load()) return 1;  // no reader: the user has been told
  form.show();
  return app.exec();
}
