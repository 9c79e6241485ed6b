// The window as a desktop program: readable on a dark theme as on a light one,
// the keyboard's focus and every control's name there for whoever needs them,
// the files named on its command line listed at start-up, and a second start
// handing its files to the window already open.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "services/scripted_dialogs.h"
#include "ui/command_line.h"
#include "ui/focus_ring.h"
#include "ui/form1.h"
#include "ui/input_list.h"
#include "ui/picture_button.h"
#include "ui/progress_bar.h"
#include "ui/single_instance.h"

using oq::ui::Form1;

namespace {

// 4.5 is the contrast threshold for text.
double contrast(const QColor& a, const QColor& b) { return oq::ui::ContrastRatio(a, b); }

// A dark desktop theme: light text on dark grounds throughout.
QPalette darkPalette() {
  QPalette p;
  const QColor ground(0x35, 0x35, 0x35), field(0x24, 0x24, 0x24), text(0xee, 0xee, 0xee);
  const QColor faded(0x80, 0x80, 0x80);
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = group == QPalette::Disabled;
    p.setColor(group, QPalette::Window, ground);
    p.setColor(group, QPalette::WindowText, off ? faded : text);
    p.setColor(group, QPalette::Base, field);
    p.setColor(group, QPalette::AlternateBase, ground);
    p.setColor(group, QPalette::Text, off ? faded : text);
    p.setColor(group, QPalette::Button, ground);
    p.setColor(group, QPalette::ButtonText, off ? faded : text);
    p.setColor(group, QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    p.setColor(group, QPalette::HighlightedText, Qt::white);
    p.setColor(group, QPalette::ToolTipBase, field);
    p.setColor(group, QPalette::ToolTipText, text);
    p.setColor(group, QPalette::PlaceholderText, faded);
    p.setColor(group, QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(group, QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(group, QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(group, QPalette::Dark, QColor(0x20, 0x20, 0x20));
    p.setColor(group, QPalette::Shadow, Qt::black);
  }
  return p;
}

// Every ground the window's widgets paint with its text colour, where the
// window changed the pair from the theme's (the theme's own pairs are its
// business): readable text in the enabled states, faint but visible text when
// disabled.
QStringList unreadablePairs(QWidget& window) {
  struct Pair {
    QPalette::ColorRole ground, text;
    const char* name;
  };
  const Pair pairs[] = {{QPalette::Window, QPalette::WindowText, "Window/WindowText"},
                        {QPalette::Base, QPalette::Text, "Base/Text"},
                        {QPalette::Button, QPalette::ButtonText, "Button/ButtonText"},
                        {QPalette::Highlight, QPalette::HighlightedText, "Highlight"}};
  const QPalette theme = QApplication::palette();
  QList<QWidget*> widgets = window.findChildren<QWidget*>();
  widgets.prepend(&window);
  QStringList bad;
  for (QWidget* w : widgets) {
    const QPalette& p = w->palette();
    for (const Pair& pair : pairs) {
      for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor ground = p.color(group, pair.ground), text = p.color(group, pair.text);
        if (ground == theme.color(group, pair.ground) && text == theme.color(group, pair.text)) {
          continue;
        }
        const double needed = group == QPalette::Disabled ? 2.0 : 4.5;
        const double ratio = contrast(ground, text);
        if (ratio < needed) {
          bad << QStringLiteral("%1 %2 (group %3): %4 on %5, contrast %6")
                     .arg(w->objectName(), QLatin1String(pair.name))
                     .arg(int(group))
                     .arg(text.name(), ground.name())
                     .arg(ratio, 0, 'f', 2);
        }
      }
    }
  }
  return bad;
}

// Pixels of `after` that stand out from the same pixel of `before` as a
// non-text mark must (a contrast of 3 to 1).
int changedPixels(const QImage& before, const QImage& after) {
  int changed = 0;
  for (int y = 0; y < before.height(); ++y)
    for (int x = 0; x < before.width(); ++x)
      if (contrast(before.pixelColor(x, y), after.pixelColor(x, y)) >= 3.0) ++changed;
  return changed;
}

QStringList listTexts(const QTreeWidget& list) {
  QStringList out;
  for (int i = 0; i < list.topLevelItemCount(); ++i) out << oq::ui::ListItemText(list, i);
  return out;
}

}  // namespace

class DesktopTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir programFolder_;
  oq::ScriptedDialogs dialogs_;
  QPalette themePalette_;
  QString themeStyle_;

  std::unique_ptr<Form1> load() {
    auto form = std::make_unique<Form1>(dialogs_);
    form->setProgramFolder(programFolder_.path());
    form->setRandomFraction([] { return 0.5; });
    if (!form->Form_Load()) qFatal("no reader");
    return form;
  }

  // Screenshots for a person to look at: OQ_SHOT_DIR=/tmp/shots.
  static void photograph(QWidget& window, const char* name) {
    const QByteArray folder = qgetenv("OQ_SHOT_DIR");
    if (folder.isEmpty()) return;
    window.show();
    QCoreApplication::processEvents();
    window.grab().save(QString::fromLocal8Bit(folder) + u'/' + QLatin1String(name) + ".png");
  }

 private slots:
  void initTestCase() {
    themePalette_ = QApplication::palette();
    themeStyle_ = QApplication::style()->name();
  }
  void cleanup() {
    if (QApplication::style()->name() != themeStyle_) QApplication::setStyle(themeStyle_);
    QApplication::setPalette(themePalette_);
    QFile::remove(programFolder_.filePath(QStringLiteral("x/o.cjs")));
  }

  void readableOnLightAndDarkThemes_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("skinned");
    QTest::newRow("light") << false << false;
    QTest::newRow("dark") << true << false;
    QTest::newRow("light, skinned") << false << true;
    QTest::newRow("dark, skinned") << true << true;
  }
  void readableOnLightAndDarkThemes() {
    QFETCH(bool, dark);
    QFETCH(bool, skinned);
    if (dark) QApplication::setPalette(darkPalette());
    if (skinned) {
      QDir().mkpath(programFolder_.filePath(QStringLiteral("x")));
      QFile sheet(programFolder_.filePath(QStringLiteral("x/o.cjs")));
      QVERIFY(sheet.open(QIODevice::WriteOnly));
      sheet.write("QPushButton { padding: 2px; }");
    }
    auto form = load();
    // The disabled output-folder controls, as the second output option shows them.
    form->Option2->setChecked(true);
    const QStringList bad = unreadablePairs(*form);
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QStringLiteral("; "))));
    photograph(*form, QTest::currentDataTag());
  }

  // Pictures of the window on a light and a dark theme: the ground is the
  // theme's (white on a light one, as the window was drawn), the frame
  // titles and option labels stand out from it as text must, and an option
  // button shows whether it is selected. A white ground under a dark theme's
  // light texts failed every one of these.
  void groundAndLabelsFollowTheTheme_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark palette") << "dark";
    QTest::newRow("Adwaita-Dark style") << "Adwaita-Dark";
  }
  void groundAndLabelsFollowTheTheme() {
    QFETCH(QString, theme);
    if (theme == QLatin1String("Adwaita-Dark")) {
      if (!QStyleFactory::keys().contains(theme)) QSKIP("no Adwaita-Dark style here (Debian's adwaita-qt6 package)");
      QApplication::setStyle(theme);  // cleanup() puts the test's own back
      QApplication::setPalette(QApplication::style()->standardPalette());
    } else if (theme == QLatin1String("dark")) {
      QApplication::setPalette(darkPalette());
    }
    auto form = load();
    form->Option1->setChecked(true);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QColor ground = form->palette().color(QPalette::Window);
    if (theme == QLatin1String("light")) {
      QCOMPARE(ground, QColor(Qt::white));
    } else {
      QVERIFY2(ground.lightness() < 128, qPrintable(ground.name()));
    }
    const QImage shot = form->grab().toImage();
    // The ground as painted: the margin left of the controls, and the inside
    // of the save frame right of its option labels.
    auto groundAt = [&](QPoint at) { return contrast(shot.pixelColor(at), ground) < 1.3; };
    for (int y = 10; y < shot.height() - 10; y += 7) QVERIFY2(groundAt({3, y}), qPrintable(QString::number(y)));
    const QPoint frame = form->Frame3->mapTo(form.get(), QPoint(0, 0));
    QVERIFY(groundAt(frame + QPoint(form->Frame3->width() - 30, form->Option1->y() + 4)));
    // Texts: somewhere in each, a pixel as far from the ground as text must be.
    auto mostContrast = [&](QWidget* w, QRect area) {
      const QPoint origin = w->mapTo(form.get(), QPoint(0, 0));
      double most = 1.0;
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
          most = std::max(most, contrast(shot.pixelColor(origin + QPoint(x, y)), ground));
      return most;
    };
    const struct {
      QWidget* widget;
      QRect area;
    } texts[] = {
        {form->Frame1, QRect(8, 0, 100, 14)},
        {form->Frame3, QRect(8, 0, 100, 14)},
        {form->Option1, QRect(24, 0, form->Option1->width() - 30, form->Option1->height())},
        {form->Option2, QRect(24, 0, form->Option2->width() - 30, form->Option2->height())},
        {form->ListView1->header(), QRect(2, 2, 100, form->ListView1->header()->height() - 4)},
        {form->ProgressBar1, QRect(0, 0, form->ProgressBar1->width(), form->ProgressBar1->height())},
    };
    for (const auto& t : texts) {
      const double most = mostContrast(t.widget, t.area);
      QVERIFY2(most >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(t.widget->objectName()).arg(most)));
    }
    // The selected option button looks unlike the unselected one.
    form->Option1->setChecked(true);
    const QImage unselected = form->Option2->grab().toImage();
    form->Option2->setChecked(true);
    const QImage selected = form->Option2->grab().toImage();
    // A style may mark the choice by its hue alone (Adwaita's blue disc).
    int marked = 0;
    for (int y = 0; y < selected.height(); ++y) {
      for (int x = 0; x < selected.width(); ++x) {
        const QColor a = unselected.pixelColor(x, y), b = selected.pixelColor(x, y);
        if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 120)
          ++marked;
      }
    }
    QVERIFY2(marked >= 12, qPrintable(QString::number(marked)));
    form->Option1->setChecked(true);
    photograph(*form, qPrintable(QStringLiteral("theme ") + theme));
    form.reset();
  }

  // The list's heading beyond its column takes the theme's colour, not the
  // window's white: on a dark theme a white strip stood there. Checked on the
  // picture the window shows, with the theme set before and after it is built.
  void headingBeyondTheColumnMatchesTheTheme_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("switched");
    QTest::newRow("light") << false << false;
    QTest::newRow("dark") << true << false;
    QTest::newRow("dark after start") << true << true;
  }
  void headingBeyondTheColumnMatchesTheTheme() {
    QFETCH(bool, dark);
    QFETCH(bool, switched);
    if (dark && !switched) QApplication::setPalette(darkPalette());
    auto form = load();
    if (dark && switched) QApplication::setPalette(darkPalette());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QImage shot = form->grab().toImage();
    QHeaderView* header = form->ListView1->header();
    const QPoint origin = header->mapTo(form.get(), QPoint(0, 0));
    const int from = header->sectionViewportPosition(0) + header->sectionSize(0) + 2;
    QVERIFY2(from < header->width() - 4, "the column fills the heading: nothing to look at");
    const QColor ground = QApplication::palette().color(QPalette::Window);
    int stray = 0;
    for (int x = from; x < header->width() - 2; ++x) {
      for (int y = 2; y < header->height() - 2; ++y) {
        if (contrast(shot.pixelColor(origin + QPoint(x, y)), ground) > 1.6) ++stray;
      }
    }
    QCOMPARE(stray, 0);
    photograph(*form, dark ? "heading dark" : "heading light");
  }

  // A button reached with the keyboard shows a ring that stands out from the
  // button as it looks without the focus, on a light and on a dark theme.
  void keyboardFocusIsVisible_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void keyboardFocusIsVisible() {
    QFETCH(bool, dark);
    if (dark) QApplication::setPalette(darkPalette());
    auto form = load();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QApplication::setActiveWindow(form.get());
    for (QPushButton* button : {static_cast<QPushButton*>(form->PushButton1),
                                static_cast<QPushButton*>(form->PushButton3), form->PushButton2}) {
      form->ListView1->setFocus();
      QVERIFY(!button->hasFocus());
      const QImage without = button->grab().toImage();
      // Reached with the Tab key, as a keyboard user does.
      for (int presses = 0; !button->hasFocus() && presses < 20; ++presses)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QVERIFY(button->hasFocus());
      const QImage with = button->grab().toImage();
      // Most of a ring all round the button.
      const int perimeter = 2 * (button->width() + button->height());
      QVERIFY2(changedPixels(without, with) >= perimeter * 3 / 4, qPrintable(QStringLiteral("%1: %2 of %3")
                                                                                 .arg(button->objectName())
                                                                                 .arg(changedPixels(without, with))
                                                                                 .arg(perimeter)));
    }
    photograph(*form, dark ? "focus dark" : "focus light");
  }

  // What a screen reader reads, through Qt's accessibility interface: every
  // control has a name, and those whose text tells little a description.
  void everyControlHasAnAccessibleName() {
    auto form = load();
    const QList<QWidget*> controls = {form->ListView1,   form->PushButton3, form->PushButton5, form->PushButton1,
                                      form->PushButton4, form->PushButton6, form->PushButton7, form->Combo1,
                                      form->Option1,     form->Text1,       form->PushButton8, form->Option2,
                                      form->PushButton2, form->ProgressBar1};
    for (QWidget* w : controls) {
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
      QVERIFY2(face, qPrintable(w->objectName()));
      QVERIFY2(!face->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(w->objectName()));
    }
    auto said = [](QWidget* w, QAccessible::Text t) { return QAccessible::queryAccessibleInterface(w)->text(t); };
    QCOMPARE(said(form->PushButton3, QAccessible::Name), QStringLiteral("Move Up"));
    QCOMPARE(said(form->PushButton5, QAccessible::Name), QStringLiteral("Move Down"));
    QCOMPARE(said(form->ListView1, QAccessible::Name), QStringLiteral("Excel File(s)"));
    QCOMPARE(said(form->ListView1, QAccessible::Description), form->ListView1->toolTip());
    for (QWidget* w :
         std::initializer_list<QWidget*>{form->PushButton3, form->PushButton5, form->Text1, form->Combo1}) {
      QVERIFY2(!said(w, QAccessible::Description).isEmpty(), qPrintable(w->objectName()));
    }
    QCOMPARE(said(form->PushButton3, QAccessible::Description), form->PushButton3->toolTip());
    QCOMPARE(said(form->PushButton8, QAccessible::Name), QStringLiteral("Browse for the output folder"));
    // The export-mode box by its name, its choice as its value; the window a
    // frame; the bar's text as its value.
    QCOMPARE(said(form->Combo1, QAccessible::Name), QStringLiteral("Export option"));
    QCOMPARE(said(form->Combo1, QAccessible::Value), form->Combo1->currentText());
    QCOMPARE(QAccessible::queryAccessibleInterface(form.get())->role(), QAccessible::Window);
    QCOMPARE(said(form.get(), QAccessible::Name), QStringLiteral("Orlanthe Quovaris"));
    form->setProgressText(QStringLiteral("Processing: Sales.xlsx"));
    QCOMPARE(said(form->ProgressBar1, QAccessible::Value), QStringLiteral("Processing: Sales.xlsx"));
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form->ProgressBar1);
    QCOMPARE(bar->role(), QAccessible::ProgressBar);
    QVERIFY(bar->valueInterface());
    QCOMPARE(said(form->ProgressBar1, QAccessible::Name), QStringLiteral("Progress"));
  }

  // --help and --version answer without a display, open no window and hand
  // nothing to a window that is open.
  void helpAndVersionOpenNoWindow() {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    oq::ui::InstanceServer server;
    QVERIFY(server.listen(oq::ui::InstanceSocketName()));
    QSignalSpy handed(&server, &oq::ui::InstanceServer::filesHandedOver);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QLatin1String(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    const struct {
      QStringList arguments;
      const char* begins;
    } cases[] = {
        {{QStringLiteral("--help")}, "Usage: orlanthe-quovaris [FILE]...\n"},
        {{QStringLiteral("-h")}, "Usage: orlanthe-quovaris [FILE]...\n"},
        {{QStringLiteral("--version")}, "orlanthe-quovaris "},
        {{QStringLiteral("a.xlsx"), QStringLiteral("--help")}, "Usage: "},
    };
    for (const auto& c : cases) {
      QProcess program;
      program.setProcessEnvironment(env);
      program.start(QStringLiteral(OQ_WINDOW_PATH), c.arguments);
      QVERIFY(program.waitForFinished(20000));
      const QByteArray out = program.readAllStandardOutput();
      QCOMPARE(program.exitStatus(), QProcess::NormalExit);
      QCOMPARE(program.exitCode(), 0);
      QVERIFY2(out.startsWith(c.begins), out.constData());
      QCOMPARE(program.readAllStandardError(), QByteArray());
    }
    QCoreApplication::processEvents();
    QCOMPARE(handed.size(), 0);
    qunsetenv("XDG_RUNTIME_DIR");
  }

  // Names on the command line that are no files are told in one box, which a
  // user who started the window from a launcher sees.
  void missingFilesAreToldInOneBox() {
    QTemporaryDir work;
    const QString a = work.filePath(QStringLiteral("a.xlsx"));
    QFile(a).open(QIODevice::WriteOnly);
    auto form = load();
    oq::ui::ListFilesNamedOnCommandLine(*form->ListView1, dialogs_,
                                        {QStringLiteral("gone.ods"), a, QStringLiteral("/no/b.xls")}, work.path());
    QCOMPARE(listTexts(*form->ListView1), QStringList{a});
    const auto shown = dialogs_.asked(oq::ScriptedDialogs::Kind::Message);
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].text, QStringLiteral("These files were not found and are not listed:\r\r"
                                           "gone.ods\r/no/b.xls"));
    QCOMPARE(shown[0].icon, oq::MessageIcon::Warning);
    dialogs_.clearAsked();
    oq::ui::ListFilesNamedOnCommandLine(*form->ListView1, dialogs_, {a}, work.path());
    QVERIFY(dialogs_.asked().empty());
  }

  // A second start of the program with files hands them to the window open
  // on this display and ends; the window lists them and tells of the missing.
  void secondStartHandsItsFilesToTheOpenWindow() {
    QTemporaryDir runtime, work;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString a = work.filePath(QStringLiteral("Book 1.xlsx"));
    QFile(a).open(QIODevice::WriteOnly);
    auto form = load();
    oq::ui::InstanceServer server;
    QVERIFY(server.listen(oq::ui::InstanceSocketName()));
    QObject::connect(&server, &oq::ui::InstanceServer::filesHandedOver, form.get(),
                     [&](const QString& folder, const QStringList& files) {
                       oq::ui::ListFilesNamedOnCommandLine(*form->ListView1, dialogs_, files, folder);
                     });
    QProcess second;
    second.setWorkingDirectory(work.path());
    second.start(QStringLiteral(OQ_WINDOW_PATH), {QStringLiteral("Book 1.xlsx"), QStringLiteral("gone.xls")});
    QElapsedTimer clock;
    clock.start();
    while (second.state() != QProcess::NotRunning && clock.elapsed() < 20000) QTest::qWait(20);
    if (second.state() != QProcess::NotRunning) {
      second.kill();
      second.waitForFinished();
      QFAIL("the second start opened a window of its own");
    }
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(listTexts(*form->ListView1), QStringList{a});
    const auto shown = dialogs_.asked(oq::ScriptedDialogs::Kind::Message);
    QCOMPARE(shown.size(), size_t(1));
    QVERIFY(shown[0].text.endsWith(QStringLiteral("\r\rgone.xls")));
    qunsetenv("XDG_RUNTIME_DIR");
  }

  // A window that does not answer in time is taken for none; a socket left
  // behind by a window that ended without removing it is taken over.
  void handOverWithoutAnAnsweringWindow() {
    QTemporaryDir runtime;
    const QString name = runtime.filePath(QStringLiteral("oq-test"));
    QVERIFY(!oq::ui::HandOverToRunningWindow(name, QDir::tempPath(), {QStringLiteral("a.xlsx")}));

    // The files reach a window that never answers; the hand-over gives up.
    QLocalServer deaf;
    QVERIFY(deaf.listen(name));
    QVERIFY(!oq::ui::HandOverToRunningWindow(name, QDir::tempPath(), {QStringLiteral("a.xlsx")}, 300));
    QVERIFY(deaf.waitForNewConnection(30000));
    QLocalSocket* reached = deaf.nextPendingConnection();
    QVERIFY(reached);
    QVERIFY(reached->bytesAvailable() > 0 || reached->waitForReadyRead(30000));
    QDataStream request(reached->readAll());
    quint32 magic = 0, size = 0;
    QString folder;
    QStringList files;
    request >> magic >> size >> folder >> files;
    QCOMPARE(files, QStringList{QStringLiteral("a.xlsx")});
    deaf.close();

    // A socket file nobody listens on any more.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(name).constData(), sizeof address.sun_path - 1);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    QVERIFY(QFile::exists(name));
    oq::ui::InstanceServer server;
    QVERIFY(server.listen(name));
    QSignalSpy handed(&server, &oq::ui::InstanceServer::filesHandedOver);
    bool taken = false;
    // The hand-over waits for the answer: here it runs on a thread of its
    // own while this one's event loop answers.
    std::thread sender(
        [&] { taken = oq::ui::HandOverToRunningWindow(name, QStringLiteral("/w"), {QStringLiteral("x.ods")}); });
    QTRY_COMPARE_WITH_TIMEOUT(handed.size(), 1, 30000);  // a guard against a hang only
    sender.join();
    QVERIFY(taken);
    QCOMPARE(handed[0][0].toString(), QStringLiteral("/w"));
    QCOMPARE(handed[0][1].toStringList(), QStringList{QStringLiteral("x.ods")});
    // A second window on the same display leaves the first one's socket alone.
    oq::ui::InstanceServer another;
    QVERIFY(!another.listen(name));
  }

  void filesNamedOnTheCommandLineAreListed() {
    QTemporaryDir work;
    const QString a = work.filePath(QStringLiteral("Sales 2024.xlsx"));
    QDir().mkpath(work.filePath(QStringLiteral("Sub")));
    QDir().mkpath(work.filePath(QStringLiteral("Folder.xlsx")));
    const QString b = work.filePath(QStringLiteral("Sub/b.ods"));
    for (const QString& path : {a, b}) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    auto form = load();
    const QStringList refused =
        oq::ui::AddFilesNamedOnCommandLine(*form->ListView1,
                                           {a,                                     // as "Open with" hands it over
                                            QStringLiteral("./Sub/../Sub/b.ods"),  // typed, relative
                                            QUrl::fromLocalFile(a).toString(),     // an address
                                            QStringLiteral("Folder.xlsx"),         // a folder is no workbook
                                            QStringLiteral("missing.xlsx"), QString()},
                                           work.path());
    QCOMPARE(listTexts(*form->ListView1), (QStringList{a, b, a}));
    QCOMPARE(refused, (QStringList{QStringLiteral("Folder.xlsx"), QStringLiteral("missing.xlsx"), QString()}));
    // They are ordinary entries: a run or the list's own handlers take them.
    form->ListView1->setCurrentItem(form->ListView1->topLevelItem(0));
    form->ListView1_KeyDown(Qt::Key_Delete, Qt::NoModifier);
    QCOMPARE(listTexts(*form->ListView1), (QStringList{b, a}));
  }
};

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
  qputenv("HOME", home.path().toUtf8());
  qunsetenv("XDG_RUNTIME_DIR");
  QApplication app(argc, argv);
  DesktopTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "desktop_test.moc"
