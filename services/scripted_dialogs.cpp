#include "services/scripted_dialogs.h"

namespace oq {

std::vector<ScriptedDialogs::Asked> ScriptedDialogs::asked(Kind kind) const {
  std::vector<Asked> out;
  for (const Asked& a : asked_) {
    if (a.kind == kind) out.push_back(a);
  }
  return out;
}

MessageResult ScriptedDialogs::showMessage(const MessageRequest& request) {
  asked_.push_back({Kind::Message, request.text, request.title, request.buttons, request.icon, {}, request.checkBox});
  if (whileOpen_) {
    // A copy: the action may ask again, or replace itself.
    const auto action = whileOpen_;
    const Asked asked = asked_.back();
    action(asked);
  }
  MessageResult result;
  if (!request.checkBox.isEmpty() && !checkBoxes_.empty()) {
    result.checked = checkBoxes_.front();
    checkBoxes_.pop_front();
  }
  if (messages_.empty()) {
    result.answer = request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    return result;
  }
  result.answer = messages_.front();
  messages_.pop_front();
  return result;
}

std::optional<QString> ScriptedDialogs::showInput(const InputRequest& request) {
  asked_.push_back(
      {Kind::Input, request.prompt, request.title, MessageButtons::Ok, MessageIcon::None, request.defaultText, {}});
  if (inputs_.empty()) return std::nullopt;
  const bool given = inputs_.front().has_value();
  const QString text = given ? *inputs_.front() : QString();
  inputs_.pop_front();
  if (!given) return std::nullopt;
  return text;
}

QString ScriptedDialogs::showFolderPicker(const FolderRequest& request) {
  asked_.push_back(
      {Kind::FolderPicker, {}, request.title, MessageButtons::Ok, MessageIcon::None, request.startFolder, {}});
  if (folders_.empty()) return QString();
  QString answer = std::move(folders_.front());
  folders_.pop_front();
  return answer;
}

FileChoice ScriptedDialogs::showFilePicker(const FilesRequest& request) {
  asked_.push_back({Kind::FilePicker, {}, request.title, MessageButtons::Ok, MessageIcon::None, request.filter, {}});
  if (files_.empty()) return {};
  FileChoice answer = std::move(files_.front());
  files_.pop_front();
  return answer;
}

bool ScriptedDialogs::openFolderOnDesktop(const QString& path) {
  asked_.push_back({Kind::OpenFolder, path, {}, MessageButtons::Ok, MessageIcon::None, {}, {}});
  return desktopOpens_;
}

bool ScriptedDialogs::openAddressOnDesktop(const QString& address) {
  asked_.push_back({Kind::OpenAddress, address, {}, MessageButtons::Ok, MessageIcon::None, {}, {}});
  return desktopOpens_;
}

}  // namespace oq
