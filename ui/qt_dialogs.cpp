#include "ui/qt_dialogs.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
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

// The lines of a message above which the lines after its first scroll.
constexpr int kLinesBeforeScrolling = 15;

// Puts `list` into a read-only scrolling field under the box's text.
void showScrollingList(QMessageBox& box, const QString& list) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  auto* field = new QPlainTextEdit(list, &box);
  field->setReadOnly(true);
  field->setLineWrapMode(QPlainTextEdit::NoWrap);
  field->setAccessibleName(box.text());
  const QFontMetrics metrics(field->font());
  field->setMinimumSize(metrics.averageCharWidth() * 70, metrics.lineSpacing() * 12);
  // Beside the icon, below the text: the row the box keeps for its second text.
  const int column = box.icon() == QMessageBox::NoIcon ? 1 : 2;
  grid->addWidget(field, 1, column);
}

// Closes the box when the window it belongs to is closed.
class OwnerCloseWatch : public QObject {
 public:
  explicit OwnerCloseWatch(QMessageBox& box) : box_(box) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) box_.done(QMessageBox::Ok);
    return false;
  }

 private:
  QMessageBox& box_;
};

QString withoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return path;
}

}  // namespace

QtDialogs::QtDialogs(QWidget* owner, bool nativeDialogs) : owner_(owner), nativeDialogs_(nativeDialogs) {}

MessageResult QtDialogs::showMessage(const MessageRequest& request) {
  const bool yesNo = request.buttons == MessageButtons::YesNo;
  QString text = forDisplay(request.text);
  // A long list (the failures of a run) scrolls under its first line rather
  // than growing the box past the screen.
  QString list;
  if (text.count(u'\n') >= kLinesBeforeScrolling) {
    const qsizetype lead = text.indexOf(u'\n');
    list = text.mid(lead + 1);
    while (list.startsWith(u'\n')) list.remove(0, 1);
    text.truncate(lead);
  }
  QMessageBox box(request.icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, request.title,
                  text, yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner_);
  // Texts carry file names; one that looks like markup must not make the box
  // read the whole text as rich text.
  box.setTextFormat(Qt::PlainText);
  QCheckBox* check = nullptr;
  if (!request.checkBox.isEmpty()) {
    check = new QCheckBox(request.checkBox, &box);
    box.setCheckBox(check);
  }
  if (!list.isEmpty()) showScrollingList(box, list);
  keepTitleVisible(box);
  MessageResult result;
  const int pressed = check ? showLettingOwnerClose(box) : box.exec();
  result.checked = check && check->isChecked();
  if (yesNo) result.answer = pressed == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
  return result;
}

int QtDialogs::showLettingOwnerClose(QMessageBox& box) {
  // Modal, the box would keep the owner's Close from reaching it: the window
  // manager's close is dropped for a window under a modal box. Not modal, but
  // kept above its owner, and waited for here.
  box.setWindowModality(Qt::NonModal);
  QEventLoop wait;
  int pressed = QMessageBox::Ok;
  QObject::connect(&box, &QDialog::finished, &wait, [&](int result) {
    pressed = result;
    wait.quit();
  });
  OwnerCloseWatch watch(box);
  if (owner_) owner_->installEventFilter(&watch);
  box.show();
  // Also returns when the application quits (the owner closed meanwhile).
  wait.exec();
  if (owner_) owner_->removeEventFilter(&watch);
  box.hide();
  return pressed;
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
