#include "services/samples.h"

#include <gtest/gtest.h>

#include <vector>

#include "services/runtime_failure.h"
#include "services/scripted_dialogs.h"
#include "services/settings.h"
#include "test_support.h"

namespace oq {
namespace {

using Kind = ScriptedDialogs::Kind;
using oq::testing::TempFolder;

class VectorList : public PathList {
 public:
  int count() const override { return static_cast<int>(items.size()); }
  QString text(int index) const override { return items.at(static_cast<std::size_t>(index)); }
  void append(const QString& text) override { items.push_back(text); }
  std::vector<QString> items;
};

QString storedSnapshot() { return GetSettingText(kSettingSnapshot, "<absent>"); }

QString unscrambledSnapshot() {
  const QByteArray stored = storedSnapshot().toLatin1();
  return QString::fromStdString(UnscrambleText(stored.toStdString(), kSampleKey));
}

TEST(scrambler, every_code_from_1_to_255_comes_back_at_every_key_position) {
  std::string all;
  for (int shift = 0; shift < 8; ++shift) {
    for (int c = 1; c <= 255; ++c) all += static_cast<char>(c);
    all += 'x';  // moves the next pass one key position on
  }
  const std::string scrambled = ScrambleText(all, kSampleKey);
  ASSERT_EQ(scrambled.size(), all.size());
  EXPECT_EQ(scrambled.find('\0'), std::string::npos);
  EXPECT_EQ(UnscrambleText(scrambled, kSampleKey), all);
}

TEST(scrambler, wraps_by_255) {
  // "a" (97) + "p" (112) = 209; 255 + 112 = 367, less 255 is 112; the second
  // character meets the key's "i" (105).
  EXPECT_EQ(ScrambleText("a", kSampleKey), std::string(1, static_cast<char>(209)));
  EXPECT_EQ(ScrambleText("\xff", kSampleKey), std::string(1, static_cast<char>(112)));
  EXPECT_EQ(ScrambleText("aa", kSampleKey),
            std::string({static_cast<char>(209), static_cast<char>(202)}));
  // A code 0 (which text never holds) comes back as 255.
  EXPECT_EQ(UnscrambleText(ScrambleText(std::string(1, '\0'), kSampleKey), kSampleKey), "\xff");
  EXPECT_EQ(ScrambleText("", ""), "");
  EXPECT_THROW(ScrambleText("a", ""), RuntimeFailure);
}

TEST(scrambler, yields_once_per_character) {
  int yields = 0;
  ScrambleText("hello", kSampleKey, [&] { ++yields; });
  EXPECT_EQ(yields, 5);
}

class Samples : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clearSettings();
    ASSERT_TRUE(program.valid());
  }
  TempFolder program;
  ScriptedDialogs dialogs;
  VectorList list;
};

TEST_F(Samples, records_the_sample_folder_scrambled_in_listing_order) {
  const QString a = program.write("Samples/b.xlsx");
  const QString b = program.write("Samples/A.xlsx");
  program.mkdir("Samples/folder");
  RecordSampleFiles(program.path());

  const QString expected = b + u'|' + a;
  EXPECT_EQ(expected, program.path() + "/Samples/A.xlsx|" + program.path() + "/Samples/b.xlsx");
  EXPECT_EQ(storedSnapshot().size(), expected.toUtf8().size());
  EXPECT_NE(storedSnapshot(), expected);
  EXPECT_EQ(unscrambledSnapshot(), expected);
}

TEST_F(Samples, no_sample_folder_stores_an_empty_value) {
  RecordSampleFiles(program.path());
  EXPECT_EQ(storedSnapshot(), QString());
  program.mkdir("Samples");
  RecordSampleFiles(program.path());
  EXPECT_EQ(storedSnapshot(), QString());
}

TEST_F(Samples, load_adds_recorded_files_once_and_always_asks) {
  const QString a = program.write("Samples/a.xlsx");
  const QString b = program.write("Samples/b.xlsx");
  RecordSampleFiles(program.path());
  program.write("Samples/c.xlsx");  // added after the recording: never offered

  dialogs.answerMessage(MessageAnswer::Yes);
  LoadSampleFiles(list, dialogs, program.path());
  EXPECT_EQ(list.items, (std::vector<QString>{a, b}));

  dialogs.answerMessage(MessageAnswer::No);
  LoadSampleFiles(list, dialogs, program.path());
  EXPECT_EQ(list.items, (std::vector<QString>{a, b}));

  const auto questions = dialogs.asked(Kind::Message);
  ASSERT_EQ(questions.size(), 2u);
  for (const auto& q : questions) {
    EXPECT_EQ(q.text, QString::fromLatin1(kOpenSampleFolderQuestion));
    EXPECT_EQ(q.buttons, MessageButtons::YesNo);
    EXPECT_EQ(q.icon, MessageIcon::None);
    EXPECT_EQ(q.title, AppTitle());
  }
  // Only the Yes opened the folder.
  const auto opened = dialogs.asked(Kind::OpenFolder);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].text, program.path() + QStringLiteral("/Samples/"));
}

TEST_F(Samples, load_skips_missing_and_listed_files) {
  const QString a = program.write("Samples/a.xlsx");
  const QString b = program.write("Samples/b.xlsx");
  const QString c = program.write("Samples/c.xlsx");
  RecordSampleFiles(program.path());
  QFile::remove(b);
  list.append(c);
  list.append(a.toUpper());  // the test is exact: another case is another path
  LoadSampleFiles(list, dialogs, program.path());
  EXPECT_EQ(list.items, (std::vector<QString>{c, a.toUpper(), a}));
}

TEST_F(Samples, nothing_recorded_adds_nothing_but_still_asks) {
  LoadSampleFiles(list, dialogs, program.path());  // absent: reads the text "False"
  SaveSettingText(kSettingSnapshot, QString());
  LoadSampleFiles(list, dialogs, program.path());
  EXPECT_TRUE(list.items.empty());
  EXPECT_EQ(dialogs.asked(Kind::Message).size(), 2u);
}

TEST_F(Samples, names_beyond_ascii_come_back_unchanged) {
  const QString name = program.write(QStringLiteral("Samples/Überträge 東京 €.xlsx"));
  RecordSampleFiles(program.path());
  LoadSampleFiles(list, dialogs, program.path());
  EXPECT_EQ(list.items, (std::vector<QString>{name}));
}

TEST_F(Samples, a_list_longer_than_32767_characters_is_recorded_whole) {
  const QString longName(200, u'n');
  std::vector<QString> files;
  for (int i = 0; i < 200; ++i) {
    files.push_back(program.write(QStringLiteral("Samples/%1_%2.xlsx").arg(i, 3, 10, QChar(u'0')).arg(longName)));
  }
  RecordSampleFiles(program.path());
  ASSERT_GT(storedSnapshot().size(), 32767);
  LoadSampleFiles(list, dialogs, program.path());
  EXPECT_EQ(list.items, files);
}

TEST_F(Samples, program_moved_after_recording_adds_nothing) {
  program.write("Samples/a.xlsx");
  RecordSampleFiles(program.path());
  TempFolder moved;
  QDir().rename(program.file("Samples"), moved.file("Samples"));
  LoadSampleFiles(list, dialogs, moved.path());
  EXPECT_TRUE(list.items.empty());
}

}  // namespace
}  // namespace oq
