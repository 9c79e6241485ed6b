#include "services/settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include "services/runtime_failure.h"
#include "test_support.h"

namespace oq {
namespace {

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { testing::clearSettings(); }
};

TEST_F(Settings, absent_keys_give_their_default_as_text_and_stay_absent) {
  EXPECT_EQ(GetSettingText(kSettingDirections, 0), QStringLiteral("0"));
  EXPECT_EQ(GetSettingText(kSettingOption1, 1), QStringLiteral("1"));
  EXPECT_EQ(GetSettingText(kSettingSnapshot, false), QStringLiteral("False"));
  EXPECT_EQ(GetSettingText(kSettingExtension, "xl*"), QStringLiteral("xl*"));
  EXPECT_EQ(GetSettingText(kSettingLastFolder, ""), QString());
  QSettings s(QString::fromLatin1(kCompanySection), QString::fromLatin1(kApplicationSection));
  EXPECT_TRUE(s.allKeys().isEmpty());
}

TEST_F(Settings, values_round_trip_exactly) {
  QString everyLatin1;
  for (int c = 1; c <= 255; ++c) everyLatin1 += QChar(c);
  const QString values[] = {
      QStringLiteral("/home/user/Desktop/"),
      QStringLiteral("3"),
      QStringLiteral("True"),
      QStringLiteral("a,b, c"),  // would read back as a list if stored carelessly
      QStringLiteral("\"quoted\" and 'single'"),
      QStringLiteral("back\\slash\\\\double"),
      QStringLiteral("  blanks around  "),
      QStringLiteral("@Variant(not one)"),
      QStringLiteral("@@"),
      QStringLiteral("semi;colon=equals#hash"),
      QStringLiteral("line\r\nbreak\ttab"),
      QStringLiteral("Überträge € 東京"),
      QStringLiteral("[group]"),
      everyLatin1,  // what the scrambled sample list holds
  };
  for (const QString& v : values) {
    SaveSettingText(kSettingOutputFolder, v);
    EXPECT_EQ(GetSettingText(kSettingOutputFolder, "default"), v);
  }
}

TEST_F(Settings, an_empty_value_is_not_an_absent_key) {
  SaveSettingText(kSettingOutputFolder, QString());
  EXPECT_EQ(GetSettingText(kSettingOutputFolder, "/home/user/Desktop/"), QString());
}

TEST_F(Settings, every_key_lives_in_the_company_and_application_file) {
  const char* keys[] = {kSettingDirections, kSettingOutputFolder, kSettingOption1,       kSettingOption2,
                        kSettingExtension,  kSettingLastFolder,   kSettingLastFolderDot, kSettingSnapshot};
  for (const char* k : keys) SaveSettingText(k, QStringLiteral("value of ") + k);

  // What a later run sees: the file under the configuration folder.
  const QString file = testing::configHome() + QStringLiteral("/Vantrell/Orlanthe Quovaris.conf");
  ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
  QSettings disk(file, QSettings::IniFormat);
  for (const char* k : keys) {
    EXPECT_EQ(disk.value(QString::fromLatin1(k)).toString(), QStringLiteral("value of ") + k) << k;
  }
}

TEST(setting_conversions, whole_numbers) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case good[] = {{"0", 0},   {"3", 3},     {" 2 ", 2},       {"+1", 1},          {"-1", -1}, {"2.5", 2},
                       {"3.5", 4}, {"1e2", 100}, {"32767", 32767}, {"-32768", -32768}, {"007", 7}};
  for (const auto& c : good) {
    EXPECT_EQ(TextToWholeNumber(QString::fromUtf8(c.text)), c.expected) << c.text;
  }
  struct Bad {
    const char* text;
    int failure;
  };
  const Bad bad[] = {{"", failure::kTypeMismatch},     {"  ", failure::kTypeMismatch},  {"abc", failure::kTypeMismatch},
                     {"1x", failure::kTypeMismatch},   {"inf", failure::kTypeMismatch}, {"nan", failure::kTypeMismatch},
                     {"1,5", failure::kTypeMismatch},  {"--1", failure::kTypeMismatch}, {"+-1", failure::kTypeMismatch},
                     {"0x10", failure::kTypeMismatch}, {"32768", failure::kOverflow},   {"1e10", failure::kOverflow},
                     {"1e999", failure::kOverflow}};
  for (const auto& c : bad) {
    try {
      TextToWholeNumber(QString::fromUtf8(c.text));
      ADD_FAILURE() << "no failure for \"" << c.text << '"';
    } catch (const RuntimeFailure& f) {
      EXPECT_EQ(f.number(), c.failure) << c.text;
    }
  }
}

TEST(setting_conversions, booleans) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case good[] = {{"True", true},   {"true", true},     {"TRUE", true}, {"False", false},
                       {"false", false}, {" False ", false}, {"0", false},   {"1", true},
                       {"-1", true},     {"2.5", true},      {"0.0", false}};
  for (const auto& c : good) {
    EXPECT_EQ(TextToBoolean(QString::fromUtf8(c.text)), c.expected) << c.text;
  }
  for (const char* text : {"", "yes", "T", "on", "Truee", "1 0"}) {
    EXPECT_THROW(TextToBoolean(QString::fromUtf8(text)), RuntimeFailure) << text;
  }
  EXPECT_EQ(BooleanToText(true), QStringLiteral("True"));
  EXPECT_EQ(BooleanToText(false), QStringLiteral("False"));
  EXPECT_EQ(NumberToText(3), QStringLiteral("3"));
}

}  // namespace
}  // namespace oq
