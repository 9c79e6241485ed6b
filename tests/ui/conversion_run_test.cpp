// The Start button end to end: real workbooks written for the test, the
// window's own readers and export routines, temporary folders for the output,
// and ScriptedDialogs for every box the run shows.
#include <unistd.h>
#include <xlsxwriter.h>

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "engine/availability.h"
#include "engine/workbook.h"
#include "services/scripted_dialogs.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/unprivileged.h"
#include "ui/form1.h"
#include "ui/input_list.h"
#include "ui/picture_button.h"
#include "ui/progress_bar.h"

using oq::ScriptedDialogs;
using Kind = oq::ScriptedDialogs::Kind;
using oq::ui::Form1;

namespace {

using Grid = std::vector<std::vector<std::string>>;
struct Sheet {
  std::string name;
  Grid cells;  // row 1 first
};

// What the test wrote into each workbook, for the stand-in reader below.
std::map<std::string, std::vector<Sheet>>& written() {
  static std::map<std::string, std::vector<Sheet>> books;
  return books;
}

class GridSheet : public oq::Worksheet {
 public:
  explicit GridSheet(Grid cells) : cells_(std::move(cells)) {}
  std::int32_t lastRow() const override { return std::int32_t(cells_.size()); }
  std::int32_t lastColumn() const override {
    size_t n = 0;
    for (const auto& row : cells_) n = std::max(n, row.size());
    return std::int32_t(n);
  }
  void appendText(std::int32_t row, std::int32_t column, std::string& out) const override {
    if (row < 1 || row > lastRow() || column < 1) return;
    const auto& cells = cells_[size_t(row - 1)];
    if (size_t(column) <= cells.size()) out += cells[size_t(column - 1)];
  }

 private:
  Grid cells_;
};

class GridBook : public oq::Workbook {
 public:
  explicit GridBook(std::vector<Sheet> sheets) : sheets_(std::move(sheets)) {}
  std::size_t sheetCount() const override { return sheets_.size(); }
  const std::string& sheetName(std::size_t i) const override { return sheets_[i].name; }
  std::unique_ptr<oq::Worksheet> loadSheet(std::size_t i) override {
    return std::make_unique<GridSheet>(sheets_[i].cells);
  }

 private:
  std::vector<Sheet> sheets_;
};

// Stands in for the readers while this build has none for .xlsx: gives back
// what the test wrote, and fails for anything else as a reader would.
std::unique_ptr<oq::Workbook> openWritten(const std::string& path) {
  const auto found = written().find(path);
  if (found == written().end() || !QFileInfo::exists(QString::fromStdString(path))) {
    throw oq::WorkbookError(path + ": not a workbook");
  }
  return std::make_unique<GridBook>(found->second);
}

// Empty when this build's readers open .xlsx; otherwise why not.
QString readerMissing(const QString& folder) {
  static std::optional<QString> answer;
  if (!answer) {
    const QString probe = folder + QStringLiteral("/probe.xlsx");
    lxw_workbook* book = workbook_new(probe.toUtf8().constData());
    workbook_add_worksheet(book, nullptr);
    workbook_close(book);
    try {
      oq::openWorkbook(probe.toStdString());
      answer = QString();
    } catch (const std::exception& e) {
      answer = QString::fromUtf8(e.what());
    }
    QFile::remove(probe);
  }
  return *answer;
}

// Writes an .xlsx workbook of text and number cells (a text that parses as a
// number is written as a number).
void writeWorkbook(const QString& path, const std::vector<Sheet>& sheets) {
  lxw_workbook* book = workbook_new(path.toUtf8().constData());
  if (!book) throw std::runtime_error("cannot create " + path.toStdString());
  for (const Sheet& sheet : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(book, sheet.name.c_str());
    for (size_t r = 0; r < sheet.cells.size(); ++r) {
      for (size_t c = 0; c < sheet.cells[r].size(); ++c) {
        const std::string& text = sheet.cells[r][c];
        if (text.empty()) continue;
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        if (end && *end == '\0') {
          worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), number, nullptr);
        } else {
          worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), text.c_str(), nullptr);
        }
      }
    }
  }
  if (workbook_close(book) != LXW_NO_ERROR) throw std::runtime_error("cannot write workbook");
  written()[path.toStdString()] = sheets;
}

// Two worksheets: 2 data rows x 2 columns, and 1 data row x 3 columns.
void writeSales(const QString& path) {
  writeWorkbook(path, {{"North", {{"Name", "Qty"}, {"Bolt", "12"}, {"Nut", "7"}}},
                       {"South", {{"Name", "Qty", "Note"}, {"Washer", "3", "spare"}}}});
}

QStringList filesIn(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
  return names;
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool fileIsOpen(const QString& path) {
  const QString target = QFileInfo(path).absoluteFilePath();
  QDirIterator fds(QStringLiteral("/proc/self/fd"), QDir::System | QDir::Files);
  while (fds.hasNext()) {
    if (QFile::symLinkTarget(fds.next()) == target) return true;
  }
  return false;
}

class RunningReader : public oq::ReaderFactory {
 public:
  struct Instance : oq::ReaderInstance {
    std::string defaultValue() const override { return std::string(oq::kGenuineInstanceName); }
  };
  std::unique_ptr<oq::ReaderInstance> create() const override { return std::make_unique<Instance>(); }
  std::unique_ptr<oq::ReaderInstance> attachRunning() const override { return std::make_unique<Instance>(); }
};

}  // namespace

class ConversionRunTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<Form1> form_;
  RunningReader running_;
  QString in_, out_;

  Form1& load(const oq::ReaderFactory& readers = oq::builtinReaderFactory()) {
    form_ = std::make_unique<Form1>(dialogs_, readers);
    form_->setProgramFolder(dir_.path() + QStringLiteral("/program"));
    form_->setRandomFraction([] { return 0.5; });
    if (!readerMissing(dir_.path()).isEmpty()) form_->setWorkbookOpener(&openWritten);
    if (!form_->Form_Load()) qFatal("no reader");
    form_->Text1->setText(out_);
    return *form_;
  }

  void add(const QString& path) { oq::ui::AppendListItem(*form_->ListView1, path); }

  QStringList messageTexts() const {
    QStringList out;
    for (const auto& m : dialogs_.asked(Kind::Message)) out << m.text;
    return out;
  }

 private slots:
  void init() {
    QSettings(QStringLiteral("Vantrell"), QStringLiteral("Orlanthe Quovaris")).clear();
    dialogs_ = ScriptedDialogs();
    QDir(dir_.path()).removeRecursively();
    in_ = dir_.path() + QStringLiteral("/in");
    out_ = dir_.path() + QStringLiteral("/out/");
    QDir().mkpath(in_);
    QDir().mkpath(out_);
    QDir().mkpath(dir_.path() + QStringLiteral("/program"));
  }
  void cleanup() { form_.reset(); }

  void initTestCase() {
    const QString why = readerMissing(QDir::tempPath());
    if (!why.isEmpty()) qInfo("Workbooks come from a stand-in reader: %s", qPrintable(why));
  }

  void refusalsTouchNothing_data() {
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("option2");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("message");
    const QString noFiles = QStringLiteral("No files added.");
    const QString noFolder = QStringLiteral("Folder does not exist. Please select another folder.");
    const QString question = QString::fromStdString(oq::instanceRunningQuestion());
    QTest::newRow("empty list before a bad folder") << false << "/no/such/folder" << false << true << noFiles;
    QTest::newRow("empty folder text") << true << "" << false << true << noFolder;
    QTest::newRow("bad folder, also beside the input") << true << "/no/such/folder" << true << true << noFolder;
    QTest::newRow("a file is no folder") << true << "FILE" << false << false << noFolder;
    QTest::newRow("running reader, answered No") << true << "OUT" << false << true << question;
  }
  void refusalsTouchNothing() {
    QFETCH(bool, listed);
    QFETCH(QString, folder);
    QFETCH(bool, option2);
    QFETCH(bool, running);
    QFETCH(QString, message);
    const QString input = in_ + QStringLiteral("/Sales.xlsx");
    writeSales(input);
    QFile old(out_ + QStringLiteral("Sales.yml"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    Form1& f = running ? load(running_) : load();
    if (listed) add(input);
    if (option2) f.Option2->setChecked(true);
    f.Text1->setText(folder == "OUT" ? out_ : folder == "FILE" ? input : folder);
    dialogs_.answerMessage(oq::MessageAnswer::No);

    f.PushButton2->click();
    QCOMPARE(messageTexts(), QStringList{message});
    QCOMPARE(readFile(out_ + QStringLiteral("Sales.yml")), QByteArray("old"));
    QCOMPARE(filesIn(out_), QStringList{"Sales.yml"});
    QCOMPARE(filesIn(in_), QStringList{"Sales.xlsx"});
    QCOMPARE(f.MousePointer(), oq::ui::kPointerDefault);
    QCOMPARE(f.ProgressBar1->value(), 0);
    QCOMPARE(f.progressText(), QStringLiteral("Progress Bar"));
    QVERIFY(!f.IsConverting);
  }

  // A folder the user may not write into is refused at Start, before any
  // file is touched; beside the workbooks it is not the output folder.
  void anUnwritableOutputFolderIsRefused() {
    const QString input = in_ + QStringLiteral("/Sales.xlsx");
    writeSales(input);
    const QString locked = in_ + QStringLiteral("/locked");
    QVERIFY(QDir().mkpath(locked));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    // Root writes into read-only folders: the window's run is nobody's.
    oq::testing::handToNobody(QFile::encodeName(dir_.path()).toStdString());
    const auto refused = [&] {
      Form1& f = load();
      add(input);
      f.Text1->setText(locked);
      f.PushButton2->click();
      QCOMPARE(messageTexts(), QStringList{QStringLiteral("Cannot write into the output folder: ") + locked});
      QCOMPARE(filesIn(in_), QStringList{"Sales.xlsx"});
      QVERIFY(!f.IsConverting);

      f.Option2->setChecked(true);
      f.PushButton2->click();
      QCOMPARE(messageTexts().last(), QStringLiteral("Done."));
      QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      QCOMPARE(filesIn(in_), (QStringList{"Sales.xlsx", "Sales.yml"}));
    };
    const auto check = [&] {
      refused();
      return !QTest::currentTestFailed();
    };
    QCOMPARE(QString::fromStdString(oq::testing::runUnprivileged(check)), QString());
  }

  void runsInEachMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("beside");
    QTest::addColumn<QStringList>("files");
    const QStringList book{"Sales.yml"};
    const QStringList sheets{"Sales_1.yml", "Sales_2.yml"};
    const QStringList rows{"Sales_1.yml", "Sales_2.yml", "Sales_3.yml"};
    const QStringList columns{"Sales_1.yml", "Sales_2.yml", "Sales_3.yml", "Sales_4.yml", "Sales_5.yml"};
    for (bool beside : {false, true}) {
      const char* where = beside ? "beside the input" : "fixed folder";
      QTest::addRow("book, %s", where) << 0 << beside << book;
      QTest::addRow("sheet, %s", where) << 1 << beside << sheets;
      QTest::addRow("row, %s", where) << 2 << beside << rows;
      QTest::addRow("column, %s", where) << 3 << beside << columns;
    }
  }
  void runsInEachMode() {
    QFETCH(int, mode);
    QFETCH(bool, beside);
    QFETCH(QStringList, files);
    writeSales(in_ + QStringLiteral("/Sales.xlsx"));
    Form1& f = load();
    f.Combo1->setCurrentIndex(mode);
    if (beside) f.Option2->setChecked(true);
    add(in_ + QStringLiteral("/Sales.xlsx"));
    f.PushButton2->click();

    QCOMPARE(messageTexts(), QStringList{"Done."});
    const QString where = beside ? in_ : out_;
    QStringList expected = files;
    if (beside) expected.prepend(QStringLiteral("Sales.xlsx"));
    expected.sort();
    QCOMPARE(filesIn(where), expected);
    if (beside) QCOMPARE(filesIn(out_), QStringList());
    QCOMPARE(f.ProgressBar1->value(), 0);
    QCOMPARE(f.progressText(), QStringLiteral("Progress Bar"));
    QCOMPARE(f.MousePointer(), oq::ui::kPointerDefault);
    QVERIFY(!f.IsConverting);
    for (QWidget* action : std::initializer_list<QWidget*>{f.PushButton2, f.PushButton6, f.PushButton3, f.PushButton5})
      QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
    if (mode == 0) {
      const QByteArray book = readFile(where + QStringLiteral("/Sales.yml"));
      QVERIFY(book.startsWith("---\r\n-  Name: Bolt\r\n   Qty: 12\r\n"));
      QVERIFY(book.contains("-  Name: Washer\r\n   Qty: 3\r\n   Note: spare\r\n"));
    }
  }

  void outputNames_data() {
    QTest::addColumn<QString>("input");       // under the input folder
    QTest::addColumn<QString>("folderText");  // "" for the output folder as it is
    QTest::addColumn<QString>("output");      // under the output folder
    QTest::newRow("folder with final /") << "Sales.2021.xlsx"
                                         << ""
                                         << "Sales.2021.yml";
    QTest::newRow("folder without final /") << "Report.2021.xlsx"
                                            << "NOSLASH"
                                            << "Report.2021.yml";
    QTest::newRow("folder with doubled /") << "Report.xlsx"
                                           << "DOUBLE"
                                           << "Report.yml";
    QTest::newRow("no extension") << "Book"
                                  << ""
                                  << "Book.yml";
    QTest::newRow("dot in a folder, none in the name") << "v1.2/Book"
                                                       << ""
                                                       << "Book.yml";
  }
  void outputNames() {
    QFETCH(QString, input);
    QFETCH(QString, folderText);
    QFETCH(QString, output);
    const QString path = in_ + QLatin1Char('/') + input;
    QDir().mkpath(QFileInfo(path).path());
    writeSales(path);
    Form1& f = load();
    if (folderText == "NOSLASH") f.Text1->setText(dir_.path() + QStringLiteral("/out"));
    if (folderText == "DOUBLE") f.Text1->setText(dir_.path() + QStringLiteral("//out//"));
    add(path);
    f.PushButton2->click();
    QCOMPARE(messageTexts(), QStringList{"Done."});
    QCOMPARE(filesIn(out_), QStringList{output});
  }

  // No entry overwrites what an earlier entry of the run wrote: two of one
  // base name into one folder, or a name that is a numbered file of an
  // earlier entry. The later one is not converted and gets one report; an
  // output from before the run is still replaced.
  void laterEntryNeverOverwritesAnEarlierOnesOutput_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("output");  // the name both would write
    QTest::newRow("one base name from two folders") << 0 << "A/Book.xlsx"
                                                    << "B/Book.xlsm"
                                                    << "Book.yml";
    QTest::newRow("a numbered file of the earlier") << 1 << "Report.xlsx"
                                                    << "Report_1.xlsx"
                                                    << "Report_1.yml";
  }
  void laterEntryNeverOverwritesAnEarlierOnesOutput() {
    QFETCH(int, mode);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, output);
    const QString a = in_ + QLatin1Char('/') + first, b = in_ + QLatin1Char('/') + second;
    QDir().mkpath(QFileInfo(a).path());
    QDir().mkpath(QFileInfo(b).path());
    writeWorkbook(a, {{"S", {{"K", "V"}, {"from the first", "1"}}}});
    writeWorkbook(b, {{"S", {{"K", "V"}, {"from the second", "3"}}}});
    QFile old(out_ + output);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("from an earlier run");
    old.close();
    Form1& f = load();
    f.Combo1->setCurrentIndex(mode);
    add(a);
    add(b);
    f.PushButton2->click();
    QVERIFY(readFile(out_ + output).contains("K: from the first"));
    QVERIFY(!QDir(out_).entryList(QDir::Files).join(u' ').contains(QStringLiteral("tmp")));
    const auto shown = dialogs_.asked(Kind::Message);
    QCOMPARE(shown.size(), size_t(2));
    const QString reason = mode == 0 ? QStringLiteral("is already the output of ") + a
                                     : QStringLiteral("is a file that ") + a + QStringLiteral(" wrote in this run");
    const QString refusal = b + QStringLiteral(": not converted: its output ") + out_ + output + u' ' + reason;
    QCOMPARE(shown[0].text, QString::fromStdString(oq::errorReportText(
                                {refusal.toStdString(), "in Quenmark2021/08/31.Form1.PushButton2_Click ", 138})));
    QCOMPARE(shown[1].text, QStringLiteral("Done. 1 of 2 workbooks converted; 1 failed:\r\r") +
                                QFileInfo(b).fileName() + QStringLiteral(": not converted: its output ") + out_ +
                                output + u' ' + reason);
  }

  void barValuesAndTextsForThreeEntries() {
    Form1& f = load();
    for (const char* name : {"a.xlsx", "b.xlsx", "c%p.xlsx"}) {
      writeSales(in_ + QLatin1Char('/') + QLatin1String(name));
      add(in_ + QLatin1Char('/') + QLatin1String(name));
    }
    QList<int> values;
    QStringList processing;
    connect(f.ProgressBar1, &QProgressBar::valueChanged, this, [&](int v) {
      values << v;
      processing << f.progressText();
    });
    QStringList texts;
    // Every text the bar shows while the run yields.
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
      if (texts.isEmpty() || texts.back() != f.progressText()) texts << f.progressText();
    });
    watch.start(0);
    f.PushButton2->click();
    watch.stop();
    QCOMPARE(values, QList<int>({33, 67, 100, 0}));
    QVERIFY(texts.contains(QStringLiteral("Processing: a.xlsx")));
    QVERIFY(texts.contains(QStringLiteral("Processing: b.xlsx")));
    QVERIFY(texts.contains(QStringLiteral("Processing: c%p.xlsx")));  // shown as it stands
    QCOMPARE(f.progressText(), QStringLiteral("Progress Bar"));
    QCOMPARE(messageTexts(), QStringList{"Done."});
  }

  void unopenableWorkbookIsReportedOnceAndTheRunGoesOn() {
    writeSales(in_ + QStringLiteral("/good.xlsx"));
    QFile bad(in_ + QStringLiteral("/bad.xlsx"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("this is no workbook at all");
    bad.close();
    Form1& f = load();
    f.Combo1->setCurrentIndex(1);
    add(in_ + QStringLiteral("/bad.xlsx"));
    add(in_ + QStringLiteral("/missing.xlsx"));
    add(in_ + QStringLiteral("/good.xlsx"));
    f.PushButton2->click();
    const auto shown = dialogs_.asked(Kind::Message);
    QCOMPARE(shown.size(), size_t(3));
    QStringList reasons;
    for (int i : {0, 1}) {
      QCOMPARE(shown[i].title, QStringLiteral("Application Error"));
      QVERIFY(shown[i].text.contains(QStringLiteral("in Quenmark2021/08/31.Excel1.SaveEachSheet at line 100")));
      QCOMPARE(shown[i].checkBox, QStringLiteral("Don't show further errors in this run"));
      reasons << shown[i].text.section(QStringLiteral("\r\n"), 0, 0);
    }
    // The ending says what failed, and why, in one line each.
    QCOMPARE(shown[2].icon, oq::MessageIcon::Warning);
    const QString badPath = in_ + QStringLiteral("/bad.xlsx: "), missingPath = in_ + QStringLiteral("/missing.xlsx: ");
    QVERIFY(reasons[0].startsWith(badPath) && reasons[1].startsWith(missingPath));
    QCOMPARE(shown[2].text, QStringLiteral("Done. 1 of 3 workbooks converted; 2 failed:\r\r") +
                                QStringLiteral("bad.xlsx: ") + reasons[0].mid(badPath.size()) +
                                QStringLiteral("\rmissing.xlsx: ") + reasons[1].mid(missingPath.size()));
    QCOMPARE(filesIn(out_), QStringList({"good_1.yml", "good_2.yml"}));
  }

  // A write that fails during the run (past a file-size limit, as on a full
  // disk) is one report naming the file and the reason; nothing cut is left
  // under the output's name or a hidden one, and the next entry is converted.
  void aWriteFailingDuringTheRunIsReportedAndTheRunGoesOn() {
    Grid rows{{"Name", "Qty"}};
    for (int r = 1; r <= 500; ++r) rows.push_back({"Bolt " + std::to_string(r), std::to_string(r)});
    writeWorkbook(in_ + QStringLiteral("/Big.xlsx"), {{"Parts", rows}});
    writeSales(in_ + QStringLiteral("/Sales.xlsx"));
    QFile old(out_ + QStringLiteral("Big.yml"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    Form1& f = load();
    add(in_ + QStringLiteral("/Big.xlsx"));
    add(in_ + QStringLiteral("/Sales.xlsx"));
    {
      oq::testing::FileSizeLimit limit(4096);
      f.PushButton2->click();
    }
    const auto shown = dialogs_.asked(Kind::Message);
    QVERIFY(shown.size() >= 1);
    QCOMPARE(shown[0].title, QStringLiteral("Application Error"));
    QVERIFY2(shown[0].text.startsWith(out_ + QStringLiteral("Big.yml: Disk full")), qPrintable(shown[0].text));
    QVERIFY2(shown[0].text.contains(QStringLiteral("in Quenmark2021/08/31.Excel1.SaveEachBook at line ")),
             qPrintable(shown[0].text));
    QCOMPARE(shown.size(), size_t(2));
    QVERIFY2(shown[1].text.startsWith(QStringLiteral("Done. 1 of 2 workbooks converted; 1 failed:\r\rBig.xlsx: ")),
             qPrintable(shown[1].text));
    // The routine removes an earlier output before it writes; the cut one is not left.
    QCOMPARE(QDir(out_).entryList(QDir::Files | QDir::Hidden, QDir::Name), QStringList{"Sales.yml"});
    QVERIFY(readFile(out_ + QStringLiteral("Sales.yml")).contains("Name: Washer"));
    QVERIFY(!f.IsConverting);
  }

  // The first report of a run offers to show no more: later failures are
  // only counted and listed at the end, and the run does not wait for them.
  void furtherErrorsGoIntoTheEnding() {
    writeSales(in_ + QStringLiteral("/good.xlsx"));
    Form1& f = load();
    const QStringList broken = {"a.xlsx", "b.xlsx", "c.xlsx", "d.xlsx"};
    for (const QString& name : broken) add(in_ + QLatin1Char('/') + name);  // none of them exists
    add(in_ + QStringLiteral("/good.xlsx"));
    dialogs_.answerCheckBox(true);
    f.PushButton2->click();
    const auto shown = dialogs_.asked(Kind::Message);
    QCOMPARE(shown.size(), size_t(2));
    QCOMPARE(shown[0].title, QStringLiteral("Application Error"));
    QVERIFY(shown[0].text.startsWith(in_ + QStringLiteral("/a.xlsx: ")));
    const QStringList ending = shown[1].text.split(u'\r');
    QCOMPARE(ending.size(), 2 + broken.size());
    QCOMPARE(ending[0], QStringLiteral("Done. 1 of 5 workbooks converted; 4 failed:"));
    for (int i = 0; i < broken.size(); ++i)
      QVERIFY2(ending[2 + i].startsWith(broken[i] + u':'), qPrintable(ending[2 + i]));
    QCOMPARE(filesIn(out_), QStringList({"good.yml"}));
    // The next run shows its reports again, and a run without failures ends as ever.
    dialogs_.clearAsked();
    f.PushButton2->click();
    QCOMPARE(dialogs_.asked(Kind::Message).size(), size_t(5));
    f.ListView1->clear();
    add(in_ + QStringLiteral("/good.xlsx"));
    dialogs_.clearAsked();
    f.PushButton2->click();
    QCOMPARE(messageTexts(), QStringList{"Done."});
    QCOMPARE(dialogs_.asked(Kind::Message)[0].icon, oq::MessageIcon::None);
  }

  // Closing the window while a report is open ends the run as a close at any
  // other moment: no further box, nothing more converted.
  void closingWhileAReportIsOpenEndsTheRun() {
    writeSales(in_ + QStringLiteral("/good.xlsx"));
    Form1& f = load();
    add(in_ + QStringLiteral("/missing.xlsx"));
    add(in_ + QStringLiteral("/good.xlsx"));
    dialogs_.whileMessageOpen([&](const ScriptedDialogs::Asked&) { f.close(); });
    f.PushButton2->click();
    QCOMPARE(dialogs_.asked(Kind::Message).size(), size_t(1));
    QCOMPARE(filesIn(out_), QStringList());
    QVERIFY(!f.IsConverting);
  }

  // An entry added while a run converts (dropped, or handed over by a second
  // start) is converted by it, after those listed before; the bar divides by
  // the entries there are.
  void entriesAddedDuringARunAreConverted() {
    for (const char* name : {"a.xlsx", "b.xlsx", "late.xlsx"}) writeSales(in_ + QLatin1Char('/') + QLatin1String(name));
    Form1& f = load();
    add(in_ + QStringLiteral("/a.xlsx"));
    add(in_ + QStringLiteral("/b.xlsx"));
    QList<int> values;
    connect(f.ProgressBar1, &QProgressBar::valueChanged, this, [&](int v) {
      if (values.isEmpty()) add(in_ + QStringLiteral("/late.xlsx"));
      values << v;
    });
    f.PushButton2->click();
    QCOMPARE(values, QList<int>({50, 67, 100, 0}));
    QCOMPARE(filesIn(out_), QStringList({"a.yml", "b.yml", "late.yml"}));
    QCOMPARE(messageTexts(), QStringList{"Done."});
  }

  // One workbook alone: the bar shows how far it is, rather than full from
  // the start.
  void theBarMovesWithinAWorkbookAlone() {
    Grid cells{{"A", "B", "C", "D"}};
    for (int r = 1; r <= 50000; ++r) cells.push_back({std::to_string(r), "x", "y", std::to_string(r * 2)});
    writeWorkbook(in_ + QStringLiteral("/Big.xlsx"), {{"One", cells}, {"Two", cells}});
    Form1& f = load();
    add(in_ + QStringLiteral("/Big.xlsx"));
    QList<int> values;
    connect(f.ProgressBar1, &QProgressBar::valueChanged, this, [&](int v) { values << v; });
    f.PushButton2->click();
    QCOMPARE(messageTexts(), QStringList{"Done."});
    QVERIFY(values.size() >= 4);
    QCOMPARE(values.back(), 0);
    const QList<int> during = values.mid(0, values.size() - 1);
    QVERIFY2(std::is_sorted(during.begin(), during.end()), qPrintable(QString::number(during.size())));
    QVERIFY(std::any_of(during.begin(), during.end(), [](int v) { return v > 5 && v < 50; }));
    QVERIFY(std::any_of(during.begin(), during.end(), [](int v) { return v > 50 && v < 95; }));
    QCOMPARE(during.back(), 100);
  }

  // The command line converts with the window's naming and routines: the same
  // files, byte for byte, in every mode.
  void commandLineWritesTheWindowsFiles_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("book") << 0;
    QTest::newRow("sheet") << 1;
    QTest::newRow("row") << 2;
    QTest::newRow("column") << 3;
  }
  void commandLineWritesTheWindowsFiles() {
    QFETCH(int, mode);
    if (!readerMissing(dir_.path()).isEmpty()) QSKIP("the command line needs a built-in reader");
    const QStringList inputs = {in_ + QStringLiteral("/Sales.2021.xlsx"), in_ + QStringLiteral("/v1.2/Stock")};
    QDir().mkpath(in_ + QStringLiteral("/v1.2"));
    for (const QString& input : inputs) writeSales(input);
    Form1& f = load();
    f.Combo1->setCurrentIndex(mode);
    for (const QString& input : inputs) add(input);
    f.PushButton2->click();
    QCOMPARE(messageTexts(), QStringList{"Done."});

    const QString cliOut = dir_.path() + QStringLiteral("/cli/");
    QDir().mkpath(cliOut);
    QProcess cli;
    cli.start(QStringLiteral(OQ_CLI_PATH),
              QStringList{"-q", "--mode", QString::number(mode), "--out", cliOut} + inputs);
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(cli.readAllStandardError(), QByteArray());
    QVERIFY(!filesIn(out_).isEmpty());
    QCOMPARE(filesIn(cliOut), filesIn(out_));
    for (const QString& name : filesIn(out_)) QCOMPARE(readFile(cliOut + name), readFile(out_ + name));
  }

  void aWorkbookNamedLikeItsOutputIsLeftAlone() {
    // A workbook saved under a ".yml" name, converted beside itself.
    const QString input = in_ + QStringLiteral("/Data.yml");
    writeSales(input);
    writeSales(in_ + QStringLiteral("/Other.xlsx"));
    const QByteArray before = readFile(input);
    Form1& f = load();
    f.Option2->setChecked(true);
    add(input);
    add(in_ + QStringLiteral("/Other.xlsx"));
    f.PushButton2->click();
    QCOMPARE(readFile(input), before);
    const auto shown = dialogs_.asked(Kind::Message);
    QCOMPARE(shown.size(), size_t(2));
    QCOMPARE(shown[0].text, QString::fromStdString(oq::errorReportText(
                                {input.toStdString() + ": the output file would replace the workbook itself",
                                 "in Quenmark2021/08/31.Form1.PushButton2_Click ", 138})));
    QCOMPARE(shown[1].text, QStringLiteral("Done. 1 of 2 workbooks converted; 1 failed:\r\r"
                                           "Data.yml: the output file would replace the workbook itself"));
    QVERIFY(QFileInfo::exists(in_ + QStringLiteral("/Other.yml")));
  }

  void optionsAreReadAfreshForEveryPass() {
    writeSales(in_ + QStringLiteral("/a.xlsx"));
    writeSales(in_ + QStringLiteral("/b.xlsx"));
    const QString other = dir_.path() + QStringLiteral("/other/");
    QDir().mkpath(other);
    Form1& f = load();
    add(in_ + QStringLiteral("/a.xlsx"));
    add(in_ + QStringLiteral("/b.xlsx"));
    // The user changes the mode and the folder while the first entry converts.
    connect(f.ProgressBar1, &QProgressBar::valueChanged, this, [&](int value) {
      if (value != 100) return;
      f.Combo1->setCurrentIndex(1);
      f.Text1->setText(other);
    });
    f.PushButton2->click();
    QCOMPARE(filesIn(out_), QStringList{"a.yml"});
    QCOMPARE(filesIn(other), QStringList({"b_1.yml", "b_2.yml"}));
  }

  void runningReaderAnsweredYesConverts() {
    writeSales(in_ + QStringLiteral("/a.xlsx"));
    Form1& f = load(running_);
    add(in_ + QStringLiteral("/a.xlsx"));
    dialogs_.answerMessage(oq::MessageAnswer::Yes);
    f.PushButton2->click();
    QCOMPARE(messageTexts(), QStringList({QString::fromStdString(oq::instanceRunningQuestion()), "Done."}));
    QCOMPARE(filesIn(out_), QStringList{"a.yml"});
  }

  void staysResponsiveAndStopsWhenClosed() {
    // A workbook whose conversion spans many yields, listed twice. The window
    // gets a turn at every cell, so that the third turn comes long before the
    // run could end, however fast the machine.
    Grid cells;
    cells.push_back({});
    for (int c = 0; c < 12; ++c) cells[0].push_back("H" + std::to_string(c));
    for (int r = 1; r <= 50000; ++r) {
      std::vector<std::string> row;
      for (int c = 0; c < 12; ++c) row.push_back(std::to_string(r * 100 + c));
      cells.push_back(std::move(row));
    }
    const QString big = in_ + QStringLiteral("/Big.xlsx");
    writeWorkbook(big, {{"Data", cells}});
    writeSales(in_ + QStringLiteral("/After.xlsx"));

    Form1& f = load();
    f.setYieldInterval(0);
    f.show();
    const int entries = 2;
    for (int i = 0; i < entries; ++i) add(big);
    add(in_ + QStringLiteral("/After.xlsx"));

    // Runs whenever the window gets to process its events.
    int ticksInRoutine = 0;
    int ticksAfterClose = 0;
    bool closed = false;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] {
      if (closed) {
        if (f.IsConverting) ++ticksAfterClose;
        return;
      }
      // Only the yields from inside an export routine count here.
      if (!f.progressText().startsWith(QStringLiteral("Please wait.. processing.. "))) return;
      ++ticksInRoutine;
      QVERIFY(f.isBusy());
      if (ticksInRoutine == 1) {
        // The actions that do nothing now look it.
        for (QWidget* idle :
             std::initializer_list<QWidget*>{f.PushButton2, f.PushButton6, f.PushButton3, f.PushButton5})
          QVERIFY2(!idle->isEnabled(), qPrintable(idle->objectName()));
        QVERIFY(f.PushButton1->isEnabled());
        // A second click starts nothing; the busy list refuses to be cleared.
        f.PushButton2->click();
        f.PushButton6->click();
        QCOMPARE(f.ListView1->topLevelItemCount(), entries + 1);
      }
      if (ticksInRoutine == 3) {
        closed = true;
        f.close();
      }
    });
    tick.start(0);
    // As in the program: the click comes from the event loop, and closing the
    // window ends that loop.
    QTimer::singleShot(0, &f, [&] { f.PushButton2->click(); });
    // Should the run end without the close, the loop ends too, and the test fails.
    bool started = false;
    QTimer ended;
    connect(&ended, &QTimer::timeout, this, [&] {
      started = started || f.IsConverting;
      if (started && !f.IsConverting && !closed) QCoreApplication::exit(2);
    });
    ended.start(0);
    const int exitCode = QCoreApplication::exec();
    tick.stop();
    ended.stop();

    QCOMPARE(exitCode, 0);
    QCOMPARE(ticksInRoutine, 3);
    // Nothing after the close: no further pass, no box, no yield.
    QCOMPARE(ticksAfterClose, 0);
    QCOMPARE(messageTexts(), QStringList());
    QVERIFY(!fileIsOpen(out_ + QStringLiteral("Big.yml")));
    // The file the close cut short is gone: nothing half-written looks converted.
    QVERIFY(!QFileInfo::exists(out_ + QStringLiteral("Big.yml")));
    QVERIFY(!QFileInfo::exists(out_ + QStringLiteral("After.yml")));
    QVERIFY(!f.IsConverting);
  }
};

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
  qputenv("HOME", home.path().toUtf8());
  QApplication app(argc, argv);
  ConversionRunTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "conversion_run_test.moc"
