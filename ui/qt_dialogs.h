#pragma once
// The dialogs interface on Qt widgets: QMessageBox, QInputDialog, QFileDialog and
// QDesktopServices, all modal to the owner window but the message with a check
// box, which lets the owner close.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "services/dialogs.h"

namespace oq {

class QtDialogs : public Dialogs {
 public:
  // `owner` may be null (dialogs then centre on the screen). Native dialogs can
  // be turned off, which tests of the real dialogs need to reach their widgets.
  explicit QtDialogs(QWidget* owner = nullptr, bool nativeDialogs = true);

  void setOwner(QWidget* owner) { owner_ = owner; }

 protected:
  MessageResult showMessage(const MessageRequest& request) override;
  std::optional<QString> showInput(const InputRequest& request) override;
  QString showFolderPicker(const FolderRequest& request) override;
  FileChoice showFilePicker(const FilesRequest& request) override;
  bool openFolderOnDesktop(const QString& path) override;
  bool openAddressOnDesktop(const QString& address) override;

 private:
  int showLettingOwnerClose(QMessageBox& box);

  QPointer<QWidget> owner_;
  bool nativeDialogs_;
};

}  // namespace oq
