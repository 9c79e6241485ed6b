#include "services/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "services/runtime_failure.h"
#include "services/scripted_dialogs.h"
#include "test_support.h"
#include "tests/support/unprivileged.h"

namespace oq {
namespace {

using oq::testing::TempFolder;

struct TextCase {
  const char* name;
  const char* input;
  const char* expected;
};

TEST(paths, parent_folder) {
  const TextCase cases[] = {
      {"bare_name", "Book.xls", ""},
      {"file_in_root", "/Book.xls", "/"},
      {"nested", "/data/sales/Book.xls", "/data/sales/"},
      {"folder_with_slash", "/data/", "/data/"},
      {"relative", "data/Book.xls", "data/"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParentFolder(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.name;
  }
}

TEST(paths, collapse_backslashes) {
  const TextCase cases[] = {
      // A leading run of "/" becomes one, the rest is one pass over pairs.
      {"doubled_inside", "/data//sales//a.xls", "/data/sales/a.xls"},
      {"tripled_inside_one_pass", "/data///a.xls", "/data//a.xls"},
      {"four_in_a_row_become_two", "/data////a.xls", "/data//a.xls"},
      {"leading_run", "///server/share//x.xls", "/server/share/x.xls"},
      {"leading_pair", "//folder/a.xls", "/folder/a.xls"},
      {"single_leading_stays", "/folder/a.xls", "/folder/a.xls"},
      {"only_slashes", "////", "/"},
      {"root", "/", "/"},
      {"relative_doubled", "data//a.xls", "data/a.xls"},
      {"relative_tripled", "data///a.xls", "data//a.xls"},
      {"trailing_pair", "/data//", "/data/"},
      {"backslash_is_a_name_character", "/data\\\\a.xls", "/data\\\\a.xls"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CollapseBackslashes(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.name;
  }
}

TEST(paths, wildcards) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"Book.xlsx", "*.xl*", true},
      {"BOOK.XLSX", "*.xl*", true},
      {"book.xlsx", "*.XL*", true},
      {"Book.xlsx", "*.xls", false},
      {"Book.xls", "*.xls", true},
      {"noext", "*.*", true},
      {".hidden", "*.*", true},
      {"noext", "*", true},
      {"noext", "*.xl*", false},
      {"a.b", "?.?", true},
      {"ab.b", "?.?", false},
      {"a.b", "*.", false},
      {"report-2026.csv", "report-????.csv", true},
      {"Ärger.xlsx", "ä*", true},  // letters without case beyond ASCII too
      {"aaa", "*a*a*a*", true},
      {"aa", "*a*a*a*", false},
      {"x.xlsx.bak", "*.xl*", true},
      {"abc", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesWildcard(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)), c.matches)
        << c.name << " ~ " << c.pattern;
  }
  // Many stars against a long near-miss must not take exponential time.
  EXPECT_FALSE(MatchesWildcard(QString(5000, u'a'), QStringLiteral("*a*a*a*a*a*a*a*a*b")));
}

class PathFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.valid());
    file = tmp.write("Book.xlsx");
    hidden = tmp.write(".hidden.xlsx");
    folder = tmp.mkdir("Data");
    foreign = tmp.write(QStringLiteral("Überträge €.xlsx"));
    linkToFile = tmp.link(file, "link.xlsx");
    linkToFolder = tmp.link(folder, "linkdir");
    broken = tmp.link(tmp.file("gone"), "broken.xlsx");
    readOnly = tmp.write("locked.xlsx");
    QFile::setPermissions(readOnly, QFileDevice::Permissions());
  }
  TempFolder tmp;
  QString file, hidden, folder, foreign, linkToFile, linkToFolder, broken, readOnly;
};

TEST_F(PathFixture, existence_tests) {
  struct Case {
    const char* name;
    QString path;
    bool isFile;
    bool isDir;
  };
  const Case cases[] = {
      {"file", file, true, false},
      {"hidden_file", hidden, true, false},
      {"unreadable_file", readOnly, true, false},
      {"name_outside_any_code_page", foreign, true, false},
      {"link_to_file", linkToFile, true, false},
      {"link_to_folder", linkToFolder, false, true},
      {"broken_link", broken, false, false},
      {"folder", folder, false, true},
      {"folder_with_slash", folder + u'/', false, true},
      {"file_with_slash", file + u'/', false, false},
      {"missing", tmp.file("missing.xlsx"), false, false},
      {"empty", QString(), false, false},
      {"nul_inside", file + QChar(0) + QStringLiteral("x"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsExistingFile(c.path), c.isFile) << c.name;
    EXPECT_EQ(IsDirectory(c.path), c.isDir) << c.name;
  }
}

TEST_F(PathFixture, list_files_sorts_without_case_and_keeps_only_files) {
  tmp.write("b.xls");
  tmp.write("A.XLS");
  tmp.write("~$Book.xlsx");
  tmp.write("notes");
  tmp.mkdir("folder.xlsx");
  // By the upper-case form, code unit by code unit, as a case-blind file
  // system orders them: "~" (7E) before "Ü" (DC).
  const QStringList expected = {".hidden.xlsx", "A.XLS",       "b.xls",       "Book.xlsx",
                                "link.xlsx",    "locked.xlsx", "~$Book.xlsx", QStringLiteral("Überträge €.xlsx")};
  EXPECT_EQ(ListFiles(tmp.path(), QStringLiteral("*.xl*")), expected);
  // With or without the trailing "/".
  EXPECT_EQ(ListFiles(tmp.path() + u'/', QStringLiteral("*.xl*")), expected);

  const QStringList all = ListFiles(tmp.path(), QStringLiteral("*.*"));
  EXPECT_TRUE(all.contains(QStringLiteral("notes")));
  EXPECT_FALSE(all.contains(QStringLiteral("folder.xlsx")));
  EXPECT_FALSE(all.contains(QStringLiteral("broken.xlsx")));
  EXPECT_FALSE(all.contains(QStringLiteral("linkdir")));
  EXPECT_EQ(all.size(), expected.size() + 1);
  EXPECT_EQ(ListFiles(tmp.path(), QStringLiteral("*")), all);
}

TEST_F(PathFixture, list_files_gives_nothing_for_no_match_or_no_folder) {
  EXPECT_TRUE(ListFiles(tmp.path(), QStringLiteral("*.ods")).isEmpty());
  EXPECT_TRUE(ListFiles(tmp.file("missing"), QStringLiteral("*.*")).isEmpty());
  EXPECT_TRUE(ListFiles(file, QStringLiteral("*.*")).isEmpty());  // a file, not a folder
}

TEST(paths, list_files_reports_a_folder_name_the_system_refuses) {
  const QString refused[] = {QStringLiteral("/tmp/a") + QChar(0) + QStringLiteral("b"),
                             QStringLiteral("/tmp/") + QString(5000, u'n')};
  for (const QString& folder : refused) {
    try {
      ListFiles(folder, QStringLiteral("*.*"));
      ADD_FAILURE() << "no failure raised";
    } catch (const RuntimeFailure& f) {
      EXPECT_EQ(f.number(), failure::kBadFileName);
    }
  }
}

TEST(paths, list_files_returns_every_one_of_many) {
  TempFolder tmp;
  for (int i = 1; i <= 130; ++i) tmp.write(QStringLiteral("f%1.xlsx").arg(i, 3, 10, QChar(u'0')));
  const QStringList names = ListFiles(tmp.path(), QStringLiteral("*.xlsx"));
  ASSERT_EQ(names.size(), 130);
  EXPECT_EQ(names.front(), QStringLiteral("f001.xlsx"));
  EXPECT_EQ(names.back(), QStringLiteral("f130.xlsx"));
}

TEST(paths, list_files_reports_a_folder_it_may_not_read) {
  // Root reads every folder: the listing is nobody's.
  const auto check = [] {
    TempFolder tmp;
    const QString locked = tmp.mkdir("locked");
    tmp.write("locked/a.xlsx");
    QFile::setPermissions(locked, QFileDevice::Permissions());
    try {
      ListFiles(locked, QStringLiteral("*.*"));
      ADD_FAILURE() << "no failure raised";
    } catch (const RuntimeFailure& f) {
      EXPECT_EQ(f.number(), failure::kPermissionDenied);
    }
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return !::testing::Test::HasFailure();
  };
  EXPECT_EQ(oq::testing::runUnprivileged(check), "");
}

TEST(paths, browse_for_folder_preselects_the_start_folder) {
  ScriptedDialogs d;
  d.answerFolder(QStringLiteral("/data/chosen/"));
  d.answerFolder(QStringLiteral("/"));
  EXPECT_EQ(BrowseForFolder(d, QStringLiteral("Please select folder:"), QStringLiteral("/data")),
            QStringLiteral("/data/chosen"));
  EXPECT_EQ(BrowseForFolder(d, QStringLiteral("t"), QString()), QStringLiteral("/"));
  EXPECT_EQ(BrowseForFolder(d, QStringLiteral("t"), QStringLiteral("/x")), QString());  // cancelled
  const auto asked = d.asked(ScriptedDialogs::Kind::FolderPicker);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Please select folder:"));
  EXPECT_EQ(asked[0].initial, QStringLiteral("/data"));
}

}  // namespace
}  // namespace oq
