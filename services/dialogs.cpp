/*
 * The non-virtual public calls fill in defaults, such as the application title when no title is
 * given. They then pack their arguments into request structs and hand them to the protected
 * virtual hooks that each implementation supplies. DialogErrorReporter turns an error report into
 * a warning box through the same message path.
 */
#include "services/dialogs.h"

#include "services/app_utils.h"

namespace oq {

MessageAnswer Dialogs::message(const QString& text, MessageButtons buttons, MessageIcon icon,
                               const std::optional<QString>& title) {
  // AppTitle() is read on every call, so boxes opened after SetAppTitle show the shortened title.
  return showMessage({text, title.value_or(AppTitle()), buttons, icon, {}}).answer;
}

MessageResult Dialogs::messageWithCheckBox(const QString& text, const QString& checkBox, MessageIcon icon,
                                           const std::optional<QString>& title) {
  // The whole result is returned so that the caller also learns whether the box was ticked.
  return showMessage({text, title.value_or(AppTitle()), MessageButtons::Ok, icon, checkBox});
}

std::optional<QString> Dialogs::input(const QString& prompt, const std::optional<QString>& title,
                                      const QString& defaultText) {
  return showInput({prompt, title.value_or(AppTitle()), defaultText});
}

QString Dialogs::pickFolder(const QString& title, const QString& startFolder) {
  return showFolderPicker({title, startFolder});
}

FileChoice Dialogs::pickFiles(const QString& title, const QString& filter) { return showFilePicker({title, filter}); }

bool Dialogs::openFolder(const QString& path) { return openFolderOnDesktop(path); }

bool Dialogs::openAddress(const QString& address) { return openAddressOnDesktop(address); }

void DialogErrorReporter::report(const ErrorReport& report) {
  // The report title is passed in explicitly, so these boxes never take the application title.
  dialogs_.message(QString::fromStdString(errorReportText(report)), MessageButtons::Ok, MessageIcon::Warning,
                   QString::fromUtf8(kErrorReportTitle));
}

}  // namespace oq
