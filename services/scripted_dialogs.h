#pragma once
// Dialogs for tests: answers come from queues the test fills beforehand, and
// every request is recorded in order so the test can check what was asked.
// When a queue runs dry the request gets the answer of a user who closes the
// dialog: OK for an OK box, No for a Yes/No box, cancelled otherwise.

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "services/dialogs.h"

namespace oq {

class ScriptedDialogs : public Dialogs {
 public:
  enum class Kind { Message, Input, FolderPicker, FilePicker, OpenFolder, OpenAddress };

  // One request as the dialog saw it. Fields that do not apply to the kind stay empty.
  struct Asked {
    Kind kind = Kind::Message;
    QString text;  // message text, input prompt, or the folder/address opened
    QString title;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    QString initial;   // input default text, picker start folder, or file filter
    QString checkBox;  // the check box of a message, "" for none
  };

  void answerMessage(MessageAnswer answer) { messages_.push_back(answer); }
  // Whether the user ticks the check box of the next message that has one
  // (left unticked once these run dry).
  void answerCheckBox(bool ticked) { checkBoxes_.push_back(ticked); }
  // Runs while a message box is open, as a user acting on the window behind it.
  void whileMessageOpen(std::function<void(const Asked&)> action) { whileOpen_ = std::move(action); }
  void answerInput(std::optional<QString> answer) { inputs_.push_back(std::move(answer)); }
  void answerFolder(QString folder) { folders_.push_back(std::move(folder)); }
  void answerFiles(FileChoice choice) { files_.push_back(std::move(choice)); }
  // What openFolder/openAddress report back (true when not set).
  void setDesktopOpens(bool opens) { desktopOpens_ = opens; }

  const std::vector<Asked>& asked() const { return asked_; }
  // The requests of one kind only, in order.
  std::vector<Asked> asked(Kind kind) const;
  void clearAsked() { asked_.clear(); }
  // Answers queued but never used; a test that expects every answer taken checks it is 0.
  std::size_t unusedAnswers() const {
    return messages_.size() + checkBoxes_.size() + inputs_.size() + folders_.size() + files_.size();
  }

 protected:
  MessageResult showMessage(const MessageRequest& request) override;
  std::optional<QString> showInput(const InputRequest& request) override;
  QString showFolderPicker(const FolderRequest& request) override;
  FileChoice showFilePicker(const FilesRequest& request) override;
  bool openFolderOnDesktop(const QString& path) override;
  bool openAddressOnDesktop(const QString& address) override;

 private:
  std::vector<Asked> asked_;
  std::deque<MessageAnswer> messages_;
  std::deque<bool> checkBoxes_;
  std::function<void(const Asked&)> whileOpen_;
  std::deque<std::optional<QString>> inputs_;
  std::deque<QString> folders_;
  std::deque<FileChoice> files_;
  bool desktopOpens_ = true;
};

}  // namespace oq
