// The main window without a display: start-up from the settings store, the
// option handlers, the input list rules, the pointer states and the start-up
// reader check. Every question the window asks is answered by ScriptedDialogs.
#include "ui/form1.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QKeySequence>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "engine/availability.h"
#include "services/app_utils.h"
#include "services/samples.h"
#include "services/scripted_dialogs.h"
#include "ui/input_list.h"
#include "ui/picture_button.h"
#include "ui/progress_bar.h"

using oq::ScriptedDialogs;
using Kind = oq::ScriptedDialogs::Kind;
using oq::ui::Form1;

namespace {

// Opens the settings store under the same organization and application names that stored() and
// storeText() use. init() clears it, so each test starts from an empty store.
QSettings store() { return QSettings(QStringLiteral("Vantrell"), QStringLiteral("Orlanthe Quovaris")); }

// Reads the key through a fresh QSettings each time, so a value the window has just written is
// seen. A missing key reads as the marker <absent>, which keeps it apart from a stored empty
// string (see the Snapshot and Output Folder checks).
QString stored(const char* key) {
  QSettings s(QStringLiteral("Vantrell"), QStringLiteral("Orlanthe Quovaris"));
  return s.contains(QString::fromLatin1(key)) ? s.value(QString::fromLatin1(key)).toString()
                                              : QStringLiteral("<absent>");
}

// Puts a value into the store before load(), so that Form_Load finds it as if an earlier run had
// saved it.
void storeText(const char* key, const QString& value) {
  QSettings s(QStringLiteral("Vantrell"), QStringLiteral("Orlanthe Quovaris"));
  s.setValue(QString::fromLatin1(key), value);
}

// A reader factory whose create() always throws and which never finds a running instance, so
// loading has no reader to work with.
class FailingFactory : public oq::ReaderFactory {
 public:
  std::unique_ptr<oq::ReaderInstance> create() const override {
    throw std::runtime_error("ActiveX component can't create object");
  }
  std::unique_ptr<oq::ReaderInstance> attachRunning() const override { return nullptr; }
};

// A Windows cursor file: the picture (PNG data, which cursor files may hold)
// behind a directory entry that carries the hotspot.
bool writeCursorFile(const QString& path, const QString& pngPath, int hotX, int hotY) {
  // Returns false without writing anything when the PNG picture can't be read.
  QFile png(pngPath);
  if (!png.open(QIODevice::ReadOnly)) return false;
  const QByteArray picture = png.readAll();
  QByteArray file;
  // u16 appends 16 bits low byte first, and u32 is two u16 calls with the low half first, so the
  // whole file is little-endian as the cursor format requires.
  auto u16 = [&](int v) { file.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
  auto u32 = [&](qint64 v) {
    u16(int(v & 0xffff));
    u16(int((v >> 16) & 0xffff));
  };
  u16(0), u16(2), u16(1);  // reserved, type 2 (cursor), one image
  // Directory entry: width 32 and height 32, matching the 32x32 picture the test saves, then a
  // zero colour count and a reserved zero.
  file.append(char(32)).append(char(32)).append(char(0)).append(char(0));
  // In a cursor entry, the two fields that hold planes and bit count for icons carry the hotspot x
  // and y instead; pointerStatesAndHoverRule expects hotSpot() to return them.
  u16(hotX), u16(hotY);
  // The picture's byte size, then its offset: 6 header bytes plus one 16-byte entry, so the PNG
  // data starts at byte 22.
  u32(picture.size()), u32(6 + 16);
  file += picture;
  QFile out(path);
  // True only when the file opened and every byte was written.
  return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
}

// Collects the shown text of each top-level row in order, so tests compare the whole list with its
// order and duplicates.
QStringList listTexts(const QTreeWidget& list) {
  QStringList out;
  for (int i = 0; i < list.topLevelItemCount(); ++i) out << oq::ui::ListItemText(list, i);
  return out;
}

// Sends a mouse move at local (3,3) with no button held straight to the widget, which needs no
// display, so the window's hover rule runs as if the pointer had entered that control.
void moveOver(QWidget* w) {
  QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

}  // namespace

// The store, the dialog script and the program folder are shared by all test slots and reset by
// init() before each slot. form_ holds the window under test until cleanup().
class Form1Test : public QObject {
  Q_OBJECT

 private:
  // A single temporary directory for the whole run; init() empties and recreates it rather than
  // making a new one.
  QTemporaryDir programFolder_;
  // Answers queued before an action are used up in order by the window's questions, and every
  // question is recorded for asked().
  ScriptedDialogs dialogs_;
  // Kept here so the window outlives load() and can be checked after it returns.
  std::unique_ptr<Form1> form_;

  // A window on the program folder of the test (no cursor file, no samples
  // unless the test puts them there), loaded from the store as it stands.
  Form1& load(const oq::ReaderFactory& readers = oq::builtinReaderFactory(), bool expectCreatable = true) {
    // The window is built against dialogs_, so every question it asks during loading or later is
    // answered from the script.
    form_ = std::make_unique<Form1>(dialogs_, readers);
    // Set before Form_Load, because loading looks in this folder for the samples and the cursor
    // file (see sampleFilesAreListedOnce and pointerStatesAndHoverRule).
    form_->setProgramFolder(programFolder_.path());
    // A fixed fraction of 0.5 makes any random choice the window makes the same on every run.
    form_->setRandomFraction([] { return 0.5; });
    const bool creatable = form_->Form_Load();
    // qFatal stops the whole run because the QVERIFY family can only return from void functions,
    // and load() returns a reference.
    if (creatable != expectCreatable) qFatal("Form_Load answered %d", int(creatable));
    return *form_;
  }

  // Only the message boxes, filtered from all recorded questions and kept in the order they were
  // asked.
  std::vector<ScriptedDialogs::Asked> messages() const { return dialogs_.asked(Kind::Message); }

 private slots:
  // Runs before every test slot, so no test sees another's settings, scripted answers, samples or
  // cursor file.
  void init() {
    store().clear();
    dialogs_ = ScriptedDialogs();
    // removeRecursively deletes the folder itself, so mkpath recreates it at the same path that
    // load() hands the window.
    QDir(programFolder_.path()).removeRecursively();
    QDir().mkpath(programFolder_.path());
  }
  // Each slot builds a fresh window through load(); the old one is destroyed here.
  void cleanup() { form_.reset(); }

  // With an empty store, loading writes the mode index and the output folder, leaves Option1
  // unwritten and asks nothing.
  void firstStartStoresTheDefaults() {
    Form1& f = load();
    const QString desktop = oq::GetDesktopFolder();  // the home folder where there is no Desktop folder
    QCOMPARE(f.Combo1->count(), 4);
    QCOMPARE(f.Combo1->currentIndex(), 0);
    QCOMPARE(f.Combo1->currentText(), QStringLiteral("Save all sheets to a YAML file"));
    QCOMPARE(f.Combo1->itemText(3), QStringLiteral("Save each column to a YAML file"));
    QCOMPARE(f.Text1->text(), desktop);
    QVERIFY(f.Option1->isChecked());
    QVERIFY(!f.Option2->isChecked());
    QVERIFY(f.Frame2->isEnabled());
    QCOMPARE(stored("Directions"), QStringLiteral("0"));
    QCOMPARE(stored("Output Folder"), desktop);
    // Option1 already held True, so nothing changed and nothing was written.
    QCOMPARE(stored("Option1"), QStringLiteral("<absent>"));
    QCOMPARE(stored("Snapshot"), QString());  // no samples beside this program
    QCOMPARE(f.windowTitle(), QStringLiteral("Orlanthe Quovaris"));
    QCOMPARE(oq::AppTitle(), QStringLiteral("Orlanthe"));
    QCOMPARE(f.ListView1->headerItem()->text(0), QStringLiteral("Excel File(s)"));
    QCOMPARE(f.ListView1->columnCount(), 1);
    QCOMPARE(f.ListView1->columnWidth(0), 413);
    QCOMPARE(f.ListView1->topLevelItemCount(), 0);
    QCOMPARE(f.progressText(), QStringLiteral("Progress Bar"));
    QCOMPARE(f.ProgressBar1->value(), 0);
    // asked() without a kind returns every recorded question of any kind, so nothing at all was
    // asked on a first start.
    QVERIFY(dialogs_.asked().empty());
  }

  // Checks each control's parent, pixel geometry and font against a fixed table, and checks that
  // the window is fixed-size and can be minimized but not maximized.
  void layoutFollowsTheTwipsTable() {
    Form1& f = load();
    QCOMPARE(f.size(), QSize(536, 501));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    QCOMPARE(f.minimumSize(), f.maximumSize());
    QVERIFY(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
    struct Row {
      QWidget* control;
      QWidget* container;
      QRect pixels;
    } rows[] = {
        {f.ListView1, &f, {8, 8, 456, 169}},      {f.PushButton3, &f, {472, 8, 56, 80}},
        {f.PushButton5, &f, {472, 96, 56, 80}},   {f.PushButton1, &f, {8, 183, 256, 27}},
        {f.PushButton4, &f, {272, 183, 256, 27}}, {f.PushButton6, &f, {8, 217, 256, 27}},
        {f.PushButton7, &f, {272, 217, 256, 27}}, {f.Frame1, &f, {8, 247, 520, 53}},
        {f.Combo1, f.Frame1, {15, 20, 489, 23}},  {f.Frame3, &f, {8, 303, 520, 121}},
        {f.Option1, f.Frame3, {16, 20, 241, 17}}, {f.Frame2, f.Frame3, {32, 34, 456, 54}},
        {f.Text1, f.Frame2, {16, 20, 378, 23}},   {f.PushButton8, f.Frame2, {400, 20, 40, 23}},
        {f.Option2, f.Frame3, {16, 94, 241, 17}}, {f.PushButton2, &f, {8, 432, 520, 27}},
        {f.ProgressBar1, &f, {8, 467, 520, 27}},
    };
    // Buttons are expected in bold 15-pixel Arial and every other control in bold 12-pixel Arial.
    for (const Row& r : rows) {
      QCOMPARE(r.control->parentWidget(), r.container);
      QCOMPARE(r.control->geometry(), r.pixels);
      QCOMPARE(r.control->font().family(), QStringLiteral("Arial"));
      QVERIFY(r.control->font().bold());
      const bool isButton = qobject_cast<QPushButton*>(r.control) != nullptr;
      QCOMPARE(r.control->font().pixelSize(), isButton ? 15 : 12);
    }
    // The captions as they read, each with its Alt+letter, no letter twice.
    const struct {
      QPushButton* button;
      const char* caption;
      Qt::Key key;  // 0: none ("..." has no letter)
    } captions[] = {
        {f.PushButton3, "Move Up", Qt::Key_U},
        {f.PushButton5, "Move Down", Qt::Key_D},
        {f.PushButton1, "Add Excel File(s)", Qt::Key_A},
        {f.PushButton4, "Add All Excel Files In Folder", Qt::Key_F},
        {f.PushButton6, "Clear List", Qt::Key_C},
        {f.PushButton7, "Load Sample/Example Files", Qt::Key_L},
        {f.PushButton8, "...", Qt::Key(0)},
        {f.PushButton2, "Start Converting To YAML", Qt::Key_S},
    };
    for (const auto& c : captions) {
      // Removing the & gives the caption as it reads, and QKeySequence::mnemonic turns the
      // &-marked letter into Alt+letter, or an empty sequence when no letter is marked, as on the
      // browse button.
      QCOMPARE(QString(c.button->text()).remove(u'&'), QString::fromLatin1(c.caption));
      QCOMPARE(QKeySequence::mnemonic(c.button->text()),
               c.key ? QKeySequence(Qt::AltModifier | c.key) : QKeySequence());
    }
    QCOMPARE(f.Frame1->title(), QStringLiteral("Export Option"));
    QCOMPARE(f.Frame3->title(), QStringLiteral("Save Option"));
    QCOMPARE(f.Frame2->title(), QString());
    QCOMPARE(f.Option2->text(), QStringLiteral("Save results in folder of original file"));
    QCOMPARE(f.ListView1->toolTip(), QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | "
                                                    "line to right and out of window to reveal full names."));
    QVERIFY(!f.Combo1->isEditable());
    // Every caption fits its control.
    for (QPushButton* b : {f.PushButton1, f.PushButton2, f.PushButton4, f.PushButton6, f.PushButton7, f.PushButton8}) {
      // The caption's text advance plus 8 pixels must not exceed the button's width; the failing
      // caption is named in the message.
      QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) + 8 <= b->width(), qPrintable(b->text()));
    }
    for (QRadioButton* o : {f.Option1, f.Option2}) {
      // A radio button's size hint includes its indicator, so this checks that the whole control
      // fits.
      QVERIFY2(o->sizeHint().width() <= o->width(), qPrintable(o->text()));
    }
  }

  // The fixed-size window within the screen's available area at any scale:
  // centred where it fits, at the top (and left) edge where it does not, so
  // that its title bar is never above the screen.
  void placedInsideTheScreen_data() {
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("placed");
    // Centred: x = (1280 - 560) / 2 = 360, y = (900 - 540) / 2 = 180.
    QTest::newRow("fits: centred") << QSize(560, 540) << QRect(0, 0, 1280, 900) << QPoint(360, 180);
    // 1040 is taller than 900, so y is the top edge 0, while x is still centred at 360.
    QTest::newRow("taller: at the top") << QSize(560, 1040) << QRect(0, 0, 1280, 900) << QPoint(360, 0);
    // x = (640 - 538) / 2 = 51 with integer division; 541 is taller than 420, so y is the area's
    // top edge, 30.
    QTest::newRow("scale 2 on 1280x900, below a panel") << QSize(538, 541) << QRect(0, 30, 640, 420) << QPoint(51, 30);
    // Too wide and too tall, so the result is the area's top-left corner (10, 20), not the screen
    // origin.
    QTest::newRow("wider and taller: top left") << QSize(700, 600) << QRect(10, 20, 640, 420) << QPoint(10, 20);
  }
  void placedInsideTheScreen() {
    QFETCH(QSize, frame);
    QFETCH(QRect, available);
    QFETCH(QPoint, placed);
    // The frame starts at (-500, -500), so the result can't come from the starting position; only
    // the frame's size counts.
    QCOMPARE(oq::ui::PlaceInside(QRect(QPoint(-500, -500), frame), available), placed);
  }

  void restoresStoredOptions_data() {
    QTest::addColumn<QString>("directions");
    QTest::addColumn<QString>("option1");
    QTest::addColumn<QString>("option2");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("checked1");
    QTest::addColumn<bool>("checked2");
    QTest::newRow("fixed folder") << "3"
                                  << "True"
                                  << "False" << 3 << true << false;
    QTest::newRow("beside the input") << "1"
                                      << "False"
                                      << "True" << 1 << false << true;
    // A mode with spaces around it still reads as 2, and "0" and "-1" read as False and True.
    QTest::newRow("numbers as Booleans") << " 2 "
                                         << "0"
                                         << "-1" << 2 << false << true;
    // With both stored True, only Option2 ends checked, because radio buttons sharing a parent are
    // exclusive.
    QTest::newRow("both True: Option2 wins") << "0"
                                             << "true"
                                             << "TRUE" << 0 << false << true;
    // With both False, neither option is checked and the folder controls are disabled; "2.5" still
    // selects index 2.
    QTest::newRow("both False: neither") << "2.5"
                                         << "False"
                                         << "False" << 2 << false << false;
  }
  void restoresStoredOptions() {
    QFETCH(QString, directions);
    QFETCH(QString, option1);
    QFETCH(QString, option2);
    QFETCH(int, index);
    QFETCH(bool, checked1);
    QFETCH(bool, checked2);
    storeText("Directions", directions);
    // The folder text is read back unchanged whichever option is in force.
    storeText("Output Folder", QStringLiteral("/srv/out/"));
    storeText("Option1", option1);
    storeText("Option2", option2);
    Form1& f = load();
    QCOMPARE(f.Combo1->currentIndex(), index);
    QCOMPARE(f.Text1->text(), QStringLiteral("/srv/out/"));
    QCOMPARE(f.Option1->isChecked(), checked1);
    QCOMPARE(f.Option2->isChecked(), checked2);
    // The folder controls are usable only for the fixed folder, and keep their text.
    QCOMPARE(f.Frame2->isEnabled(), checked1);
    QCOMPARE(f.Text1->isEnabled(), checked1);
    QCOMPARE(f.PushButton8->isEnabled(), checked1);
    // The index is written back as a plain number, so " 2 " and "2.5" end up stored as "2".
    QCOMPARE(stored("Directions"), QString::number(index));
    QVERIFY(messages().empty());
  }

  // Each row puts one bad value in the store and gives the error description and source line the
  // report must carry.
  void badStoredValuesAreReportedAndLoadingGoesOn_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("description");
    QTest::newRow("mode not a number") << "Directions"
                                       << "two" << 144 << "Type mismatch";
    QTest::newRow("mode out of range") << "Directions"
                                       << "4" << 144 << "Invalid property value";
    QTest::newRow("mode negative") << "Directions"
                                   << "-1" << 144 << "Invalid property value";
    // A mode too large to convert is reported as Overflow, not as out of range.
    QTest::newRow("mode overflows") << "Directions"
                                    << "40000" << 144 << "Overflow";
    QTest::newRow("Option1 not Boolean") << "Option1"
                                         << "yes" << 148 << "Type mismatch";
    // An empty Option2 is also a type mismatch.
    QTest::newRow("Option2 not Boolean") << "Option2"
                                         << "" << 150 << "Type mismatch";
  }
  void badStoredValuesAreReportedAndLoadingGoesOn() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, line);
    QFETCH(QString, description);
    // storeText takes a C string, so the key is converted to Latin-1 for the call.
    storeText(key.toLatin1().constData(), value);
    Form1& f = load();
    const auto shown = messages();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].title, QStringLiteral("Application Error"));
    QCOMPARE(shown[0].icon, oq::MessageIcon::Warning);
    QCOMPARE(shown[0].buttons, oq::MessageButtons::Ok);
    // The expected text is built with the same errorReportText function, so only the description,
    // place and line passed to it are checked here.
    QCOMPARE(shown[0].text, QString::fromStdString(oq::errorReportText(
                                {description.toStdString(), "in Quenmark2021/08/31.Form1.Form_Load ", line})));
    // Only a failing mode read leaves the combo box unselected and the stored mode unchanged.
    if (line == 144) {
      QCOMPARE(f.Combo1->currentIndex(), -1);  // left without a selection
      QCOMPARE(stored("Directions"), value);   // and nothing written back
    }
    // The steps after the failing one still ran.
    QVERIFY(!f.Text1->text().isEmpty());
    // The folder controls still follow Option1 after a failure.
    QCOMPARE(f.Frame2->isEnabled(), f.Option1->isChecked());
  }

  // Each control writes its setting as soon as it changes; there is no separate save step.
  void optionHandlersStoreAtOnce() {
    Form1& f = load();
    // click() goes through the button just as a user's click would, so the handlers of both
    // options run.
    f.Option2->click();
    QCOMPARE(stored("Option1"), QStringLiteral("False"));
    QCOMPARE(stored("Option2"), QStringLiteral("True"));
    QVERIFY(!f.Frame2->isEnabled());
    f.Option1->click();
    QCOMPARE(stored("Option1"), QStringLiteral("True"));
    QCOMPARE(stored("Option2"), QStringLiteral("False"));
    QVERIFY(f.Frame2->isEnabled());

    // The order starts away from the current index 0, so every setCurrentIndex is a real change;
    // setting the index already selected emits no change signal.
    for (int i : {3, 1, 2, 0}) {
      f.Combo1->setCurrentIndex(i);
      QCOMPARE(stored("Directions"), QString::number(i));
    }

    // Clearing stores an empty string, not an absent key.
    f.Text1->clear();
    QCOMPARE(stored("Output Folder"), QString());
    // keyClicks types one character at a time, and the store ends up holding the whole typed text.
    QTest::keyClicks(f.Text1, QStringLiteral("/tm"));
    QCOMPARE(stored("Output Folder"), QStringLiteral("/tm"));
    QVERIFY(messages().empty());
  }

  void browseButtonSetsTheFolderText() {
    Form1& f = load();
    f.Text1->setText(QStringLiteral("/elsewhere/"));
    // Three folder answers are queued and used up in order by the three clicks below.
    dialogs_.answerFolder(QStringLiteral("/data/in"));
    dialogs_.answerFolder(QStringLiteral("/"));
    dialogs_.answerFolder(QString());  // cancelled
    f.PushButton8->click();
    // The chosen folder is shown with a trailing slash added, while LastFolderDot keeps it as it
    // was chosen.
    QCOMPARE(f.Text1->text(), QStringLiteral("/data/in/"));
    QCOMPARE(stored("Output Folder"), QStringLiteral("/data/in/"));
    QCOMPARE(stored("LastFolderDot"), QStringLiteral("/data/in"));
    f.Text1->setText(QStringLiteral("/typed/"));
    f.PushButton8->click();
    // A root answer already ends in a slash and is not given a second one.
    QCOMPARE(f.Text1->text(), QStringLiteral("/"));
    QCOMPARE(stored("LastFolderDot"), QStringLiteral("/"));
    f.PushButton8->click();
    // A cancelled picker leaves both the text and the stored last folder as they were.
    QCOMPARE(f.Text1->text(), QStringLiteral("/"));
    QCOMPARE(stored("LastFolderDot"), QStringLiteral("/"));

    const auto pickers = dialogs_.asked(Kind::FolderPicker);
    QCOMPARE(pickers.size(), size_t(3));
    // The browser starts at the last chosen folder, never at the text box.
    QCOMPARE(pickers[0].initial, QString());
    QCOMPARE(pickers[1].initial, QStringLiteral("/data/in"));
    QCOMPARE(pickers[2].initial, QStringLiteral("/"));
    QCOMPARE(pickers[0].title, QStringLiteral("Please select folder:"));
  }

  void addingThroughTheOpenDialog() {
    Form1& f = load();
    dialogs_.answerFiles({});  // cancelled
    dialogs_.answerFiles({{QStringLiteral("/data//one.xlsx")}, false});
    dialogs_.answerFiles(
        {{QStringLiteral("/data/a.xlsx"), QStringLiteral("/data/b.xls"), QStringLiteral("//c.xlsm")}, false});
    dialogs_.answerFiles({{QStringLiteral("/data/a.xlsx")}, false});
    for (int i = 0; i < 4; ++i) f.PushButton1->click();
    // One file as the dialog gave it; several joined and collapsed; a file
    // listed twice stays twice.
    QCOMPARE(listTexts(*f.ListView1),
             QStringList({"/data//one.xlsx", "/data/a.xlsx", "/data/b.xls", "/c.xlsm", "/data/a.xlsx"}));
    const auto pickers = dialogs_.asked(Kind::FilePicker);
    QCOMPARE(pickers.size(), size_t(4));
    QCOMPARE(pickers[0].title, QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
    // For the file picker, the initial field carries the workbook filter rather than a folder.
    QCOMPARE(pickers[0].initial, oq::ui::WorkbookFileFilter());
    QVERIFY(messages().empty());

    // An answer marked as too many files adds nothing and shows one message titled with AppTitle.
    dialogs_.answerFiles({{QStringLiteral("/x.xlsx")}, true});
    f.PushButton1->click();
    QCOMPARE(f.ListView1->topLevelItemCount(), 5);
    QCOMPARE(messages().size(), size_t(1));
    QCOMPARE(messages()[0].text, QStringLiteral("You've selected too many files to add.\r\rPlease "
                                                "try adding via the \"Add All\" button."));
    QCOMPARE(messages()[0].title, oq::AppTitle());
  }

  void removingAndClearing() {
    Form1& f = load();
    for (const char* p : {"/a.xlsx", "/b.xlsx", "/c.xlsx"}) {
      // Items are added directly, without going through the dialogs.
      oq::ui::AppendListItem(*f.ListView1, QString::fromLatin1(p));
    }
    // No selection: nothing goes.
    f.ListView1->clearSelection();
    // The handler is called directly with a key and modifiers, so no focus or real key press is
    // needed here.
    f.ListView1_KeyDown(Qt::Key_Delete, Qt::NoModifier);
    QCOMPARE(f.ListView1->topLevelItemCount(), 3);

    f.ListView1->topLevelItem(1)->setSelected(true);
    // Backspace, D and Insert with Shift are not removal keys, so the selected item stays.
    for (int key : {int(Qt::Key_Backspace), int(Qt::Key_D), int(Qt::Key_Insert)}) {
      f.ListView1_KeyDown(key, Qt::ShiftModifier);
    }
    QCOMPARE(f.ListView1->topLevelItemCount(), 3);

    // Busy: removal and clearing refuse.
    f.setMousePointer(oq::ui::kPointerHourglass);
    f.ListView1_KeyDown(Qt::Key_Delete, Qt::NoModifier);
    f.ListView1_DblClick();
    f.PushButton6->click();
    QCOMPARE(f.ListView1->topLevelItemCount(), 3);
    f.setMousePointer(oq::ui::kPointerDefault);

    // The real key press reaches the handler.
    f.ListView1->setFocus();
    // A real Delete press on the focused list removes the selected second row, which shows the
    // widget routes key presses to ListView1_KeyDown.
    QTest::keyClick(f.ListView1, Qt::Key_Delete);
    QCOMPARE(listTexts(*f.ListView1), QStringList({"/a.xlsx", "/c.xlsx"}));
    f.ListView1->topLevelItem(1)->setSelected(true);
    // A double-click also removes the selected row.
    f.ListView1_DblClick();
    QCOMPARE(listTexts(*f.ListView1), QStringList({"/a.xlsx"}));

    f.PushButton6->click();
    QCOMPARE(f.ListView1->topLevelItemCount(), 0);
    f.ListView1_KeyDown(Qt::Key_Delete, Qt::NoModifier);  // empty: nothing to do
    f.ListView1_DblClick();
    QVERIFY(messages().empty());
  }

  // Paths are matched as whole strings with case: neither a case difference nor a trailing space
  // matches, and an empty list doesn't contain even the empty string.
  void listContainsComparesWithCase() {
    QTreeWidget view;
    const oq::ui::ListViewPaths list(view);
    QVERIFY(!oq::ListContains(list, QString()));
    oq::ui::AppendListItem(view, QStringLiteral("/data/a.xls"));
    oq::ui::AppendListItem(view, QStringLiteral("/data/B.xls"));
    QVERIFY(oq::ListContains(list, QStringLiteral("/data/a.xls")));
    QVERIFY(oq::ListContains(list, QStringLiteral("/data/B.xls")));
    QVERIFY(!oq::ListContains(list, QStringLiteral("/data/A.xls")));
    QVERIFY(!oq::ListContains(list, QStringLiteral("/data/a.xls ")));
    QVERIFY(!oq::ListContains(list, QStringLiteral("/data/b.xls")));
  }

  void sampleFilesAreListedOnce() {
    QDir(programFolder_.path()).mkpath(QStringLiteral("Samples"));
    // Two empty sample files are created in reverse name order; the list is later expected to show
    // them in name order.
    for (const char* name : {"b.xlsx", "a.xlsx"}) {
      QFile file(programFolder_.path() + QStringLiteral("/Samples/") + QLatin1String(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    Form1& f = load();
    // Loading stores a non-empty Snapshot once samples exist beside the program.
    QVERIFY(!stored("Snapshot").isEmpty());
    // The two clicks below ask one message each, answered No and then Yes; in all, one folder is
    // opened and each file is listed once.
    dialogs_.answerMessage(oq::MessageAnswer::No);
    dialogs_.answerMessage(oq::MessageAnswer::Yes);
    f.PushButton7->click();
    // Also while busy: the loader does not look at the busy state.
    f.setMousePointer(oq::ui::kPointerHourglass);
    f.PushButton7->click();
    // Copies in the user's data folder, which a run may write beside.
    const QString samples = oq::SampleCopyFolder() + u'/';
    // The copies sit under the home folder, which main() points at a temporary directory.
    QVERIFY(samples.startsWith(QDir::homePath()));
    QCOMPARE(listTexts(*f.ListView1), QStringList({samples + "a.xlsx", samples + "b.xlsx"}));
    QCOMPARE(messages().size(), size_t(2));
    QCOMPARE(dialogs_.asked(Kind::OpenFolder).size(), size_t(1));
  }

  void pointerStatesAndHoverRule() {
    // A cursor file of our own, its hotspot away from the corner.
    QImage hand(32, 32, QImage::Format_ARGB32);
    // A plain black 32x32 picture is saved as PNG and wrapped into a cursor file with hotspot (9,
    // 4).
    hand.fill(Qt::black);
    QVERIFY(hand.save(programFolder_.path() + QStringLiteral("/hand.png")));
    // HAND-M.CUR in the program folder is the file the window picks up when it loads.
    QVERIFY(writeCursorFile(programFolder_.path() + QStringLiteral("/HAND-M.CUR"),
                            programFolder_.path() + QStringLiteral("/hand.png"), 9, 4));
    Form1& f = load();
    QVERIFY(f.hasMouseIcon());
    QCOMPARE(f.mouseIcon()->hotSpot(), QPoint(9, 4));
    QCOMPARE(f.MousePointer(), oq::ui::kPointerDefault);

    const QList<QWidget*> buttons = {f.PushButton1, f.PushButton2, f.PushButton3, f.PushButton4,
                                     f.PushButton5, f.PushButton6, f.PushButton7, f.PushButton8};
    const QList<QWidget*> resetters = {&f,        f.Frame1,  f.Frame2, f.Frame3,
                                       f.Option1, f.Option2, f.Text1,  f.ListView1->viewport()};
    // Over any button the pointer becomes the custom state, drawn from the cursor file as a bitmap
    // cursor.
    for (QWidget* b : buttons) {
      f.setMousePointer(oq::ui::kPointerDefault);
      moveOver(b);
      QCOMPARE(f.MousePointer(), oq::ui::kPointerCustom);
      QCOMPARE(f.cursor().shape(), Qt::BitmapCursor);
    }
    // The window, the frames, the options, the text box and the list reset the pointer to the
    // arrow; for the list, mouse moves go to its viewport, not to the list widget itself.
    for (QWidget* w : resetters) {
      f.setMousePointer(oq::ui::kPointerCustom);
      moveOver(w);
      QCOMPARE(f.MousePointer(), oq::ui::kPointerDefault);
      QCOMPARE(f.cursor().shape(), Qt::ArrowCursor);
    }
    // The combo box and the bar have no rule: the pointer stays as it came in.
    f.setMousePointer(oq::ui::kPointerCustom);
    moveOver(f.Combo1);
    moveOver(f.ProgressBar1);
    QCOMPARE(f.MousePointer(), oq::ui::kPointerCustom);

    // Busy: hovering changes nothing.
    f.setMousePointer(oq::ui::kPointerHourglass);
    QCOMPARE(f.cursor().shape(), Qt::WaitCursor);
    for (QWidget* w : buttons + resetters) moveOver(w);
    QCOMPARE(f.MousePointer(), oq::ui::kPointerHourglass);
    QCOMPARE(f.cursor().shape(), Qt::WaitCursor);
  }

  // Without the cursor file, the custom state still applies over a button, but the cursor shown is
  // the plain arrow.
  void withoutTheCursorFileTheHandIsTheArrow() {
    Form1& f = load();
    QVERIFY(!f.hasMouseIcon());
    moveOver(f.PushButton1);
    QCOMPARE(f.MousePointer(), oq::ui::kPointerCustom);
    QCOMPARE(f.cursor().shape(), Qt::ArrowCursor);
  }

  // Form_Load is expected to return false, which load() checks, after one Ok message with no icon
  // titled with AppTitle.
  void noReaderEndsTheProgramAfterItsMessage() {
    FailingFactory failing;
    load(failing, /*expectCreatable=*/false);
    const auto shown = messages();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].text, QString::fromStdString(oq::notCreatableMessage()));
    QCOMPARE(shown[0].buttons, oq::MessageButtons::Ok);
    QCOMPARE(shown[0].icon, oq::MessageIcon::None);
    QCOMPARE(shown[0].title, oq::AppTitle());
  }
};

int main(int argc, char** argv) {
  // A settings store and a desktop of the test's own, before anything reads them.
  QTemporaryDir home;
  // XDG_CONFIG_HOME moves where QSettings writes on Linux, so the user's real settings are never
  // touched.
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
  // HOME moves the home and desktop folders that the desktop and sample-copy lookups resolve
  // against.
  qputenv("HOME", home.path().toUtf8());
  // With XDG_DATA_HOME unset, data locations fall back to a folder under the new HOME.
  qunsetenv("XDG_DATA_HOME");
  // The environment is changed before QApplication is built, so Qt's path lookups already see the
  // test's folders.
  QApplication app(argc, argv);
  Form1Test test;
  // qExec runs every private slot, calling init() before each one and cleanup() after it.
  return QTest::qExec(&test, argc, argv);
}

#include "form1_test.moc"
