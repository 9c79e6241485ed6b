#include "services/folder_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <vector>

#include "engine/error_report.h"
#include "services/paths.h"
#include "test_support.h"
#include "tests/support/unprivileged.h"

namespace oq {
namespace {

using oq::testing::TempFolder;

class CollectReports final : public ErrorReporter {
 public:
  void report(const ErrorReport& r) override { reports.push_back(r); }
  std::vector<ErrorReport> reports;
};

struct Imported {
  QStringList paths;
  std::vector<std::pair<int, std::string>> failures;
  CollectReports scanReports;
  int yields = 0;
};

Imported importTree(const QString& folder, const QString& pattern, const std::function<void()>& onYield = {}) {
  Imported r;
  TreeImportHooks hooks;
  hooks.yield = [&] {
    ++r.yields;
    if (onYield) onYield();
  };
  hooks.scanReporter = &r.scanReports;
  hooks.stepFailed = [&](int line, const std::string& d) { r.failures.emplace_back(line, d); };
  const int n = ImportFolderTree(
      folder, pattern, [&](const QString& p) { r.paths.append(p); }, hooks);
  EXPECT_EQ(n, r.paths.size());
  return r;
}

// The tree of the usual example, a.xls beside X (x.xls, Deep/d.xls) and Y.
void layExample(const TempFolder& t) {
  t.write("Data/a.xls");
  t.write("Data/X/x.xls");
  t.write("Data/X/Deep/d.xls");
  t.write("Data/Y/y.xls");
}

TEST(folder_scan, breadth_first_order) {
  TempFolder t;
  layExample(t);
  const QString data = t.file("Data");
  const Imported r = importTree(data, ExtensionPattern("xl*"));
  EXPECT_EQ(r.paths, (QStringList{data + "/a.xls", data + "/X/x.xls", data + "/Y/y.xls", data + "/X/Deep/d.xls"}));
  EXPECT_TRUE(r.failures.empty());
  EXPECT_TRUE(r.scanReports.reports.empty());
  EXPECT_GT(r.yields, 0);

  QStringList folders{data + "/"};
  CollectReports reports;
  GetSubDirectories2016(folders, true, {}, reports);
  EXPECT_EQ(folders, (QStringList{data + "/", data + "/X/", data + "/Y/", data + "/X/Deep/"}));

  folders = QStringList{data + "/"};
  GetSubDirectories2016(folders, false, {}, reports);
  EXPECT_EQ(folders, (QStringList{data + "/", data + "/X/", data + "/Y/"}));
  EXPECT_TRUE(reports.reports.empty());
}

TEST(folder_scan, case_blind_order_and_several_starting_folders) {
  TempFolder t;
  for (const char* d : {"A/b", "A/C", "A/a", "B/z", "B/Y"}) t.mkdir(d);
  QStringList folders{t.file("A/"), t.file("B/")};
  CollectReports reports;
  GetSubDirectories2016(folders, true, {}, reports);
  EXPECT_EQ(folders, (QStringList{t.file("A/"), t.file("B/"), t.file("A/a/"), t.file("A/b/"), t.file("A/C/"),
                                  t.file("B/Y/"), t.file("B/z/")}));
}

// The folder button's typed extensions: one or several separated by ";".
TEST(folder_scan, typed_extensions) {
  TempFolder t;
  for (const char* name : {"a.xlsx", "b.XLS", "c.ods", "d.fods", "e.csv", "f.txt", "g.odt", "h.xlsx.bak", "i"})
    t.write(QStringLiteral("D/") + QString::fromLatin1(name));
  const QString d = t.file("D");
  struct Case {
    const char* typed;
    const char* pattern;
    QStringList names;
  };
  const Case cases[] = {
      // "*" runs over dots too, as the wildcards always did.
      {"xl*", "*.xl*", {"a.xlsx", "b.XLS", "h.xlsx.bak"}},
      {"xl*;ods;fods", "*.xl*;*.ods;*.fods", {"a.xlsx", "b.XLS", "c.ods", "d.fods", "h.xlsx.bak"}},
      {"csv; TXT", "*.csv;*.TXT", {"e.csv", "f.txt"}},
      {"od?", "*.od?", {"c.ods", "g.odt"}},
      {"ods;;", "*.ods", {"c.ods"}},
      {"ods;ods", "*.ods;*.ods", {"c.ods"}},  // a name matching twice is listed once
      {"*", "*.*", {"a.xlsx", "b.XLS", "c.ods", "d.fods", "e.csv", "f.txt", "g.odt", "h.xlsx.bak", "i"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const QString pattern = ExtensionPattern(QString::fromLatin1(c.typed));
    EXPECT_EQ(pattern, QString::fromLatin1(c.pattern));
    QStringList expected;
    for (const QString& n : c.names) expected.append(d + u'/' + n);
    EXPECT_EQ(importTree(d, pattern).paths, expected);
  }
}

TEST(folder_scan, file_filters) {
  TempFolder t;
  t.write("D/Book.xlsx");
  t.write("D/~$Book.xlsx");  // a lock file beside an open workbook
  t.write("D/notes.txt");
  t.write("D/README");       // no extension
  t.write("D/.state.xlsx");  // writable dot-file: a working file, skipped
  const QString readOnlyDot = t.write("D/.kept.xlsx");
  ::chmod(QFile::encodeName(readOnlyDot).constData(), 0444);
  t.mkdir("D/folder.xlsx");  // a folder is no file, whatever its name
  const QString d = t.file("D");

  EXPECT_EQ(importTree(d, ExtensionPattern("xl*")).paths, (QStringList{d + "/.kept.xlsx", d + "/Book.xlsx"}));
  EXPECT_EQ(importTree(d, ExtensionPattern("*")).paths,
            (QStringList{d + "/.kept.xlsx", d + "/Book.xlsx", d + "/notes.txt", d + "/README"}));
  EXPECT_EQ(importTree(d, ExtensionPattern("TXT")).paths, (QStringList{d + "/notes.txt"}));
  // A folder given with its final "/" gives the same single-slash paths.
  EXPECT_EQ(importTree(d + "/", "*.txt").paths, (QStringList{d + "/notes.txt"}));
  // Importing twice lists twice: the caller decides about repeats.
  QStringList twice = importTree(d, "*.txt").paths + importTree(d, "*.txt").paths;
  EXPECT_EQ(twice.size(), 2);
}

TEST(folder_scan, links_are_not_followed_below_the_chosen_folder) {
  TempFolder t;
  t.write("Tree/a.xls");
  t.write("Tree/Sub/s.xls");
  t.write("Elsewhere/e.xls");
  t.link(t.file("Tree"), "Tree/Sub/Loop");            // a cycle
  t.link(t.file("Elsewhere"), "Tree/ToElsewhere");    // a link to a folder
  t.link(t.file("Tree/a.xls"), "Tree/Sub/link.xls");  // a link to a file is a file
  const QString tree = t.file("Tree");
  EXPECT_EQ(importTree(tree, "*.*").paths, (QStringList{tree + "/a.xls", tree + "/Sub/link.xls", tree + "/Sub/s.xls"}));

  // The chosen folder itself may be a link: it is scanned.
  t.link(t.file("Tree"), "Chosen");
  EXPECT_EQ(importTree(t.file("Chosen"), "*.*").paths,
            (QStringList{t.file("Chosen/a.xls"), t.file("Chosen/Sub/link.xls"), t.file("Chosen/Sub/s.xls")}));
}

TEST(folder_scan, refused_folder_names) {
  TempFolder t;
  t.write("R/ok/1.xls");
  t.write(QString::fromUtf8("R/what?/2.xls"));  // "?" is an ordinary character
  t.write(QString::fromUtf8("R/Ünïcode/3.xls"));
  t.write(QString::fromUtf8("R/tab\there/4.xls"));  // a control character
  t.write(QString::fromUtf8("R/c1\u0085x/5.xls"));  // a C1 control character
  t.write(QString::fromUtf8("R/del\u007fx/6.xls"));
  // A name whose bytes are not UTF-8 cannot be listed in the window: it is
  // left out and counted.
  const QByteArray bad = QFile::encodeName(t.file("R/")) + QByteArray("bad\xff", 4);
  ASSERT_EQ(::mkdir(bad.constData(), 0755), 0);
  {
    const QByteArray file = bad + "/7.xls";
    FILE* f = ::fopen(file.constData(), "w");
    ASSERT_NE(f, nullptr);
    ::fclose(f);
  }
  const QString r = t.file("R");
  EXPECT_EQ(importTree(r, "*.xls").paths,
            (QStringList{r + "/ok/1.xls", r + "/what?/2.xls", r + QString::fromUtf8("/Ünïcode/3.xls")}));
  int leftOut = 0;
  TreeImportHooks hooks;
  hooks.namesLeftOut = [&](int count) { leftOut += count; };
  QStringList all;
  ImportFolderTree(
      r, QStringLiteral("*.xls"), [&](const QString& p) { all.append(p); }, hooks);
  EXPECT_EQ(all.size(), 3);
  EXPECT_EQ(leftOut, 1);
  // The command line takes every name, as the bytes it has.
  hooks.keepAllNames = true;
  all.clear();
  ImportFolderTree(
      r, QStringLiteral("*.xls"), [&](const QString& p) { all.append(p); }, hooks);
  ASSERT_EQ(all.size(), 4);
  EXPECT_EQ(NativeName(all[0]), bad + "/7.xls");
  // Qt cannot name this folder to remove it.
  ::unlink((bad + "/7.xls").constData());
  ::rmdir(bad.constData());
}

// Every name the system gives comes back as the same bytes; UTF-8 ones as
// their text.
TEST(folder_scan, names_keep_their_bytes) {
  const QByteArray names[] = {"plain",
                              "\xc3\x9c"
                              "bersicht",
                              "bad\xff",
                              "\xc3",
                              "\xed\xa0\x80 surrogate",
                              "\xc0\xaf overlong",
                              "\xf0\x9f\x98\x80 emoji",
                              "\xf4\x90\x80\x80 too far",
                              "\x80\x80"};
  for (const QByteArray& n : names) {
    const QString text = NameFromNative(n);
    EXPECT_EQ(NativeName(text), n) << n.toHex().constData();
    EXPECT_EQ(HoldsRawBytes(text), QString::fromUtf8(n).toUtf8() != n) << n.toHex().constData();
  }
  EXPECT_EQ(NameFromNative("\xc3\x9c"), QString::fromUtf8("\xc3\x9c"));
  EXPECT_EQ(CollapseBackslashes(NameFromNative("a//b\xff//c")), NameFromNative("a/b\xff/c"));
}

TEST(folder_scan, has_bad_name_char) {
  struct Case {
    const char* name;
    const char16_t* text;
    bool bad;
  };
  const Case cases[] = {
      {"plain", u"Reports 2021", false},
      {"question_mark", u"what?", false},
      {"accents", u"Übersicht é", false},
      {"cjk", u"報告", false},
      {"empty", u"", false},
      {"nul", u"a\u0000b", true},
      {"tab", u"a\tb", true},
      {"unit_separator", u"a\u001f", true},
      {"delete", u"\u007f", true},
      {"c1_first", u"\u0080", true},
      {"c1_last", u"x\u009f", true},
      {"after_c1", u"\u00a0", false},
  };
  for (const auto& c : cases) {
    const QString text =
        c.name == std::string("nul") ? QString(QChar(u'a')) + QChar(0) + u'b' : QString::fromUtf16(c.text);
    EXPECT_EQ(HasBadNameChar(text), c.bad) << c.name;
  }
  // Bytes that are not UTF-8 are carried as they are, not refused.
  EXPECT_FALSE(HasBadNameChar(QByteArray("bad\xff")));
  EXPECT_FALSE(HasBadNameChar(QByteArray("\xc3")));
  EXPECT_FALSE(HasBadNameChar(QByteArray("\xc3\x9c")));  // Ü
  EXPECT_TRUE(HasBadNameChar(QByteArray("a\tb\xff")));
  EXPECT_EQ(folderScanLocation(), "in Tessaryn2021/08/31.AddFolder.GetSubDirectories2016 ");
}

TEST(folder_scan, unreadable_folders_are_dropped_silently) {
  TempFolder t;
  ::chmod(QFile::encodeName(t.path()).constData(), 0755);
  t.write("U/a.xls");
  t.write("U/Locked/l.xls");
  t.write("U/Locked/Inner/i.xls");
  t.write("U/Open/o.xls");
  ::chmod(QFile::encodeName(t.file("U/Locked")).constData(), 0);
  const QString u = t.file("U");
  // Root reads every folder: the scan is nobody's.
  const auto check = [&] {
    const Imported r = importTree(u, "*.xls");
    EXPECT_EQ(r.paths, (QStringList{u + "/a.xls", u + "/Open/o.xls"}));
    EXPECT_TRUE(r.failures.empty());
    EXPECT_TRUE(r.scanReports.reports.empty());

    // The chosen folder unreadable: nothing, and no question.
    const Imported locked = importTree(u + "/Locked", "*.xls");
    EXPECT_TRUE(locked.paths.isEmpty());
    EXPECT_TRUE(locked.failures.empty());

    // A missing folder is one that cannot be read.
    EXPECT_TRUE(importTree(t.file("missing"), "*.*").paths.isEmpty());
    return !::testing::Test::HasFailure();
  };
  EXPECT_EQ(oq::testing::runUnprivileged(check), "");
  ::chmod(QFile::encodeName(t.file("U/Locked")).constData(), 0755);
}

TEST(folder_scan, a_folder_that_turns_unreadable_is_reported_and_the_rest_imported) {
  TempFolder t;
  ::chmod(QFile::encodeName(t.path()).constData(), 0755);
  t.write("V/a.xls");
  t.write("V/Later/l.xls");
  t.write("V/Z/z.xls");
  const QString v = t.file("V");
  const QByteArray later = QFile::encodeName(t.file("V/Later"));
  // The scan is nobody's, who may change the folder but not read it once locked.
  oq::testing::handToNobody(QFile::encodeName(t.path()).toStdString());
  const auto check = [&] {
    // Locked after the scan has listed it, before its files are listed: at the
    // first yield after the scan's own.
    int scanYields = 0;
    QStringList folders{v + "/"};
    CollectReports reports;
    GetSubDirectories2016(
        folders, true, [&] { ++scanYields; }, reports);
    EXPECT_EQ(folders.size(), 3);
    bool locked = false;
    int seen = 0;
    const Imported r = importTree(v, "*.xls", [&] {
      if (++seen == scanYields + 1) locked = ::chmod(later.constData(), 0) == 0;
    });
    EXPECT_TRUE(locked);
    EXPECT_EQ(r.paths, (QStringList{v + "/a.xls", v + "/Z/z.xls"}));
    EXPECT_EQ(r.failures, (std::vector<std::pair<int, std::string>>{{128, "Permission denied"}}));
    return !::testing::Test::HasFailure();
  };
  EXPECT_EQ(oq::testing::runUnprivileged(check), "");
  ::chmod(later.constData(), 0755);
}

}  // namespace
}  // namespace oq

namespace oq {
namespace {

TEST(folder_scan, a_stop_ends_the_scan_and_the_import) {
  TempFolder t;
  for (int i = 0; i < 20; ++i) t.write(QStringLiteral("S/d%1/f.xls").arg(i));
  t.write("S/top.xls");
  int yields = 0;
  TreeImportHooks hooks;
  hooks.yield = [&] { ++yields; };
  hooks.stopped = [&] { return yields >= 3; };
  QStringList paths;
  ImportFolderTree(
      t.file("S"), "*.*", [&](const QString& p) { paths.append(p); }, hooks);
  EXPECT_LE(paths.size(), 1);
  EXPECT_LE(yields, 4);

  // Stopped before it starts: nothing.
  hooks.stopped = [] { return true; };
  paths.clear();
  ImportFolderTree(
      t.file("S"), "*.*", [&](const QString& p) { paths.append(p); }, hooks);
  EXPECT_TRUE(paths.isEmpty());
}

}  // namespace
}  // namespace oq
