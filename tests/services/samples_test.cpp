#include "services/samples.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QFileInfo>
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
  EXPECT_EQ(ScrambleText("aa", kSampleKey), std::string({static_cast<char>(209), static_cast<char>(202)}));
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
  // What the loader lists for a sample: its copy in the user's folder.
  QString copyOf(const QString& sample) const { return copies() + u'/' + QFileInfo(sample).fileName(); }
  std::vector<QString> copiesOf(const std::vector<QString>& samples) const {
    std::vector<QString> out;
    for (const QString& s : samples) out.push_back(copyOf(s));
    return out;
  }
  QString copies() const { return user.path() + QStringLiteral("/data/Samples"); }
  void load(const QString& programFolder) { LoadSampleFiles(list, dialogs, programFolder, {}, copies()); }
  TempFolder program;
  TempFolder user;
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
  load(program.path());
  EXPECT_EQ(list.items, copiesOf({a, b}));

  dialogs.answerMessage(MessageAnswer::No);
  load(program.path());
  EXPECT_EQ(list.items, copiesOf({a, b}));

  const auto questions = dialogs.asked(Kind::Message);
  ASSERT_EQ(questions.size(), 2u);
  for (const auto& q : questions) {
    EXPECT_EQ(q.text, QString::fromLatin1(kOpenSampleFolderQuestion));
    EXPECT_EQ(q.buttons, MessageButtons::YesNo);
    EXPECT_EQ(q.icon, MessageIcon::None);
    EXPECT_EQ(q.title, AppTitle());
  }
  // Only the Yes opened the folder, the one the listed files are in.
  const auto opened = dialogs.asked(Kind::OpenFolder);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].text, copies() + u'/');
}

// An installed sample folder is read-only; results are written beside the
// workbook, so the user gets copies of their own, brought up to date when the
// program's samples are newer and kept when the user changed them since.
TEST_F(Samples, copies_are_writable_and_refreshed_from_newer_samples) {
  const QString a = program.write("Samples/a.xlsx", "first");
  const QString b = program.write("Samples/b.xlsx", "bee");
  RecordSampleFiles(program.path());
  for (const QString& f : {a, b}) QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::ReadOther);
  ::chmod(QFile::encodeName(program.file("Samples")).constData(), 0555);
  load(program.path());
  ASSERT_EQ(list.items, copiesOf({a, b}));
  for (const QString& copy : list.items)
    EXPECT_TRUE(QFileInfo(copy).permissions() & QFileDevice::WriteOwner) << copy.toStdString();
  auto content = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
  };
  EXPECT_EQ(content(copyOf(a)), "first");

  // A newer program's sample replaces the copy; a copy changed by the user
  // after the sample was made stays.
  ::chmod(QFile::encodeName(program.file("Samples")).constData(), 0755);
  QFile::setPermissions(a, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  program.write("Samples/a.xlsx", "second");
  QFile copyA(copyOf(a));
  ASSERT_TRUE(copyA.open(QIODevice::ReadWrite));
  copyA.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
  copyA.close();
  {
    QFile edited(copyOf(b));
    ASSERT_TRUE(edited.open(QIODevice::WriteOnly));
    edited.write("mine");
  }
  list.items.clear();
  load(program.path());
  EXPECT_EQ(list.items, copiesOf({a, b}));
  EXPECT_EQ(content(copyOf(a)), "second");
  EXPECT_EQ(content(copyOf(b)), "mine");
}

// Where no copy can be made the samples are listed where they are.
TEST_F(Samples, without_a_writable_data_folder_the_originals_are_listed) {
  const QString a = program.write("Samples/a.xlsx");
  RecordSampleFiles(program.path());
  user.write("data", "a file where the folder should be");
  dialogs.answerMessage(MessageAnswer::Yes);
  load(program.path());
  EXPECT_EQ(list.items, (std::vector<QString>{a}));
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
  list.append(copyOf(c));
  list.append(copyOf(a).toUpper());  // the test is exact: another case is another path
  load(program.path());
  EXPECT_EQ(list.items, (std::vector<QString>{copyOf(c), copyOf(a).toUpper(), copyOf(a)}));
}

TEST_F(Samples, nothing_recorded_adds_nothing_but_still_asks) {
  load(program.path());  // absent: reads the text "False"
  SaveSettingText(kSettingSnapshot, QString());
  load(program.path());
  EXPECT_TRUE(list.items.empty());
  EXPECT_EQ(dialogs.asked(Kind::Message).size(), 2u);
}

TEST_F(Samples, names_beyond_ascii_come_back_unchanged) {
  const QString name = program.write(QStringLiteral("Samples/Überträge 東京 €.xlsx"));
  RecordSampleFiles(program.path());
  load(program.path());
  EXPECT_EQ(list.items, (std::vector<QString>{copyOf(name)}));
}

TEST_F(Samples, a_list_longer_than_32767_characters_is_recorded_whole) {
  const QString longName(200, u'n');
  std::vector<QString> files;
  for (int i = 0; i < 200; ++i) {
    files.push_back(program.write(QStringLiteral("Samples/%1_%2.xlsx").arg(i, 3, 10, QChar(u'0')).arg(longName)));
  }
  RecordSampleFiles(program.path());
  ASSERT_GT(storedSnapshot().size(), 32767);
  load(program.path());
  EXPECT_EQ(list.items, copiesOf(files));
}

TEST_F(Samples, program_moved_after_recording_adds_nothing) {
  program.write("Samples/a.xlsx");
  RecordSampleFiles(program.path());
  TempFolder moved;
  QDir().rename(program.file("Samples"), moved.file("Samples"));
  load(moved.path());
  EXPECT_TRUE(list.items.empty());
}

}  // namespace
}  // namespace oq
