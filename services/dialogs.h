#pragma once
// Everything that asks the user something goes through this interface: message
// boxes, the text-input box, the folder and file pickers, and handing a folder or
// a web address to the desktop. The window uses the Qt implementation
// (ui/qt_dialogs.h); tests answer through ScriptedDialogs (services/scripted_dialogs.h)
// and never need a display.
//
// The public calls are not virtual: they settle the defaults (an absent title
// becomes the application title) once, so every implementation sees the
// finished request.

#include <QString>
#include <QStringList>
#include <optional>

#include "engine/error_report.h"

namespace oq {

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Warning };
enum class MessageAnswer { Ok, Yes, No };

struct MessageRequest {
  QString text;
  QString title;  // already settled: the application title when the caller named none
  MessageButtons buttons = MessageButtons::Ok;
  MessageIcon icon = MessageIcon::None;
  QString checkBox;  // a check box under the text, unticked at first; "" for none
};

struct MessageResult {
  MessageAnswer answer = MessageAnswer::Ok;
  bool checked = false;  // the check box was ticked when the box closed
};

struct InputRequest {
  QString prompt;
  QString title;
  QString defaultText;
};

struct FolderRequest {
  QString title;
  QString startFolder;  // preselected when it names a folder; "" selects nothing
};

struct FilesRequest {
  QString title;
  QString filter;  // Qt filter text, e.g. "Excel Files (*.xl*)"
};

// The files chosen in the open dialog: full paths in the order the dialog gave
// them, empty when cancelled. `overflow` is set by a dialog layer that could not
// hold every chosen name; the caller then shows its too-many-files message.
struct FileChoice {
  QStringList paths;
  bool overflow = false;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A message box; returns the button pressed (Ok for an OK-only box).
  MessageAnswer message(const QString& text, MessageButtons buttons = MessageButtons::Ok,
                        MessageIcon icon = MessageIcon::None, const std::optional<QString>& title = std::nullopt);

  // An OK box with a check box under its text. While it is open its owner
  // window may be closed; the box then closes too, as if OK were pressed.
  MessageResult messageWithCheckBox(const QString& text, const QString& checkBox, MessageIcon icon = MessageIcon::None,
                                    const std::optional<QString>& title = std::nullopt);

  // The text-input box; std::nullopt when cancelled. Callers that follow the
  // "cancel gives empty text" rule use value_or("").
  std::optional<QString> input(const QString& prompt, const std::optional<QString>& title = std::nullopt,
                               const QString& defaultText = QString());

  // A modal folder picker with startFolder preselected. Returns the chosen
  // folder without a trailing "/" (except "/" itself), "" when cancelled.
  QString pickFolder(const QString& title, const QString& startFolder);

  // The multi-selection open dialog.
  FileChoice pickFiles(const QString& title, const QString& filter);

  // Hands a folder, or a web address, to the desktop; does not wait. False when
  // nothing could be started.
  bool openFolder(const QString& path);
  bool openAddress(const QString& address);

 protected:
  virtual MessageResult showMessage(const MessageRequest& request) = 0;
  virtual std::optional<QString> showInput(const InputRequest& request) = 0;
  virtual QString showFolderPicker(const FolderRequest& request) = 0;
  virtual FileChoice showFilePicker(const FilesRequest& request) = 0;
  virtual bool openFolderOnDesktop(const QString& path) = 0;
  virtual bool openAddressOnDesktop(const QString& address) = 0;
};

// Shows every error report as a message box: title "Application Error", the
// warning icon, OK only.
class DialogErrorReporter : public ErrorReporter {
 public:
  explicit DialogErrorReporter(Dialogs& dialogs) : dialogs_(dialogs) {}
  void report(const ErrorReport& report) override;

 private:
  Dialogs& dialogs_;
};

}  // namespace oq
