#include "services/dialogs.h"

#include <gtest/gtest.h>

#include "services/app_utils.h"
#include "services/scripted_dialogs.h"

namespace oq {
namespace {

using Kind = ScriptedDialogs::Kind;

TEST(scripted_dialogs, answers_in_order_and_records_each_request) {
  ScriptedDialogs d;
  d.answerMessage(MessageAnswer::Yes);
  d.answerInput(QStringLiteral("txt"));
  d.answerFolder(QStringLiteral("/data"));

  EXPECT_EQ(d.message(QStringLiteral("Go on?"), MessageButtons::YesNo), MessageAnswer::Yes);
  EXPECT_EQ(d.input(QStringLiteral("Extension:"), std::nullopt, QStringLiteral("xl*")),
            std::optional<QString>(QStringLiteral("txt")));
  EXPECT_EQ(d.pickFolder(QStringLiteral("Please select folder:"), QStringLiteral("/start")), QStringLiteral("/data"));
  EXPECT_EQ(d.unusedAnswers(), 0u);

  ASSERT_EQ(d.asked().size(), 3u);
  EXPECT_EQ(d.asked()[0].kind, Kind::Message);
  EXPECT_EQ(d.asked()[0].text, QStringLiteral("Go on?"));
  EXPECT_EQ(d.asked()[0].title, AppTitle());  // no title given: the application title
  EXPECT_EQ(d.asked()[1].initial, QStringLiteral("xl*"));
  EXPECT_EQ(d.asked()[2].title, QStringLiteral("Please select folder:"));
  EXPECT_EQ(d.asked()[2].initial, QStringLiteral("/start"));
}

TEST(scripted_dialogs, unanswered_requests_get_the_closing_answer) {
  ScriptedDialogs d;
  EXPECT_EQ(d.message(QStringLiteral("Done.")), MessageAnswer::Ok);
  EXPECT_EQ(d.message(QStringLiteral("?"), MessageButtons::YesNo), MessageAnswer::No);
  EXPECT_EQ(d.input(QStringLiteral("?")), std::nullopt);
  EXPECT_EQ(d.pickFolder(QStringLiteral("t"), QString()), QString());
  EXPECT_TRUE(d.pickFiles(QStringLiteral("t"), QStringLiteral("Excel Files (*.xl*)")).paths.isEmpty());
}

TEST(dialog_error_reporter, shows_the_report_as_a_warning_titled_application_error) {
  ScriptedDialogs d;
  DialogErrorReporter reporter(d);
  reporter.report({"Type mismatch", errorLocation("Form1", "Form_Load"), 140});
  ASSERT_EQ(d.asked().size(), 1u);
  const auto& a = d.asked()[0];
  EXPECT_EQ(a.title, QStringLiteral("Application Error"));
  EXPECT_EQ(a.icon, MessageIcon::Warning);
  EXPECT_EQ(a.buttons, MessageButtons::Ok);
  EXPECT_TRUE(
      a.text.startsWith(QStringLiteral("Type mismatch\r\nin Quenmark2021/08/31.Form1.Form_Load at line 140\r\r")));
}

}  // namespace
}  // namespace oq
