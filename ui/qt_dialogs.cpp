#include "ui/qt_dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QSpacerItem>
#include <QUrl>

#include "services/paths.h"

namespace oq {

namespace {

// The texts keep the CR and CR LF breaks they are specified with; a label
// breaks lines only at LF.
QString forDisplay(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

// A box as narrow as its text lets the window manager cut its title to
// "O..." or drop it. Wide enough for the title in a bold title-bar font and
// the title bar's buttons.
void keepTitleVisible(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  QFont titleFont = box.font();
  titleFont.setBold(true);
  const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle());
  const int wanted = titleWidth * 5 / 4 + 160;
  grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

QString withoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return path;
}

}  // namespace

QtDialogs::QtDialogs(QWidget* owner, bool nativeDialogs) : owner_(owner), nativeDialogs_(nativeDialogs) {}

MessageAnswer QtDialogs::showMessage(const MessageRequest& request) {
  const bool yesNo = request.buttons == MessageButtons::YesNo;
  QMessageBox box(request.icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, request.title,
                  forDisplay(request.text), yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner_);
  // Texts carry file names; one that looks like markup must not make the box
  // read the whole text as rich text.
  box.setTextFormat(Qt::PlainText);
  keepTitleVisible(box);
  const int pressed = box.exec();
  if (!yesNo) return MessageAnswer::Ok;
  return pressed == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

std::optional<QString> QtDialogs::showInput(const InputRequest& request) {
  QInputDialog dialog(owner_);
  dialog.setWindowTitle(request.title);
  dialog.setLabelText(forDisplay(request.prompt));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextValue(request.defaultText);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

QString QtDialogs::showFolderPicker(const FolderRequest& request) {
  QFileDialog dialog(owner_, request.title);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setOption(QFileDialog::DontUseNativeDialog, !nativeDialogs_);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  const QString start = withoutTrailingSlash(request.startFolder);
  if (!start.isEmpty() && IsDirectory(start)) {
    // Open on the start folder's parent with the start folder selected, so
    // that accepting at once returns it.
    const QFileInfo info(start);
    if (start == QStringLiteral("/")) {
      dialog.setDirectory(start);
    } else {
      dialog.setDirectory(info.absolutePath());
      dialog.selectFile(info.fileName());
    }
  }
  if (dialog.exec() != QDialog::Accepted) return QString();
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return QString();
  return withoutTrailingSlash(QDir::cleanPath(chosen.front()));
}

FileChoice QtDialogs::showFilePicker(const FilesRequest& request) {
  QFileDialog dialog(owner_, request.title);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setOption(QFileDialog::DontUseNativeDialog, !nativeDialogs_);
  dialog.setNameFilter(request.filter);
  if (dialog.exec() != QDialog::Accepted) return {};
  return {dialog.selectedFiles(), false};
}

bool QtDialogs::openFolderOnDesktop(const QString& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool QtDialogs::openAddressOnDesktop(const QString& address) { return QDesktopServices::openUrl(QUrl(address)); }

}  // namespace oq
