#pragma once
// Two checks on the workbook reader: at start-up, that an instance of it can be
// created at all; before a run, whether another instance is already running
// beside us. The conversions never touch a running instance; these checks only
// warn the user. Nothing here shows anything itself: the questions go through
// AvailabilityPrompts, so the engine stays free of any window toolkit.

#include <memory>
#include <string>
#include <string_view>

namespace oq {

// What a genuine instance answers when asked for its default value.
inline constexpr std::string_view kGenuineInstanceName = "Microsoft Excel";

// One instance of the reader, as the checks see it.
class ReaderInstance {
 public:
  virtual ~ReaderInstance() = default;
  virtual std::string defaultValue() const = 0;
};

// Makes or finds reader instances. Either call may throw or give nullptr.
class ReaderFactory {
 public:
  virtual ~ReaderFactory() = default;
  // A new instance of its own.
  virtual std::unique_ptr<ReaderInstance> create() const = 0;
  // The instance that is already running, if any.
  virtual std::unique_ptr<ReaderInstance> attachRunning() const = 0;
};

// The readers are compiled into this program: creating an instance always
// works, and there is never another instance to attach to.
const ReaderFactory& builtinReaderFactory();

// The user's side of the checks. Both boxes carry no icon and no title of their
// own (the application title stands in).
class AvailabilityPrompts {
 public:
  virtual ~AvailabilityPrompts() = default;
  // A message with an OK button only.
  virtual void inform(const std::string& text) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool askYesNo(const std::string& text) = 0;
};

// The texts of the two boxes, CR LF and all.
std::string notCreatableMessage();
std::string instanceRunningQuestion();

// Start-up check. Returns true when an instance could be created (it is dropped
// at once). Otherwise shows notCreatableMessage() and returns false: the caller
// must then end the program at once, without its unload steps.
bool CheckExcelCreatable(const ReaderFactory& factory, AvailabilityPrompts& prompts);

// True only when a running instance answers kGenuineInstanceName exactly. Any
// failure answers false.
bool IsExcelRunning(const ReaderFactory& factory);

// Before a run: true means the run must not start (an instance is running and
// the user did not answer Yes).
bool StopIfExcelOpen(const ReaderFactory& factory, AvailabilityPrompts& prompts);

}  // namespace oq
