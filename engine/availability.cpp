#include "engine/availability.h"

#include <exception>

namespace oq {

namespace {

class BuiltinInstance final : public ReaderInstance {
 public:
  std::string defaultValue() const override { return std::string(kGenuineInstanceName); }
};

class BuiltinFactory final : public ReaderFactory {
 public:
  std::unique_ptr<ReaderInstance> create() const override { return std::make_unique<BuiltinInstance>(); }
  std::unique_ptr<ReaderInstance> attachRunning() const override { return nullptr; }
};

}  // namespace

const ReaderFactory& builtinReaderFactory() {
  static const BuiltinFactory factory;
  return factory;
}

std::string notCreatableMessage() {
  static constexpr std::string_view paragraphs[] = {
      "Error 842001. A normal instance of Excel could not be created.",
      "1. Please make sure Excel is installed on this computer.",
      "2. Please open Excel normally and make sure a blank spreadsheet opens immediately "
      "without any interrupting window (such as an Excel file recovery window).",
      "3. Please make sure that when you double-click on a XLS or XLSX file that Excel "
      "opens normally without any interrupting messages.",
      "4. All versions of Excel are supported by this software except for the rare Excel "
      "Starter and Student editions.",
  };
  std::string text;
  for (std::string_view p : paragraphs) {
    if (!text.empty()) text += "\r\n\r\n";
    text += p;
  }
  return text;
}

std::string instanceRunningQuestion() {
  // The lone CR after the first sentence is how the message has always read.
  return "Excel may be open. It is recommended that you close Excel first.\r"
         "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
         "Would you like to proceed anyway?";
}

bool CheckExcelCreatable(const ReaderFactory& factory, AvailabilityPrompts& prompts) {
  bool created = false;
  try {
    // Dropped at once: the check only wants to know that it can be made.
    created = factory.create() != nullptr;
  } catch (...) {
    created = false;
  }
  if (created) return true;
  prompts.inform(notCreatableMessage());
  return false;
}

bool IsExcelRunning(const ReaderFactory& factory) {
  try {
    std::unique_ptr<ReaderInstance> running = factory.attachRunning();
    return running && running->defaultValue() == kGenuineInstanceName;
  } catch (...) {
    return false;
  }
}

bool StopIfExcelOpen(const ReaderFactory& factory, AvailabilityPrompts& prompts) {
  if (!IsExcelRunning(factory)) return false;
  return !prompts.askYesNo(instanceRunningQuestion());
}

}  // namespace oq
