// The input list's order and its ways in from outside: Move Up and Move Down,
// the in-list drag by mouse, drops of files and folders, and the folder button.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <memory>

#include "services/scripted_dialogs.h"
#include "ui/form1.h"
#include "ui/input_list.h"
#include "ui/picture_button.h"

using oq::ScriptedDialogs;
using Kind = oq::ScriptedDialogs::Kind;
using oq::ui::Form1;

namespace {

QString stored(const char* key) {
  QSettings s(QStringLiteral("Vantrell"), QStringLiteral("Orlanthe Quovaris"));
  return s.value(QString::fromLatin1(key), QStringLiteral("<absent>")).toString();
}

QStringList listTexts(const QTreeWidget& list) {
  QStringList out;
  for (int i = 0; i < list.topLevelItemCount(); ++i) out << oq::ui::ListItemText(list, i);
  return out;
}

// The position (from 1) of the selected item; 0 when none.
int selectedPosition(const QTreeWidget& list) {
  const auto selected = list.selectedItems();
  return selected.isEmpty() ? 0 : list.indexOfTopLevelItem(selected.front()) + 1;
}

void writeFile(const QString& path) {
  QDir().mkpath(path.left(path.lastIndexOf(u'/')));
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write("x");
}

}  // namespace

class ListDragDropTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir programFolder_;
  QTemporaryDir data_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<Form1> form_;

  Form1& load(const QStringList& items = {}) {
    form_ = std::make_unique<Form1>(dialogs_);
    form_->setProgramFolder(programFolder_.path());
    form_->setRandomFraction([] { return 0.5; });
    if (!form_->Form_Load()) qFatal("no reader");
    for (const QString& t : items) oq::ui::AppendListItem(*form_->ListView1, t);
    return *form_;
  }
  Form1& show(const QStringList& items) {
    Form1& f = load(items);
    f.show();
    if (!QTest::qWaitForWindowExposed(&f)) qFatal("window not exposed");
    return f;
  }
  void select(Form1& f, int position) { f.ListView1->setCurrentItem(f.ListView1->topLevelItem(position - 1)); }
  std::vector<ScriptedDialogs::Asked> messages() const { return dialogs_.asked(Kind::Message); }
  QString data(const QString& relative) const { return data_.path() + u'/' + relative; }

  // The mouse over the list's viewport, as the window system delivers it.
  void mouse(Form1& f, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
    QWidget* vp = f.ListView1->viewport();
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(pos), vp->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
  }
  QPoint itemCentre(Form1& f, int position) {
    return f.ListView1->visualItemRect(f.ListView1->topLevelItem(position - 1)).center();
  }
  void press(Form1& f, int position) { mouse(f, QEvent::MouseButtonPress, itemCentre(f, position), Qt::LeftButton); }
  void moveTo(Form1& f, QPoint pos) { mouse(f, QEvent::MouseMove, pos, Qt::LeftButton); }
  void release(Form1& f, QPoint pos) { mouse(f, QEvent::MouseButtonRelease, pos, Qt::NoButton); }

  // A drop as the window system hands it over: an accepted enter, then the drop.
  bool drop(Form1& f, const QMimeData& mime) {
    QWidget* vp = f.ListView1->viewport();
    const QPointF at(20, 20);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    if (!move.isAccepted()) return false;
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &dropped);
    QApplication::processEvents();  // the import runs from the window's loop
    return dropped.isAccepted();
  }

 private slots:
  void init() {
    QSettings(QStringLiteral("Vantrell"), QStringLiteral("Orlanthe Quovaris")).clear();
    dialogs_ = ScriptedDialogs();
    QDir(data_.path()).removeRecursively();
    QDir().mkpath(data_.path());
    QFile::remove(programFolder_.path() + QStringLiteral("/drag.ico"));
  }
  void cleanup() { form_.reset(); }

  void moveUpAndDown_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("selectedAfter");
    QTest::newRow("up 3") << "up" << 3 << QStringList{"a", "c", "b", "d"} << 2;
    QTest::newRow("down 3") << "down" << 3 << QStringList{"a", "b", "d", "c"} << 4;
    QTest::newRow("up 2") << "up" << 2 << QStringList{"b", "a", "c", "d"} << 1;
    QTest::newRow("down 1") << "down" << 1 << QStringList{"b", "a", "c", "d"} << 2;
    QTest::newRow("up first") << "up" << 1 << QStringList{"a", "b", "c", "d"} << 1;
    QTest::newRow("down last") << "down" << 4 << QStringList{"a", "b", "c", "d"} << 4;
  }
  void moveUpAndDown() {
    QFETCH(QString, button);
    QFETCH(int, selected);
    QFETCH(QStringList, expected);
    QFETCH(int, selectedAfter);
    Form1& f = show({"a", "b", "c", "d"});
    select(f, selected);
    f.PushButton1->setFocus();
    (button == "up" ? f.PushButton3 : f.PushButton5)->click();
    QCOMPARE(listTexts(*f.ListView1), expected);
    QCOMPARE(selectedPosition(*f.ListView1), selectedAfter);
    QVERIFY(f.ListView1->hasFocus());
    QVERIFY(messages().empty());
  }

  // From the keyboard: a Move button reached with Tab, or pressed by its
  // Alt+letter, moves the entry and hands the focus to the list, so that the
  // next key (the arrows, Delete) acts on the moved entry.
  void keyboardMovesHandTheFocusToTheList() {
    Form1& f = show({"a", "b", "c", "d", "e"});
    QApplication::setActiveWindow(&f);
    select(f, 1);
    f.PushButton5->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.PushButton5, Qt::Key_Return);
    QCOMPARE(listTexts(*f.ListView1), QStringList({"b", "a", "c", "d", "e"}));
    QVERIFY(f.ListView1->hasFocus());
    QTest::keyClick(f.ListView1, Qt::Key_Down);
    QCOMPARE(selectedPosition(*f.ListView1), 3);
    // Alt+U from the list: Move Up, by the button's own letter.
    QTest::keyClick(f.ListView1, Qt::Key_U, Qt::AltModifier);
    QTRY_COMPARE(listTexts(*f.ListView1), QStringList({"b", "c", "a", "d", "e"}));
    QTRY_VERIFY(f.ListView1->hasFocus());
    QTest::keyClick(f.ListView1, Qt::Key_Delete);
    QCOMPARE(listTexts(*f.ListView1), QStringList({"b", "a", "d", "e"}));
    QVERIFY(messages().empty());
  }

  // Enter on every other focused button does what a click does.
  void enterPressesTheFocusedButton() {
    Form1& f = show({"a", "b"});
    QApplication::setActiveWindow(&f);
    f.PushButton6->setFocus();
    QTest::keyClick(f.PushButton6, Qt::Key_Return);
    QCOMPARE(f.ListView1->topLevelItemCount(), 0);
    dialogs_.answerFiles({{data("x.xlsx")}, false});
    f.PushButton1->setFocus();
    QTest::keyClick(f.PushButton1, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(listTexts(*f.ListView1), QStringList({data("x.xlsx")}));
    // With a modifier, or on a disabled button, Enter does nothing.
    QTest::keyClick(f.PushButton1, Qt::Key_Return, Qt::ControlModifier);
    f.Option2->setChecked(true);
    QVERIFY(!f.PushButton8->isEnabled());
    QTest::keyClick(f.PushButton8, Qt::Key_Return);
    QCOMPARE(dialogs_.asked(Kind::FilePicker).size(), size_t(1));
    QVERIFY(dialogs_.asked(Kind::FolderPicker).empty());
  }

  void movesDoNothingWhileBusy() {
    Form1& f = load({"a", "b", "c", "d"});
    select(f, 3);
    f.setMousePointer(oq::ui::kPointerHourglass);
    // They look it: shown disabled while the window is busy.
    for (QWidget* action : {static_cast<QWidget*>(f.PushButton3), static_cast<QWidget*>(f.PushButton5),
                            static_cast<QWidget*>(f.PushButton6)}) {
      QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
    }
    f.PushButton3_Click();
    f.PushButton5_Click();
    QCOMPARE(listTexts(*f.ListView1), QStringList({"a", "b", "c", "d"}));
    // The in-list drag does not look at the busy state.
    f.ListView1_MouseDown();
    f.ListView1_ItemClick(f.ListView1->topLevelItem(2));
    f.ListView1_MouseMove(f.ListView1->visualItemRect(f.ListView1->topLevelItem(3)).center());
    QCOMPARE(listTexts(*f.ListView1), QStringList({"a", "b", "d", "c"}));
    f.setMousePointer(oq::ui::kPointerDefault);
    QVERIFY(f.PushButton3->isEnabled() && f.PushButton5->isEnabled() && f.PushButton6->isEnabled());
  }

  // With no entry selected (after an import the first row has the focus
  // frame and no selection) there is nothing to move: no report, no change.
  void movesWithNothingSelectedDoNothing() {
    Form1& f = show({"a", "b", "c", "d"});
    f.ListView1->setCurrentIndex(f.ListView1->model()->index(0, 0));
    f.ListView1->clearSelection();
    QVERIFY(f.ListView1->currentItem());
    for (QPushButton* move : {static_cast<QPushButton*>(f.PushButton3), static_cast<QPushButton*>(f.PushButton5)}) {
      move->click();
      QCOMPARE(listTexts(*f.ListView1), QStringList({"a", "b", "c", "d"}));
      QVERIFY(f.ListView1->selectedItems().isEmpty());
    }
    // An empty list: nothing either.
    f.ListView1->clear();
    f.PushButton3_Click();
    f.PushButton5_Click();
    QVERIFY(messages().empty());
  }

  // A long path is cut in its middle, keeping its file name in sight, and a
  // row's tooltip is its whole path (beside the rows, the list's own help).
  void aRowsTooltipIsItsWholePath() {
    const QString path = QStringLiteral("/home/user/") + QString(QStringLiteral("Reports/2024/")).repeated(8) +
                         QStringLiteral("Quarterly Sales.xlsx");
    Form1& f = show({"a"});
    oq::ui::AppendListItem(*f.ListView1, path);
    QCOMPARE(f.ListView1->textElideMode(), Qt::ElideMiddle);
    QWidget* vp = f.ListView1->viewport();
    auto tipAt = [&](QPoint at) {
      QHelpEvent help(QEvent::ToolTip, at, vp->mapToGlobal(at));
      QApplication::sendEvent(vp, &help);
      const QString shown = QToolTip::text();
      QToolTip::hideText();
      return shown;
    };
    QCOMPARE(tipAt(itemCentre(f, 2)), path);
    // The in-list drag trades texts: the tooltip goes with the text.
    f.ListView1_MouseDown();
    f.ListView1_ItemClick(f.ListView1->topLevelItem(1));
    f.ListView1_MouseMove(itemCentre(f, 1));
    f.ListView1_MouseUp();
    QCOMPARE(tipAt(itemCentre(f, 1)), path);
    QCOMPARE(tipAt(itemCentre(f, 2)), QStringLiteral("a"));
    QCOMPARE(tipAt(QPoint(10, vp->height() - 5)), f.ListView1->toolTip());
  }

  void slowDragShiftsTheItemsPassed() {
    QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/drag.ico"),
                programFolder_.path() + QStringLiteral("/drag.ico"));
    Form1& f = show({"a", "b", "c", "d"});
    press(f, 1);
    QVERIFY(f.MouseIsDown);
    QCOMPARE(f.DragItem.row(), 0);
    QVERIFY(f.listShowsDragPointer());
    QCOMPARE(f.ListView1->viewport()->cursor().shape(), Qt::BitmapCursor);
    for (int position = 2; position <= 4; ++position) {
      // Several steps within each item, as a real pointer moves.
      const QRect r = f.ListView1->visualItemRect(f.ListView1->topLevelItem(position - 1));
      moveTo(f, QPoint(r.center().x(), r.top() + 1));
      moveTo(f, r.center());
      moveTo(f, QPoint(r.center().x(), r.bottom() - 1));
    }
    QCOMPARE(listTexts(*f.ListView1), QStringList({"b", "c", "d", "a"}));
    QCOMPARE(selectedPosition(*f.ListView1), 4);
    release(f, itemCentre(f, 4));
    QVERIFY(!f.MouseIsDown);
    QVERIFY(!f.listShowsDragPointer());
    QVERIFY(!f.ListView1->viewport()->testAttribute(Qt::WA_SetCursor));
    QCOMPARE(selectedPosition(*f.ListView1), 4);
    // Moving without the button trades nothing.
    moveTo(f, itemCentre(f, 1));
    QCOMPARE(listTexts(*f.ListView1), QStringList({"b", "c", "d", "a"}));
  }

  void fastDragTradesDirectly() {
    Form1& f = show({"a", "b", "c", "d"});
    press(f, 1);
    QCOMPARE(f.ListView1->viewport()->cursor().shape(), Qt::DragMoveCursor);  // no drag.ico
    moveTo(f, itemCentre(f, 4));
    release(f, itemCentre(f, 4));
    QCOMPARE(listTexts(*f.ListView1), QStringList({"d", "b", "c", "a"}));
    QCOMPARE(selectedPosition(*f.ListView1), 4);

    // And back up, from the item now selected.
    press(f, 4);
    moveTo(f, itemCentre(f, 3));
    moveTo(f, itemCentre(f, 2));
    release(f, itemCentre(f, 2));
    QCOMPARE(listTexts(*f.ListView1), QStringList({"d", "a", "b", "c"}));
  }

  void equalTextsAreNotTraded() {
    Form1& f = show({"/x.xls", "/x.xls", "/y.xls"});
    press(f, 1);
    moveTo(f, itemCentre(f, 2));
    QCOMPARE(listTexts(*f.ListView1), QStringList({"/x.xls", "/x.xls", "/y.xls"}));
    QCOMPARE(f.DragItem.row(), 0);  // the dragged path stayed where it was
    moveTo(f, itemCentre(f, 3));
    release(f, itemCentre(f, 3));
    QCOMPARE(listTexts(*f.ListView1), QStringList({"/y.xls", "/x.xls", "/x.xls"}));
  }

  void aPressBesideTheItemsDragsNothing() {
    Form1& f = show({"a", "b"});
    press(f, 1);
    release(f, itemCentre(f, 1));
    const QPoint below(20, f.ListView1->viewport()->height() - 3);
    QVERIFY(!f.ListView1->itemAt(below));
    mouse(f, QEvent::MouseButtonPress, below, Qt::LeftButton);
    moveTo(f, itemCentre(f, 2));
    release(f, itemCentre(f, 2));
    QCOMPARE(listTexts(*f.ListView1), QStringList({"a", "b"}));
  }

  void dragScrollsAtTheViewportEdges() {
    QStringList items;
    for (int i = 0; i < 40; ++i) items << QStringLiteral("/f%1.xls").arg(i, 2, 10, QChar(u'0'));
    Form1& f = show(items);
    QScrollBar* bar = f.ListView1->verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    press(f, 1);
    // Carry the path down the visible rows, then keep moving a little at the
    // bottom edge: every trade there brings the next row into view.
    QTreeWidgetItem* last = nullptr;
    for (int i = 1; i < f.ListView1->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = f.ListView1->topLevelItem(i);
      const QRect r = f.ListView1->visualItemRect(item);
      if (r.bottom() >= f.ListView1->viewport()->height()) break;
      last = item;
      moveTo(f, r.center());
    }
    QVERIFY(last);
    const int bottomY = f.ListView1->viewport()->height() - 4;
    for (int step = 0; step < 10; ++step) moveTo(f, QPoint(30, bottomY - (step % 2)));
    release(f, QPoint(30, bottomY));
    QVERIFY(bar->value() > 0);
    const int at = selectedPosition(*f.ListView1);
    QCOMPARE(oq::ui::ListItemText(*f.ListView1, at - 1), QStringLiteral("/f00.xls"));
    QVERIFY(at > 10);
    // The others kept their order.
    QStringList others = listTexts(*f.ListView1);
    others.removeAt(at - 1);
    QCOMPARE(others, items.mid(1));
    // And back up at the top edge.
    const int before = bar->value();
    press(f, at);
    for (int step = 0; step < 60; ++step) moveTo(f, QPoint(30, 3 + (step % 2)));
    release(f, QPoint(30, 3));
    QVERIFY(bar->value() < before);
  }

  void dropsFilesAndFoldersInOrder() {
    writeFile(data("one.txt"));
    writeFile(data("A/a1.xls"));
    writeFile(data("A/~$a1.xls"));
    writeFile(data("A/Sub/s.csv"));
    writeFile(data("two.xlsx"));
    writeFile(data("B/b.xls"));
    Form1& f = load({"/already.xls"});
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(data("one.txt")), QUrl::fromLocalFile(data("A")),
                  QUrl(QStringLiteral("https://example.org/x.xls")), QUrl::fromLocalFile(data("two.xlsx")),
                  QUrl::fromLocalFile(data("B") + "/"), QUrl::fromLocalFile(QStringLiteral("/no/such/file.xls"))});
    QVERIFY(drop(f, mime));
    QCOMPARE(listTexts(*f.ListView1),
             QStringList({"/already.xls", data("one.txt"), data("A/a1.xls"), data("A/Sub/s.csv"), data("two.xlsx"),
                          data("B/b.xls"), "/no/such/file.xls"}));
    QVERIFY(dialogs_.asked().empty());
    QCOMPARE(f.MousePointer(), oq::ui::kPointerDefault);

    // Dropped while busy: taken all the same, after what is listed.
    f.setMousePointer(oq::ui::kPointerHourglass);
    QMimeData again;
    again.setUrls({QUrl::fromLocalFile(data("B"))});
    QVERIFY(drop(f, again));
    QCOMPARE(listTexts(*f.ListView1).last(), data("B/b.xls"));
    QCOMPARE(f.MousePointer(), oq::ui::kPointerHourglass);
  }

  // Sources offer copy and move and propose the move: the list answers copy,
  // so that the source never deletes what was dropped. One that offers only a
  // move is refused.
  void aDropProposingMoveIsAnsweredWithCopy() {
    writeFile(data("one.xls"));
    Form1& f = load({});
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(data("one.xls"))});
    QWidget* vp = f.ListView1->viewport();
    const QPoint at(20, 20);
    const Qt::DropActions both = Qt::CopyAction | Qt::MoveAction;
    // Shift held: the move is what the source proposes.
    QDragEnterEvent enter(at, both, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(enter.proposedAction(), Qt::MoveAction);
    QApplication::sendEvent(vp, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDragMoveEvent move(at, both, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(vp, &move);
    QCOMPARE(move.dropAction(), Qt::CopyAction);
    QDropEvent dropped(QPointF(at), both, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(vp, &dropped);
    QApplication::processEvents();
    QVERIFY(dropped.isAccepted());
    QCOMPARE(dropped.dropAction(), Qt::CopyAction);
    QCOMPARE(listTexts(*f.ListView1), QStringList({data("one.xls")}));

    QDragEnterEvent moveOnly(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(vp, &moveOnly);
    QVERIFY(!moveOnly.isAccepted());
    QDropEvent movedDrop(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(vp, &movedDrop);
    QApplication::processEvents();
    QVERIFY(!movedDrop.isAccepted());
    QCOMPARE(listTexts(*f.ListView1).size(), 1);
  }

  void dataWithoutLocalFilesIsRefused() {
    Form1& f = load({"/a.xls"});
    QMimeData text;
    text.setText(data("one.txt"));
    QVERIFY(!f.ListView1_OLEDragOver(text));
    QVERIFY(!drop(f, text));
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/a.xlsx"))});
    QVERIFY(!f.ListView1_OLEDragOver(web));
    QVERIFY(!drop(f, web));
    // A drop that arrives without an accepted enter changes nothing either.
    QDropEvent stray(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.ListView1->viewport(), &stray);
    QApplication::processEvents();
    QCOMPARE(listTexts(*f.ListView1), QStringList({"/a.xls"}));
  }

  void folderButtonImportsTheTree() {
    writeFile(data("Data/a.xls"));
    writeFile(data("Data/X/x.xls"));
    writeFile(data("Data/X/Deep/d.xls"));
    writeFile(data("Data/Y/y.xls"));
    writeFile(data("Data/Y/notes.txt"));
    writeFile(data("Data/Y/sheet.ODS"));
    writeFile(data("Data/X/flat.fods"));
    writeFile(data("Data/~$a.xls"));
    Form1& f = load();
    dialogs_.answerInput(QStringLiteral("xl*;ods;fods"));
    dialogs_.answerFolder(data("Data"));
    f.PushButton4->click();
    QCOMPARE(listTexts(*f.ListView1),
             QStringList({data("Data/a.xls"), data("Data/X/flat.fods"), data("Data/X/x.xls"), data("Data/Y/sheet.ODS"),
                          data("Data/Y/y.xls"), data("Data/X/Deep/d.xls")}));
    const auto inputs = dialogs_.asked(Kind::Input);
    QCOMPARE(inputs.size(), size_t(1));
    QCOMPARE(inputs[0].text, QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all txt "
                                            "files, doc for all doc files, etc.)"));
    // Until the user types others, the spreadsheet programs' own families.
    QCOMPARE(inputs[0].initial, QStringLiteral("xl*;ods;fods"));
    QCOMPARE(inputs[0].title, oq::AppTitle());
    const auto pickers = dialogs_.asked(Kind::FolderPicker);
    QCOMPARE(pickers.size(), size_t(1));
    QCOMPARE(pickers[0].title, QStringLiteral("Please select folder:"));
    QCOMPARE(pickers[0].initial, QString());
    QCOMPARE(stored("Extension"), QStringLiteral("xl*;ods;fods"));
    QCOMPARE(stored("LastFolder"), data("Data"));
    QCOMPARE(f.MousePointer(), oq::ui::kPointerDefault);
    QVERIFY(messages().empty());

    // Next time: the last answers are offered; "*" takes every file.
    dialogs_ = ScriptedDialogs();
    dialogs_.answerInput(QStringLiteral("*"));
    dialogs_.answerFolder(data("Data/Y"));
    f.ListView1->clear();
    f.PushButton4_Click();
    QCOMPARE(dialogs_.asked(Kind::Input)[0].initial, QStringLiteral("xl*;ods;fods"));
    QCOMPARE(dialogs_.asked(Kind::FolderPicker)[0].initial, data("Data"));
    QCOMPARE(listTexts(*f.ListView1),
             QStringList({data("Data/Y/notes.txt"), data("Data/Y/sheet.ODS"), data("Data/Y/y.xls")}));
    QCOMPARE(stored("Extension"), QStringLiteral("*"));
  }

  void folderButtonCancelled() {
    writeFile(data("Data/a.xls"));
    Form1& f = load({"/kept.xls"});
    // Cancel in the extension box: nothing else is asked or stored.
    dialogs_.answerInput(std::nullopt);
    f.PushButton4_Click();
    QVERIFY(dialogs_.asked(Kind::FolderPicker).empty());
    QCOMPARE(stored("Extension"), QStringLiteral("<absent>"));
    // An emptied box is the same as Cancel.
    dialogs_.answerInput(QString());
    f.PushButton4_Click();
    QVERIFY(dialogs_.asked(Kind::FolderPicker).empty());
    // Cancel in the picker: the extension is already stored.
    dialogs_.answerInput(QStringLiteral("txt"));
    f.PushButton4_Click();  // the picker queue is empty: cancelled
    QCOMPARE(dialogs_.asked(Kind::FolderPicker).size(), size_t(1));
    QCOMPARE(stored("Extension"), QStringLiteral("txt"));
    QCOMPARE(stored("LastFolder"), QStringLiteral("<absent>"));
    QCOMPARE(listTexts(*f.ListView1), QStringList({"/kept.xls"}));
    QCOMPARE(f.MousePointer(), oq::ui::kPointerDefault);
    QVERIFY(messages().empty());
  }

  void noHandOverADisabledButtonAndTheHourglassOverTheTextBox() {
    Form1& f = show({});
    f.Option2->setChecked(true);
    QVERIFY(!f.PushButton8->isEnabled());
    QTest::mouseMove(f.PushButton1, QPoint(5, 5));
    QCOMPARE(f.MousePointer(), oq::ui::kPointerCustom);
    QTest::mouseMove(f.PushButton8, QPoint(5, 5));
    QCOMPARE(f.MousePointer(), oq::ui::kPointerDefault);
    // Events sent straight to the disabled button change nothing either.
    f.setMousePointer(oq::ui::kPointerCustom);
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), f.PushButton8->mapToGlobal(QPointF(3, 3)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(f.PushButton8, &move);
    QCOMPARE(f.MousePointer(), oq::ui::kPointerDefault);
    f.Option1->setChecked(true);
    QTest::mouseMove(f.PushButton8, QPoint(8, 6));
    QCOMPARE(f.MousePointer(), oq::ui::kPointerCustom);

    QCOMPARE(f.Text1->cursor().shape(), Qt::IBeamCursor);
    f.setMousePointer(oq::ui::kPointerHourglass);
    QCOMPARE(f.Text1->cursor().shape(), Qt::WaitCursor);
    QTest::mouseMove(f.Text1, QPoint(5, 5));
    QCOMPARE(f.MousePointer(), oq::ui::kPointerHourglass);
    f.setMousePointer(oq::ui::kPointerDefault);
    QCOMPARE(f.Text1->cursor().shape(), Qt::IBeamCursor);
  }
};

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
  qputenv("HOME", home.path().toUtf8());
  QApplication app(argc, argv);
  ListDragDropTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "list_drag_drop_test.moc"
