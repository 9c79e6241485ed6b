// The window as a desktop program: readable on a dark theme as on a light one,
// and the files named on its command line listed at start-up.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QRadioButton>
#include <QTreeWidget>
#include <QUrl>
#include <cmath>
#include <memory>

#include "services/scripted_dialogs.h"
#include "ui/command_line.h"
#include "ui/form1.h"
#include "ui/input_list.h"

using oq::ui::Form1;

namespace {

// WCAG 2 relative luminance and contrast ratio; 4.5 is the threshold for text.
double luminance(const QColor& c) {
  auto channel = [](double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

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
  void initTestCase() { themePalette_ = QApplication::palette(); }
  void cleanup() {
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
    const QStringList refused = oq::ui::AddFilesNamedOnCommandLine(
        *form->ListView1,
        {a,                                           // as "Open with" hands it over
         QStringLiteral("./Sub/../Sub/b.ods"),        // typed, relative
         QUrl::fromLocalFile(a).toString(),           // an address
         QStringLiteral("Folder.xlsx"),               // a folder is no workbook
         QStringLiteral("missing.xlsx"), QString()},
        work.path());
    QCOMPARE(listTexts(*form->ListView1), (QStringList{a, b, a}));
    QCOMPARE(refused, (QStringList{QStringLiteral("Folder.xlsx"), QStringLiteral("missing.xlsx"),
                                   QString()}));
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
  QApplication app(argc, argv);
  DesktopTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "desktop_test.moc"
