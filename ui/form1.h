#pragma once
// Form1: the one window of the program. It holds the input file list, the
// export and output options and the progress bar, and its handlers carry the
// names the controls and events have always had (PushButton2_Click,
// Form_Load, ...), so that the numbered error reports keep pointing at them.

#include <QCursor>
#include <QPersistentModelIndex>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "engine/availability.h"
#include "engine/workbook.h"
#include "services/app_utils.h"
#include "services/dialogs.h"

class QComboBox;
class QMimeData;
class QTreeWidgetItem;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace oq::ui {

class PictureButton;
class TextProgressBar;

// The window's mouse pointer values.
inline constexpr int kPointerDefault = 0;     // the arrow
inline constexpr int kPointerHourglass = 11;  // busy: a run or a folder import
inline constexpr int kPointerCustom = 99;     // the hand of HAND-M.CUR

inline constexpr const char* kProgressBarRestText = "Progress Bar";

// Where a window whose frame is `frame` goes: centred in the screen's
// `available` area, or at its left or top edge where it is wider or taller,
// so that its title bar stays within reach.
QPoint PlaceInside(const QRect& frame, const QRect& available);

class Form1 : public QWidget {
  Q_OBJECT

 public:
  // `dialogs` answers every question the window asks; `readers` is where the
  // availability checks make and look for reader instances.
  explicit Form1(Dialogs& dialogs, const ReaderFactory& readers = builtinReaderFactory(), QWidget* parent = nullptr);
  ~Form1() override;

  // The controls, under their design names.
  QTreeWidget* ListView1 = nullptr;
  PictureButton* PushButton3 = nullptr;  // Move Up
  PictureButton* PushButton5 = nullptr;  // Move Down
  QPushButton* PushButton1 = nullptr;    // Add Excel File(s)
  QPushButton* PushButton4 = nullptr;    // Add All Excel Files In Folder
  QPushButton* PushButton6 = nullptr;    // Clear List
  QPushButton* PushButton7 = nullptr;    // Load Sample/Example Files
  QGroupBox* Frame1 = nullptr;           // Export Option
  QComboBox* Combo1 = nullptr;
  QGroupBox* Frame3 = nullptr;  // Save Option
  QRadioButton* Option1 = nullptr;
  QGroupBox* Frame2 = nullptr;
  QLineEdit* Text1 = nullptr;
  QPushButton* PushButton8 = nullptr;  // "..."
  QRadioButton* Option2 = nullptr;
  QPushButton* PushButton2 = nullptr;  // Start Converting To YAML
  TextProgressBar* ProgressBar1 = nullptr;

  // Where HAND-M.CUR, Samples/ and x/o.cjs are looked up; the executable's
  // folder unless set before Form_Load.
  void setProgramFolder(const QString& folder) { programFolder_ = folder; }
  const QString& programFolder() const { return programFolder_; }
  // Where the run opens workbooks: the built-in readers unless set.
  using WorkbookOpener = std::function<std::unique_ptr<Workbook>(const std::string& path)>;
  void setWorkbookOpener(WorkbookOpener opener) { opener_ = std::move(opener); }
  // The draw that decides whether this start visits the maker's page.
  void setRandomFraction(RandomFraction random) { random_ = std::move(random); }
  // How much work the window lets pass between two turns of its event loop
  // during a run (15 ms unless set); 0 gives it a turn at every
  // cell, which a test needs to see the run's yields on a fast machine.
  void setYieldInterval(int intervalMs);

  // The load steps. False when no reader can be created: the user has been
  // told, and the program must end at once.
  bool Form_Load();

  // The mouse pointer of the window (kPointer...). The hourglass is the busy
  // state that refuses removing, clearing and moving list items.
  int MousePointer() const { return mousePointer_; }
  void setMousePointer(int value);
  bool isBusy() const { return mousePointer_ == kPointerHourglass; }
  bool hasMouseIcon() const { return mouseIcon_.has_value(); }
  const std::optional<QCursor>& mouseIcon() const { return mouseIcon_; }

  // Output and export options.
  void Option1_Click();
  void Option2_Click();
  void Combo1_Click();
  void Text1_Change();
  void PushButton8_Click();

  // The input file list.
  void PushButton1_Click();
  void ListView1_DblClick();
  void ListView1_KeyDown(int key, Qt::KeyboardModifiers shift);
  void PushButton6_Click();
  void PushButton7_Click();
  // "Add All Excel Files In Folder": an extension, a folder, and every
  // matching file of its tree.
  void PushButton4_Click();

  // Drag and drop onto the list, and its order.
  // True when the dragged data offers local file paths (it may be dropped).
  bool ListView1_OLEDragOver(const QMimeData& data) const;
  // Appends the dropped files in the order of the data; a folder as its tree.
  void ListView1_OLEDragDrop(const QMimeData& data);
  void PushButton3_Click();  // Move Up
  void PushButton5_Click();  // Move Down
  void ListView1_ItemClick(QTreeWidgetItem* item);
  void ListView1_MouseDown();
  void ListView1_MouseMove(const QPoint& position);
  void ListView1_MouseUp();
  // The in-list drag: the button is down over the list; the item carrying the
  // dragged path; the item under the pointer during one move step.
  bool MouseIsDown = false;
  QPersistentModelIndex DragItem;
  QPersistentModelIndex HoverItem;
  // The list's own pointer: the drag pointer from drag.ico while an item is
  // held, otherwise the window's.
  bool listShowsDragPointer() const { return listDragPointer_; }

  // The conversion run of the Start button.
  void PushButton2_Click();
  // True from the moment a run is accepted until it ends; a second click of
  // the Start button meanwhile does nothing.
  bool IsConverting = false;

  // Where one workbook is the whole run, the bar shows how far it is (0 to 1).
  void showWorkbookDone(double fraction);

  // The progress bar's text.
  void setProgressText(const QString& text);
  QString progressText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 public:
  // The first showing places the window inside the screen's available area.
  void setVisible(bool visible) override;

 private:
  void buildControls();
  void describeForScreenReaders();
  void matchHeaderToTheme();
  void takeThemeGround();
  // Centred in the screen's available area, its title bar always on it.
  void placeOnScreen();
  void loadMouseIcon(const QString& path);
  void applyCursor();
  void hoverToDefault();
  void hoverToCustom();
  void removeSelectedItem();
  bool listEvent(QObject* watched, QEvent* event);
  void setListDragPointer(bool on);
  // The tree import of the folder button and of a dropped folder.
  void importFolderTree(const QString& folder, const QString& pattern,
                        const std::function<void(int, const std::string&)>& stepFailed);
  // One pass of the window's event loop; false once the window is closing.
  bool yieldOnce();
  void DeleteOutputFile(const QString& path);

  Dialogs& dialogs_;
  // What a run's reports leave for its closing message.
  struct RunFailures {
    bool active = false;    // a run is converting its entries
    bool silenced = false;  // the user asked to see no further reports
    QString entry;          // the file name of the entry being converted
    QString reason;         // the first report of that entry, on one line
    bool entryFailed = false;
    int converted = 0;
    QStringList failed;  // "name: reason" of every entry that failed
  };
  // Shows reports until the window closes; after that a closing run says
  // nothing. During a run each report is kept for the closing message, and
  // shown unless the user asked for no more.
  class WindowReporter final : public ErrorReporter {
   public:
    WindowReporter(Dialogs& dialogs, const bool& closing, RunFailures& run)
        : dialogs_(dialogs), shown_(dialogs), closing_(closing), run_(run) {}
    void report(const ErrorReport& report) override;

   private:
    Dialogs& dialogs_;
    DialogErrorReporter shown_;
    const bool& closing_;
    RunFailures& run_;
  };
  bool closing_ = false;
  RunFailures run_;
  WindowReporter reporter_;
  // The actions that do nothing while the window is busy look it.
  void showBusyActions();
  void finishEntry(bool converted);
  QString closingMessage() const;
  const ReaderFactory& readers_;
  QString programFolder_;
  RandomFraction random_;
  WorkbookOpener opener_;
  std::function<void()> yield_;
  int mousePointer_ = kPointerDefault;
  std::optional<QCursor> mouseIcon_;
  std::optional<QCursor> dragIcon_;  // loaded at the first item click
  bool listDragPointer_ = false;
  QString lastFolderDot_;  // start folder of the output-folder browser
  bool centred_ = false;
};

}  // namespace oq::ui
