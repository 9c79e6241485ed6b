// The real Qt dialogs and the skin, driven headless: each test arranges for a
// timer to find the modal dialog once it is open, act on it and close it.

#include "ui/qt_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTextDocument>
#include <QTimer>
#include <functional>

#include "services/app_utils.h"
#include "services/settings.h"
#include "services/yield.h"
#include "test_support.h"
#include "ui/input_list.h"
#include "ui/skin.h"

namespace oq {
namespace {

using oq::testing::TempFolder;

QApplication& app() {
  static int argc = 1;
  static char name[] = "services_qt_test";
  static char* argv[] = {name, nullptr};
  static QApplication instance(argc, argv);
  return instance;
}

// A dialog that has not opened, or a folder not read, by then never will: a
// guard against a hang, not a measure of speed.
constexpr qint64 kHangGuardMs = 60000;

// Runs `act` on the next modal dialog; fails if none opens.
void whenModal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer(&app());
  auto* clock = new QElapsedTimer;
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal && clock->elapsed() < kHangGuardMs) return;
    timer->stop();
    timer->deleteLater();
    delete clock;
    if (!modal) {
      ADD_FAILURE() << "no dialog opened";
      return;
    }
    QPointer<QWidget> opened = modal;
    act(modal);
    // A failed check inside `act` must not leave the dialog blocking the test.
    if (opened && opened->isVisible()) {
      if (auto* dialog = qobject_cast<QDialog*>(opened.data())) dialog->reject();
    }
  });
  timer->start(10);
}

class QtDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { app(); }
  QtDialogs dialogs{nullptr, false};
};

TEST_F(QtDialogsTest, yes_no_message_without_title_shows_the_application_title) {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::Warning;
  whenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_EQ(dialogs.message(QStringLiteral("One\r\rTwo"), MessageButtons::YesNo), MessageAnswer::Yes);
  EXPECT_EQ(title, AppTitle());
  EXPECT_EQ(text, QStringLiteral("One\n\nTwo"));
  EXPECT_EQ(icon, QMessageBox::NoIcon);
}

// A short text must not make a box too narrow for its title: window managers
// then cut it to "O..." or show none.
TEST_F(QtDialogsTest, a_short_message_leaves_room_for_the_title) {
  int width = 0, titleWidth = 0;
  whenModal([&](QWidget* w) {
    width = w->width();
    QFont bold = w->font();
    bold.setBold(true);
    titleWidth = QFontMetrics(bold).horizontalAdvance(w->windowTitle());
    qobject_cast<QDialog*>(w)->accept();
  });
  dialogs.message(QStringLiteral("Done."), MessageButtons::Ok, MessageIcon::None,
                  QStringLiteral("Orlanthe Quovaris: conversion"));
  EXPECT_GT(titleWidth, 0);
  EXPECT_GE(width, titleWidth + 160);
}

TEST_F(QtDialogsTest, error_report_is_a_warning_with_ok) {
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool hasOk = false, hasNo = true;
  whenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    icon = box->icon();
    hasOk = box->button(QMessageBox::Ok) != nullptr;
    hasNo = box->button(QMessageBox::No) != nullptr;
    box->button(QMessageBox::Ok)->click();
  });
  DialogErrorReporter reporter(dialogs);
  reporter.report({"Path not found", errorLocation("Form1", "PushButton4_Click"), 128});
  EXPECT_EQ(title, QStringLiteral("Application Error"));
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_TRUE(hasOk);
  EXPECT_FALSE(hasNo);
}

TEST_F(QtDialogsTest, message_text_is_shown_as_it_stands_never_as_markup) {
  // A file name that looks like markup, in the first line of a report, would
  // otherwise turn the whole text into rich text: the tags vanish, "&lt;"
  // becomes "<" and the report's line breaks are lost.
  const QString texts[] = {
      QStringLiteral("/data/<b>draft</b>.xlsx: cannot open the file\r\nin Quenmark at line 100"),
      QStringLiteral("/data/a&lt;b.xlsx: cannot open the file"),
  };
  for (const QString& text : texts) {
    bool asMarkup = true;
    whenModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      ASSERT_NE(label, nullptr);
      asMarkup = label->textFormat() == Qt::RichText ||
                 (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
      box->button(QMessageBox::Ok)->click();
    });
    dialogs.message(text);
    EXPECT_FALSE(asMarkup) << text.toStdString();
  }
}

// Runs `act` on the next message box shown, modal or not; fails if none shows.
void whenBoxShown(std::function<void(QMessageBox*)> act) {
  auto* timer = new QTimer(&app());
  auto* clock = new QElapsedTimer;
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, act] {
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
    if (!box && clock->elapsed() < kHangGuardMs) return;
    timer->stop();
    timer->deleteLater();
    delete clock;
    if (!box) {
      ADD_FAILURE() << "no box opened";
      return;
    }
    QPointer<QMessageBox> opened = box;
    act(box);
    if (opened && opened->isVisible()) opened->reject();
  });
  timer->start(10);
}

// A run's report offers to show no more; it leaves its window free to be
// closed, which closes the box too (a modal box swallowed the window's Close).
TEST_F(QtDialogsTest, a_box_with_a_check_box_lets_its_window_close) {
  QWidget window;
  QtDialogs owned(&window, false);
  QString offered;
  whenBoxShown([&](QMessageBox* box) {
    ASSERT_NE(box->checkBox(), nullptr);
    offered = box->checkBox()->text();
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    box->checkBox()->setChecked(true);
    box->button(QMessageBox::Ok)->click();
  });
  MessageResult result = owned.messageWithCheckBox(QStringLiteral("Failed"), QStringLiteral("Don't show more"),
                                                   MessageIcon::Warning, QStringLiteral("Application Error"));
  EXPECT_EQ(offered, QStringLiteral("Don't show more"));
  EXPECT_TRUE(result.checked);

  bool closed = false;
  bool boxClosedWithIt = false;
  whenBoxShown([&](QMessageBox* box) {
    closed = window.close();
    boxClosedWithIt = !box->isVisible();
  });
  result = owned.messageWithCheckBox(QStringLiteral("Failed"), QStringLiteral("Don't show more"));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(boxClosedWithIt);
  EXPECT_FALSE(result.checked);
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible());
}

// A long list (a run's failures) scrolls under the message's first line.
TEST_F(QtDialogsTest, a_long_message_scrolls_under_its_first_line) {
  QStringList lines;
  for (int i = 1; i <= 40; ++i) lines << QStringLiteral("book%1.xlsx: not a workbook").arg(i);
  QString lead, listed;
  int height = 0;
  whenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    lead = box->text();
    const auto fields = box->findChildren<QPlainTextEdit*>();
    ASSERT_EQ(fields.size(), 1);
    listed = fields[0]->toPlainText();
    EXPECT_TRUE(fields[0]->isReadOnly());
    height = box->sizeHint().height();
    box->accept();
  });
  dialogs.message(QStringLiteral("Done. 0 of 40 workbooks converted; 40 failed:\r\r") + lines.join(u'\r'),
                  MessageButtons::Ok, MessageIcon::Warning);
  EXPECT_EQ(lead, QStringLiteral("Done. 0 of 40 workbooks converted; 40 failed:"));
  EXPECT_EQ(listed, lines.join(u'\n'));
  EXPECT_LT(height, 40 * QFontMetrics(app().font()).lineSpacing());
}

TEST_F(QtDialogsTest, input_box_is_prefilled_and_cancel_is_told_apart) {
  QString prefilled;
  whenModal([&](QWidget* w) {
    auto* input = qobject_cast<QInputDialog*>(w);
    ASSERT_NE(input, nullptr);
    prefilled = input->textValue();
    input->setTextValue(QStringLiteral("txt"));
    input->accept();
  });
  EXPECT_EQ(dialogs.input(QStringLiteral("Enter file extension to load:"), std::nullopt, QStringLiteral("xl*")),
            std::optional<QString>(QStringLiteral("txt")));
  EXPECT_EQ(prefilled, QStringLiteral("xl*"));

  whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(dialogs.input(QStringLiteral("?")), std::nullopt);
}

TEST_F(QtDialogsTest, folder_picker_opens_with_the_start_folder_selected) {
  TempFolder tmp;
  const QString start = tmp.mkdir("Data");
  tmp.mkdir("Other");
  QString title;
  whenModal([&](QWidget* w) {
    auto* picker = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(picker, nullptr);
    title = picker->windowTitle();
    static_cast<QDialog*>(picker)->accept();  // at once: what is preselected comes back
  });
  EXPECT_EQ(dialogs.pickFolder(QStringLiteral("Please select folder:"), start + u'/'), start);
  EXPECT_EQ(title, QStringLiteral("Please select folder:"));

  whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(dialogs.pickFolder(QStringLiteral("t"), start), QString());

  whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->accept(); });
  EXPECT_EQ(dialogs.pickFolder(QStringLiteral("t"), QStringLiteral("/")), QStringLiteral("/"));
}

// The names the dialog lists under the filter chosen, once it has read the folder.
QStringList listedNames(QFileDialog* picker, int expected) {
  auto* view = picker->findChild<QListView*>(QStringLiteral("listView"));
  if (!view) return {QStringLiteral("(no list)")};
  // The dialog reads folders and applies filters on a thread of its own.
  QElapsedTimer loading;
  loading.start();
  auto rows = [&] { return view->model()->rowCount(view->rootIndex()); };
  while (rows() != expected && loading.elapsed() < kHangGuardMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  QStringList names;
  for (int r = 0; r < rows(); ++r) names.append(view->model()->index(r, 0, view->rootIndex()).data().toString());
  names.sort(Qt::CaseInsensitive);
  return names;
}

TEST_F(QtDialogsTest, file_picker_returns_full_paths_of_every_chosen_file) {
  TempFolder tmp;
  const QString a = tmp.write("a.xlsx");
  const QString b = tmp.write("b.XLS");
  for (const char* other :
       {"c.ods", "d.fods", "e.csv", "f.txt", "g.OTS", "h.xlsb", "i.xltm", "j.pdf", "k.docx", "l.xlw"})
    tmp.write(other);
  QStringList filters;
  QStringList workbooks, family, all;
  whenModal([&](QWidget* w) {
    auto* picker = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(picker, nullptr);
    filters = picker->nameFilters();
    picker->setDirectory(tmp.path());
    // Upper-case names too: the filters ignore case.
    workbooks = listedNames(picker, 9);
    picker->selectNameFilter(filters.value(1));
    family = listedNames(picker, 5);
    picker->selectNameFilter(filters.value(2));
    all = listedNames(picker, 12);
    picker->selectNameFilter(filters.value(0));
    listedNames(picker, 9);
    // What a user typing both names gets.
    auto* names = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(names, nullptr);
    names->setText(QStringLiteral("\"a.xlsx\" \"b.XLS\""));
    static_cast<QDialog*>(picker)->accept();
  });
  const FileChoice choice =
      dialogs.pickFiles(QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"), ui::WorkbookFileFilter());
  EXPECT_EQ(filters, (QStringList{QStringLiteral("Workbooks (*.xlsx *.xlsm *.xltx *.xltm *.xlsb *.xls *.ods "
                                                 "*.fods *.ots *.csv *.txt)"),
                                  QStringLiteral("Excel Files (*.xl*)"), QStringLiteral("All Files (*)")}));
  EXPECT_EQ(workbooks,
            (QStringList{"a.xlsx", "b.XLS", "c.ods", "d.fods", "e.csv", "f.txt", "g.OTS", "h.xlsb", "i.xltm"}));
  EXPECT_EQ(family, (QStringList{"a.xlsx", "b.XLS", "h.xlsb", "i.xltm", "l.xlw"}));
  EXPECT_EQ(all.size(), 12);
  EXPECT_EQ(choice.paths, (QStringList{a, b}));
  EXPECT_FALSE(choice.overflow);

  whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  EXPECT_TRUE(dialogs.pickFiles(QStringLiteral("t"), QStringLiteral("Excel Files (*.xl*)")).paths.isEmpty());
}

// Qt's file dialog writes a history of its own (QtProject.conf) into the
// configuration folder; the window program keeps it out, and its own store
// stays where it was.
TEST_F(QtDialogsTest, qt_dialog_history_stays_out_of_the_configuration_folder) {
  TempFolder tmp;
  const QString qtHistory = oq::testing::configHome() + QStringLiteral("/QtProject.conf");
  auto pickAndCancel = [&] {
    whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    dialogs.pickFiles(QStringLiteral("t"), QStringLiteral("Excel Files (*.xl*)"));
    whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->accept(); });
    dialogs.pickFolder(QStringLiteral("t"), tmp.path());
  };
  pickAndCancel();
  ASSERT_TRUE(QFile::exists(qtHistory)) << "Qt no longer writes its history: drop the remedy";
  QFile::remove(qtHistory);

  KeepQtDialogStateOut();
  SaveSettingText(QString::fromLatin1(kSettingExtension), QStringLiteral("xlsx"));
  pickAndCancel();
  EXPECT_FALSE(QFile::exists(qtHistory));
  EXPECT_EQ(GetSettingText(QString::fromLatin1(kSettingExtension), ""), QStringLiteral("xlsx"));
  QSettings own(oq::testing::configHome() + QStringLiteral("/Vantrell/Orlanthe Quovaris.conf"), QSettings::IniFormat);
  EXPECT_EQ(own.value(QString::fromLatin1(kSettingExtension)).toString(), QStringLiteral("xlsx"));
  // The rest of this program reads the store the usual way.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, oq::testing::configHome());
}

struct SkinWindow {
  QWidget window;
  QRadioButton* option = new QRadioButton(&window);
  QCheckBox* check = new QCheckBox(&window);
  QGroupBox* frame = new QGroupBox(&window);
  QLabel* label = new QLabel(&window);
  QListWidget* list = new QListWidget(&window);
  QPushButton* button = new QPushButton(&window);
};

TEST(skin, nothing_changes_without_the_skin_file) {
  app();
  TempFolder program;
  SkinWindow w;
  const QColor before = w.window.palette().color(QPalette::Window);
  EXPECT_FALSE(ApplySkin(w.window, program.path()));
  EXPECT_EQ(w.window.palette().color(QPalette::Window), before);
  EXPECT_FALSE(w.window.autoFillBackground());
  EXPECT_TRUE(w.window.styleSheet().isEmpty());
}

TEST(skin, the_file_brings_button_face_and_its_style_sheet) {
  app();
  TempFolder program;
  program.write("x/o.cjs", "QPushButton { border-radius: 4px; }");
  SkinWindow w;
  QPalette white = w.window.palette();
  white.setColor(QPalette::Window, Qt::white);
  for (QWidget* c : std::initializer_list<QWidget*>{&w.window, w.option, w.frame, w.list}) {
    c->setPalette(white);
  }
  ASSERT_TRUE(ApplySkin(w.window, program.path()));
  const QColor face = QApplication::palette().color(QPalette::Button);
  const QColor faceText = QApplication::palette().color(QPalette::ButtonText);
  for (QWidget* c : std::initializer_list<QWidget*>{&w.window, w.option, w.check, w.frame, w.label}) {
    EXPECT_EQ(c->palette().color(QPalette::Window), face) << c->metaObject()->className();
    // With its own text colour: the face of a dark theme is dark.
    EXPECT_EQ(c->palette().color(QPalette::WindowText), faceText) << c->metaObject()->className();
  }
  EXPECT_EQ(w.list->palette().color(QPalette::Window), QColor(Qt::white));  // not a frame of ours
  EXPECT_EQ(w.window.styleSheet(), QStringLiteral("QPushButton { border-radius: 4px; }"));
}

TEST(program_folder, pointer_pictures_load_in_qt) {
  app();
  const QString folder = ProgramFolder();
  const QImage hand(folder + QStringLiteral("/HAND-M.CUR"), "ico");
  ASSERT_FALSE(hand.isNull()) << "HAND-M.CUR in " << folder.toStdString();
  EXPECT_EQ(hand.size(), QSize(32, 32));
  const auto hotspot = ReadCursorHotspot(folder + QStringLiteral("/HAND-M.CUR"));
  ASSERT_TRUE(hotspot.has_value());
  // The hotspot sits on the drawn fingertip, not on a transparent pixel.
  EXPECT_GT(qAlpha(hand.pixel(hotspot->x, hotspot->y)), 0);
  EXPECT_EQ(qAlpha(hand.pixel(0, 0)), 0);

  const QImage drag(folder + QStringLiteral("/drag.ico"));
  ASSERT_FALSE(drag.isNull());
  EXPECT_EQ(drag.size(), QSize(32, 32));
  EXPECT_FALSE(ReadCursorHotspot(folder + QStringLiteral("/drag.ico")).has_value());
}

TEST(throttled_yield, processes_events_only_once_the_interval_has_passed) {
  app();
  int delivered = 0;
  const auto post = [&] { QTimer::singleShot(0, &app(), [&] { ++delivered; }); };

  const auto slow = MakeThrottledYield(60000);
  post();
  for (int i = 0; i < 1000; ++i) slow();
  EXPECT_EQ(delivered, 0);

  const auto eager = MakeThrottledYield(0);
  eager();
  EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace oq
