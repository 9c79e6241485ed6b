#include "services/app_utils.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include "services/runtime_failure.h"
#include "services/scripted_dialogs.h"
#include "test_support.h"

namespace oq {
namespace {

using oq::testing::TempFolder;

class AppTitleTest : public ::testing::Test {
 protected:
  void TearDown() override { SetAppTitle(); }
};

TEST_F(AppTitleTest, words_are_cut_from_the_end) {
  struct Case {
    const char* product;
    const char* title;
  };
  const Case cases[] = {
      {"Orlanthe Quovaris", "Orlanthe"},
      {"One Two Three", "One Two"},  // at least one word goes, even when it fits
      // 60 characters: cut word by word until at most 40 remain.
      {"Alpha Bravo Charlie Delta Echo Foxtrot Golf Hotel India Jule", "Alpha Bravo Charlie Delta Echo Foxtrot"},
      // Exactly 40 characters before the last blank: one cut suffices.
      {"abcdefghij abcdefghij abcdefghij abcdefg ijk", "abcdefghij abcdefghij abcdefghij abcdefg"},
      // 41 there: a second word goes.
      {"abcdefghij abcdefghij abcdefghij abcdefgh ijk", "abcdefghij abcdefghij abcdefghij"},
      {"Trailing ", "Trailing"},
  };
  for (const auto& c : cases) {
    SetAppTitle(QString::fromUtf8(c.product));
    EXPECT_EQ(AppTitle(), QString::fromUtf8(c.title)) << c.product;
    EXPECT_LE(AppTitle().size(), 40);
  }
  SetAppTitle();
  EXPECT_EQ(AppTitle(), QStringLiteral("Orlanthe"));
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Orlanthe"));
}

TEST_F(AppTitleTest, a_name_without_a_blank_fails_and_keeps_the_title) {
  SetAppTitle();
  try {
    SetAppTitle(QStringLiteral("Orlanthe-Quovaris"));
    ADD_FAILURE() << "no failure raised";
  } catch (const RuntimeFailure& f) {
    EXPECT_EQ(f.number(), failure::kInvalidArgument);
  }
  EXPECT_EQ(AppTitle(), QStringLiteral("Orlanthe"));
}

// Points HOME at a temporary folder for one test (the configuration folder
// already is one, so no user-dirs file names another desktop).
class HomeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
  }
  void TearDown() override { qputenv("HOME", saved_); }
  TempFolder home_;

 private:
  QByteArray saved_;
};

TEST_F(HomeFolderTest, desktop_folder_ends_with_one_slash) {
  home_.mkdir("Desktop");
  const QString desktop = GetDesktopFolder();
  EXPECT_FALSE(desktop.endsWith(QStringLiteral("//")));
  EXPECT_FALSE(desktop.contains(QChar(0)));
  EXPECT_EQ(desktop, home_.path() + QStringLiteral("/Desktop/"));
}

// Many machines have no Desktop folder; the default output folder must still
// be one that exists, or the first run is refused.
TEST_F(HomeFolderTest, without_a_desktop_folder_the_home_folder_serves) {
  EXPECT_EQ(GetDesktopFolder(), home_.path() + u'/');
  home_.write("Desktop", "a file, not a folder");
  EXPECT_EQ(GetDesktopFolder(), home_.path() + u'/');
}

TEST(app_utils, path_exists) {
  TempFolder tmp;
  const QString file = tmp.write("a.xlsx");
  EXPECT_TRUE(PathExists(file));
  EXPECT_TRUE(PathExists(tmp.path()));
  EXPECT_TRUE(PathExists(tmp.path() + u'/'));
  EXPECT_TRUE(PathExists(tmp.link(file, "link")));
  EXPECT_FALSE(PathExists(tmp.link(tmp.file("gone"), "broken")));
  EXPECT_FALSE(PathExists(tmp.file("missing")));
  EXPECT_FALSE(PathExists(QString()));
}

TEST(app_utils, program_folder_is_the_executables_folder) {
  const QString folder = ProgramFolder();
  EXPECT_FALSE(folder.endsWith(u'/'));
  EXPECT_EQ(folder, ExecutableFolder());
  EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/services_store_test"))) << folder.toStdString();
}

// Installed, the program's files sit in share/orlanthe-quovaris beside the bin
// folder; files beside the executable (a build, an unpacked copy) come first.
TEST(app_utils, program_folder_falls_back_to_the_installed_data_folder) {
  TempFolder prefix;
  const QString bin = prefix.mkdir("bin");
  EXPECT_EQ(ProgramFolderFor(bin), bin);  // nothing anywhere: the executable's folder
  const QString data = prefix.mkdir("share/orlanthe-quovaris");
  prefix.write("share/orlanthe-quovaris/HAND-M.CUR");
  EXPECT_EQ(ProgramFolderFor(bin), data);
  for (const char* beside : {"HAND-M.CUR", "drag.ico", "Samples/Book.xlsx"}) {
    TempFolder copy;
    const QString own = copy.mkdir("bin");
    copy.mkdir("share/orlanthe-quovaris");
    copy.write(QStringLiteral("bin/") + QLatin1String(beside));
    EXPECT_EQ(ProgramFolderFor(own), own) << beside;
  }
}

TEST(app_utils, skin_style_sheet_only_when_the_file_is_there) {
  TempFolder program;
  EXPECT_FALSE(SkinStyleSheet(program.path()).has_value());
  program.mkdir("x");
  EXPECT_FALSE(SkinStyleSheet(program.path()).has_value());
  program.write("x/o.cjs", "QPushButton { color: navy; }");
  EXPECT_EQ(SkinStyleSheet(program.path()), QStringLiteral("QPushButton { color: navy; }"));
}

TEST(app_utils, home_page_opens_on_one_draw_in_a_hundred) {
  struct Case {
    double r;
    bool opens;
  };
  // n = floor(r * 100) + 1; only n = 7 opens.
  const Case cases[] = {{0.0, false}, {0.05999, false}, {0.06, true}, {0.0699, true}, {0.07, false}, {0.99999, false}};
  for (const auto& c : cases) {
    ScriptedDialogs d;
    OpenHomePageOccasionally(d, [&] { return c.r; });
    const auto opened = d.asked(ScriptedDialogs::Kind::OpenAddress);
    ASSERT_EQ(opened.size(), c.opens ? 1u : 0u) << c.r;
    if (c.opens) {
      EXPECT_EQ(opened[0].text, HomePageAddress());
    }
  }
  // The process's own source: some draw in a few thousand starts opens it.
  int opens = 0;
  for (int i = 0; i < 5000; ++i) {
    ScriptedDialogs d;
    OpenHomePageOccasionally(d);
    opens += static_cast<int>(d.asked().size());
  }
  EXPECT_GT(opens, 10);
  EXPECT_LT(opens, 120);
}

TEST(app_utils, home_page_that_cannot_be_opened_is_a_failure) {
  ScriptedDialogs d;
  d.setDesktopOpens(false);
  EXPECT_THROW(OpenHomePageOccasionally(d, [] { return 0.065; }), RuntimeFailure);
}

TEST(app_utils, cursor_hotspot_comes_from_bytes_10_to_13) {
  TempFolder tmp;
  QByteArray cur(22, '\0');
  cur[2] = 2;   // cursor
  cur[4] = 1;   // one picture
  cur[10] = 9;  // x
  cur[12] = 3;  // y
  cur[13] = 1;  // y = 259: both bytes count
  EXPECT_EQ(ReadCursorHotspot(tmp.write("a.cur", cur))->x, 9);
  EXPECT_EQ(ReadCursorHotspot(tmp.write("b.cur", cur))->y, 259);
  QByteArray ico = cur;
  ico[2] = 1;  // an icon under a .cur name has no hotspot
  EXPECT_FALSE(ReadCursorHotspot(tmp.write("c.cur", ico)).has_value());
  EXPECT_FALSE(ReadCursorHotspot(tmp.write("d.cur", cur.left(12))).has_value());
  EXPECT_FALSE(ReadCursorHotspot(tmp.file("missing.cur")).has_value());
}

}  // namespace
}  // namespace oq
