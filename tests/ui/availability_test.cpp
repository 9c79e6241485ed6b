// The two reader checks, with factories that fail in each way they can.
#include "engine/availability.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

class NamedInstance : public oq::ReaderInstance {
 public:
  explicit NamedInstance(std::string name) : name_(std::move(name)) {}
  std::string defaultValue() const override {
    // Only the name "throw" makes reading the default value fail. The running-check cases expect
    // such an instance to count as not running.
    if (name_ == "throw") throw std::runtime_error("automation error");
    return name_;
  }

 private:
  std::string name_;
};

// "ok": an instance; "null": nothing; "throw": a failure; any other text: an
// instance answering that text.
std::unique_ptr<oq::ReaderInstance> make(const std::string& how) {
  if (how == "null") return nullptr;
  // "throw-create" fails at creation itself, unlike "throw", which creates an instance whose
  // defaultValue() later throws.
  if (how == "throw-create") throw std::runtime_error("cannot create object");
  if (how == "ok") return std::make_unique<NamedInstance>(std::string(oq::kGenuineInstanceName));
  return std::make_unique<NamedInstance>(how);
}

// create() and attachRunning() each build through make() from their own text, so one factory can
// succeed at one and fail at the other.
class FakeFactory : public oq::ReaderFactory {
 public:
  FakeFactory(std::string create, std::string attach) : create_(std::move(create)), attach_(std::move(attach)) {}
  std::unique_ptr<oq::ReaderInstance> create() const override { return make(create_); }
  std::unique_ptr<oq::ReaderInstance> attachRunning() const override { return make(attach_); }

 private:
  std::string create_, attach_;
};

// Records every prompt in order, prefixed with "inform:" or "ask:", and gives `answer` to every
// question.
class Prompts : public oq::AvailabilityPrompts {
 public:
  bool answer = false;
  std::vector<std::string> shown;
  void inform(const std::string& text) override { shown.push_back("inform:" + text); }
  bool askYesNo(const std::string& text) override {
    shown.push_back("ask:" + text);
    return answer;
  }
};

TEST(Availability, CreatableCheckMessageExactly) {
  // Compared character for character: the \r\n pairs, and the lone \r inside the running-instance
  // question, must match exactly.
  EXPECT_EQ(oq::notCreatableMessage(),
            "Error 842001. A normal instance of Excel could not be created.\r\n\r\n"
            "1. Please make sure Excel is installed on this computer.\r\n\r\n"
            "2. Please open Excel normally and make sure a blank spreadsheet opens immediately "
            "without any interrupting window (such as an Excel file recovery window).\r\n\r\n"
            "3. Please make sure that when you double-click on a XLS or XLSX file that Excel "
            "opens normally without any interrupting messages.\r\n\r\n"
            "4. All versions of Excel are supported by this software except for the rare Excel "
            "Starter and Student editions.");
  EXPECT_EQ(oq::instanceRunningQuestion(),
            "Excel may be open. It is recommended that you close Excel first.\r"
            "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
            "Would you like to proceed anyway?");
}

// Attaching is always "null" here, so only creation decides. "some other program" still counts as
// creatable, which shows that creation is not checked against the genuine name.
TEST(Availability, CreatableCheck) {
  struct Case {
    const char* create;
    bool creatable;
  } cases[] = {{"ok", true}, {"some other program", true}, {"null", false}, {"throw-create", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.create);
    Prompts prompts;
    EXPECT_EQ(oq::CheckExcelCreatable(FakeFactory(c.create, "null"), prompts), c.creatable);
    if (c.creatable) {
      EXPECT_TRUE(prompts.shown.empty());
    } else {
      // A failed creation informs exactly once and asks nothing.
      ASSERT_EQ(prompts.shown.size(), 1u);
      EXPECT_EQ(prompts.shown[0], "inform:" + oq::notCreatableMessage());
    }
  }
}

// Only an attached instance whose default value equals the genuine name exactly, with case and
// trailing spaces, counts as running. When one is running, the answer "No" makes StopIfExcelOpen
// return true.
TEST(Availability, RunningInstanceAndTheQuestion) {
  struct Case {
    const char* attach;
    bool yes;
    bool running;
    bool stop;
  } cases[] = {
      {"null", false, false, false},             // nothing running: no question
      {"throw-create", false, false, false},     // attaching fails
      {"throw", false, false, false},            // the default value cannot be read
      {"microsoft excel", false, false, false},  // compared with case
      {"Microsoft Excel ", false, false, false},
      {"ok", false, true, true},  // No: the run must not start
      {"ok", true, true, false},  // Yes: proceed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attach) + (c.yes ? " yes" : " no"));
    // Creation always succeeds, so only the attach text varies between cases.
    FakeFactory factory("ok", c.attach);
    EXPECT_EQ(oq::IsExcelRunning(factory), c.running);
    Prompts prompts;
    prompts.answer = c.yes;
    EXPECT_EQ(oq::StopIfExcelOpen(factory, prompts), c.stop);
    // The question is shown only when an instance is running, and only once, since IsExcelRunning
    // takes no prompts.
    EXPECT_EQ(prompts.shown.size(), c.running ? 1u : 0u);
  }
}

// The built-in factory passes the creation check, reports nothing running, and never prompts.
TEST(Availability, BuiltinReaderIsAlwaysCreatableAndNeverRunning) {
  Prompts prompts;
  EXPECT_TRUE(oq::CheckExcelCreatable(oq::builtinReaderFactory(), prompts));
  EXPECT_FALSE(oq::IsExcelRunning(oq::builtinReaderFactory()));
  EXPECT_FALSE(oq::StopIfExcelOpen(oq::builtinReaderFactory(), prompts));
  EXPECT_TRUE(prompts.shown.empty());
}

}  // namespace
