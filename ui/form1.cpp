#include "ui/form1.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeWidget>

#include "services/paths.h"
#include "services/runtime_failure.h"
#include "services/samples.h"
#include "services/settings.h"
#include "services/yield.h"
#include "ui/input_list.h"
#include "ui/picture_button.h"
#include "ui/pictures.h"
#include "ui/progress_bar.h"
#include "ui/skin.h"
#include "ui/trap.h"
#include "ui/twips.h"

namespace oq::ui {

namespace {

constexpr const char* kExportModes[] = {
    "Save all sheets to a YAML file",
    "Save each sheet to a YAML file",
    "Save each row to a YAML file",
    "Save each column to a YAML file",
};

constexpr const char* kListToolTip =
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.";

QFont arialBold(int pixelSize) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixelSize);
  font.setBold(true);
  return font;
}

// The two fonts of the window: Arial 9 pt bold for the window and everything
// that inherits it, Arial 11.25 pt bold for the push buttons (12 and 15 pixels
// at 96 dots per inch, the scale the layout is drawn for).
QFont windowFont() { return arialBold(12); }
QFont buttonFont() { return arialBold(15); }

// Sets an option button as code does: setting True selects it (and clears its
// partner), setting False clears it even when that leaves the pair without a
// selection.
void setOptionValue(QRadioButton& option, bool value) {
  if (value || !option.isChecked()) {
    option.setChecked(value);
    return;
  }
  option.setAutoExclusive(false);
  option.setChecked(false);
  option.setAutoExclusive(true);
}

// Error 380: an index the export-mode list does not have.
[[noreturn]] void invalidPropertyValue() { raiseFailure(380, "Invalid property value"); }

// The checks' boxes: no icon, no title of their own.
class DialogPrompts final : public AvailabilityPrompts {
 public:
  explicit DialogPrompts(Dialogs& dialogs) : dialogs_(dialogs) {}
  void inform(const std::string& text) override {
    dialogs_.message(QString::fromStdString(text));
  }
  bool askYesNo(const std::string& text) override {
    return dialogs_.message(QString::fromStdString(text), MessageButtons::YesNo) ==
           MessageAnswer::Yes;
  }

 private:
  Dialogs& dialogs_;
};

}  // namespace

Form1::Form1(Dialogs& dialogs, const ReaderFactory& readers, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      dialogs_(dialogs),
      reporter_(dialogs, closing_),
      readers_(readers),
      programFolder_(ProgramFolder()),
      yield_(MakeThrottledYield()) {
  buildControls();
}

Form1::~Form1() = default;

void Form1::buildControls() {
  setObjectName(QStringLiteral("Form1"));
  setFixedSize(twipsToPixels(8040), twipsToPixels(7515));
  setFont(windowFont());
  // White until a skin gives the window, its frames and option buttons the
  // button face. Palettes, not a style sheet, so that the skin's sheet can
  // take over. The text on it is set with it: a dark desktop theme's light
  // text would vanish on white.
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  white.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x78, 0x78, 0x78));
  setPalette(white);
  setAutoFillBackground(true);
  setMouseTracking(true);

  auto button = [this](QPushButton* b, const char* name, QRect geometry) {
    b->setObjectName(QString::fromLatin1(name));
    b->setFont(buttonFont());
    b->setGeometry(geometry);
    b->setAutoDefault(false);
    return b;
  };
  auto frame = [](QWidget* parent, const char* name, const QString& title, QRect geometry) {
    auto* f = new QGroupBox(title, parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setGeometry(geometry);
    return f;
  };

  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setGeometry(twipsRect(120, 120, 6840, 2535));
  ListView1->setRootIsDecorated(false);
  ListView1->setItemsExpandable(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  ListView1->header()->setStretchLastSection(false);
  ListView1->header()->setSectionsMovable(false);
  ListView1->setToolTip(QString::fromLatin1(kListToolTip));
  // The column and its heading come with the load steps.
  ListView1->setColumnCount(1);
  ListView1->setHeaderLabels({QString()});

  PushButton3 = new PictureButton(QStringLiteral("Move Up"), moveUpPicture(), this);
  button(PushButton3, "PushButton3", twipsRect(7080, 120, 840, 1200));
  PushButton5 = new PictureButton(QStringLiteral("Move Down"), moveDownPicture(), this);
  button(PushButton5, "PushButton5", twipsRect(7080, 1440, 840, 1200));

  PushButton1 = button(new QPushButton(QStringLiteral("Add Excel File(s)"), this), "PushButton1",
                       twipsRect(120, 2750, 3840, 405));
  PushButton4 = button(new QPushButton(QStringLiteral("Add All Excel Files In Folder"), this),
                       "PushButton4", twipsRect(4080, 2750, 3840, 405));
  PushButton6 = button(new QPushButton(QStringLiteral("Clear List"), this), "PushButton6",
                       twipsRect(120, 3260, 3840, 405));
  PushButton7 = button(new QPushButton(QStringLiteral("Load Sample/Example Files"), this),
                       "PushButton7", twipsRect(4080, 3260, 3840, 405));

  Frame1 = frame(this, "Frame1", QStringLiteral("Export Option"), twipsRect(120, 3700, 7800, 800));
  Combo1 = new QComboBox(Frame1);
  Combo1->setObjectName(QStringLiteral("Combo1"));
  Combo1->setEditable(false);
  Combo1->setGeometry(twipsRect(225, 300, 7335, 345));

  Frame3 = frame(this, "Frame3", QStringLiteral("Save Option"), twipsRect(120, 4540, 7800, 1815));
  Option1 = new QRadioButton(QStringLiteral("Save results to this folder:"), Frame3);
  Option1->setObjectName(QStringLiteral("Option1"));
  Option1->setGeometry(twipsRect(240, 300, 3615, 255));
  Option1->setChecked(true);
  Frame2 = frame(Frame3, "Frame2", QString(), twipsRect(480, 510, 6840, 810));
  Text1 = new QLineEdit(Frame2);
  Text1->setObjectName(QStringLiteral("Text1"));
  Text1->setGeometry(twipsRect(240, 300, 5670, 345));
  PushButton8 = button(new QPushButton(QStringLiteral("..."), Frame2), "PushButton8",
                       twipsRect(6000, 300, 600, 345));
  Option2 = new QRadioButton(QStringLiteral("Save results in folder of original file"), Frame3);
  Option2->setObjectName(QStringLiteral("Option2"));
  Option2->setGeometry(twipsRect(240, 1410, 3615, 255));

  PushButton2 = button(new QPushButton(QStringLiteral("Start Converting To YAML"), this),
                       "PushButton2", twipsRect(120, 6480, 7800, 405));

  ProgressBar1 = new TextProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(twipsRect(120, 7000, 7800, 405));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);  // a fresh bar sits below its range and shows no text
  ProgressBar1->setTextVisible(true);
  ProgressBar1->setAlignment(Qt::AlignCenter);
  setProgressText(QString::fromLatin1(kProgressBarRestText));

  // The hover rule: moving over these turns the pointer into the arrow or the
  // hand. Each control keeps its mouse moves to itself, so that moving over a
  // control without a rule of its own (the combo box, the bar) leaves the
  // pointer as it was instead of reaching the window's background.
  for (QWidget* w : std::initializer_list<QWidget*>{
           Frame1, Frame2, Frame3, Option1, Option2, Text1, ListView1->viewport(), PushButton1,
           PushButton2, PushButton3, PushButton4, PushButton5, PushButton6, PushButton7,
           PushButton8}) {
    w->setMouseTracking(true);
    w->installEventFilter(this);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{
           ListView1, PushButton1, PushButton2, PushButton3, PushButton4, PushButton5,
           PushButton6, PushButton7, PushButton8, Frame1, Frame2, Frame3, Option1, Option2, Text1,
           Combo1, ProgressBar1}) {
    w->setAttribute(Qt::WA_NoMousePropagation);
  }
  ListView1->installEventFilter(this);

  connect(Option1, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Option1_Click();
  });
  connect(Option2, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Option2_Click();
  });
  connect(Combo1, &QComboBox::currentIndexChanged, this, [this] { Combo1_Click(); });
  connect(Text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
  connect(PushButton8, &QPushButton::clicked, this, [this] { PushButton8_Click(); });
  connect(PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Click(); });
  connect(PushButton6, &QPushButton::clicked, this, [this] { PushButton6_Click(); });
  connect(PushButton7, &QPushButton::clicked, this, [this] { PushButton7_Click(); });
  connect(PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Click(); });
}

bool Form1::Form_Load() {
  Trap trap(reporter_, "Form_Load");
  trap.step(100, [&] { ApplySkin(*this, programFolder_); });
  const QString handFile = programFolder_ + QStringLiteral("/HAND-M.CUR");
  if (trap.test(102, [&] { return PathExists(handFile); })) {
    trap.step(104, [&] { loadMouseIcon(handFile); });
  }
  trap.step(106, [&] { OpenHomePageOccasionally(dialogs_, random_); });
  auto snapshotEmpty = [] {
    return GetSettingText(QString::fromLatin1(kSettingSnapshot), "").isEmpty();
  };
  if (trap.test(108, snapshotEmpty)) {
    trap.step(108, [&] { RecordSampleFiles(programFolder_, yield_); });
  }
  if (trap.test(128, snapshotEmpty)) {
    trap.step(128, [&] { RecordSampleFiles(programFolder_, yield_); });
  }
  trap.step(130, [&] {
    setWindowTitle(QString::fromLatin1(kProductName));
    setWindowIcon(applicationIcon());
    SetAppTitle();
  });
  trap.step(132, [&] { ListView1->setHeaderLabels({QStringLiteral("Excel File(s)")}); });
  trap.step(134, [&] { ListView1->setColumnWidth(0, twipsToPixels(6200)); });
  {
    // Filling the list must not count as choosing an entry: the stored mode
    // is restored below, and only then written back.
    const QSignalBlocker quiet(Combo1);
    int line = 136;
    for (const char* mode : kExportModes) {
      trap.step(line, [&] { Combo1->addItem(QString::fromLatin1(mode)); });
      line += 2;
    }
    Combo1->setCurrentIndex(-1);
  }
  trap.step(144, [&] {
    const int index =
        TextToWholeNumber(GetSettingText(QString::fromLatin1(kSettingDirections), 0));
    if (index < 0 || index >= Combo1->count()) invalidPropertyValue();
    Combo1->setCurrentIndex(index);
  });
  trap.step(146, [&] {
    Text1->setText(GetSettingText(QString::fromLatin1(kSettingOutputFolder), GetDesktopFolder()));
  });
  trap.step(148, [&] {
    setOptionValue(*Option1, TextToBoolean(GetSettingText(QString::fromLatin1(kSettingOption1), 1)));
  });
  trap.step(150, [&] {
    setOptionValue(*Option2, TextToBoolean(GetSettingText(QString::fromLatin1(kSettingOption2), 0)));
  });
  if (trap.test(152, [&] { return Option1->isChecked(); })) {
    trap.step(154, [&] { Frame2->setEnabled(true); });
  } else {
    trap.step(156, [&] { Frame2->setEnabled(false); });
  }
  bool creatable = true;
  trap.step(158, [&] {
    DialogPrompts prompts(dialogs_);
    creatable = CheckExcelCreatable(readers_, prompts);
  });
  return creatable;
}

void Form1::loadMouseIcon(const QString& path) {
  QPixmap picture(path);
  if (picture.isNull()) raiseFailure(481, "Invalid picture");
  // Qt reads the picture of a cursor file but not its hotspot.
  const std::optional<Hotspot> hotspot = ReadCursorHotspot(path);
  mouseIcon_ = hotspot ? QCursor(picture, hotspot->x, hotspot->y) : QCursor(picture, 0, 0);
  if (mousePointer_ == kPointerCustom) applyCursor();
}

void Form1::setMousePointer(int value) {
  // The routines set the hourglass for every row; the cursor is only touched
  // when the value changes.
  if (value == mousePointer_) return;
  mousePointer_ = value;
  applyCursor();
}

void Form1::applyCursor() {
  const int value = mousePointer_;
  if (value == kPointerHourglass) {
    setCursor(Qt::WaitCursor);
  } else if (value == kPointerCustom && mouseIcon_) {
    setCursor(*mouseIcon_);
  } else {
    setCursor(Qt::ArrowCursor);
  }
}

// Hovering never hides the busy state.
void Form1::hoverToDefault() {
  if (!isBusy()) setMousePointer(kPointerDefault);
}

void Form1::hoverToCustom() {
  if (!isBusy()) setMousePointer(kPointerCustom);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseMove:
      if (qobject_cast<QPushButton*>(watched)) {
        hoverToCustom();
      } else {
        hoverToDefault();
      }
      break;
    case QEvent::MouseButtonDblClick:
      if (watched == ListView1->viewport()) {
        // The press before it has already selected the item under the pointer.
        ListView1_DblClick();
        return true;
      }
      break;
    case QEvent::KeyPress:
      if (watched == ListView1) {
        const auto* key = static_cast<QKeyEvent*>(event);
        ListView1_KeyDown(key->key(), key->modifiers());
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
  hoverToDefault();
  QWidget::mouseMoveEvent(event);
}

void Form1::showEvent(QShowEvent* event) {
  if (!centred_) {
    centred_ = true;
    if (const QScreen* screen = this->screen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QWidget::showEvent(event);
}

void Form1::setProgressText(const QString& text) { ProgressBar1->setText(text); }

QString Form1::progressText() const { return ProgressBar1->text(); }

// ---- Output and export options ----

void Form1::Option1_Click() {
  SaveSettingText(QString::fromLatin1(kSettingOption1), BooleanToText(Option1->isChecked()));
  SaveSettingText(QString::fromLatin1(kSettingOption2), BooleanToText(Option2->isChecked()));
  Frame2->setEnabled(Option1->isChecked());
}

void Form1::Option2_Click() { Option1_Click(); }

void Form1::Combo1_Click() {
  SaveSettingText(QString::fromLatin1(kSettingDirections), NumberToText(Combo1->currentIndex()));
}

void Form1::Text1_Change() {
  SaveSettingText(QString::fromLatin1(kSettingOutputFolder), Text1->text());
}

void Form1::PushButton8_Click() {
  Trap trap(reporter_, "PushButton8_Click");
  QString chosen;
  trap.step(100, [&] { lastFolderDot_ = GetSettingText(QString::fromLatin1(kSettingLastFolderDot), ""); });
  trap.step(100, [&] {
    chosen = BrowseForFolder(dialogs_, QStringLiteral("Please select folder:"), lastFolderDot_);
  });
  if (trap.test(102, [&] { return chosen.isEmpty(); })) return;
  trap.step(104, [&] {
    lastFolderDot_ = chosen;
    SaveSettingText(QString::fromLatin1(kSettingLastFolderDot), lastFolderDot_);
  });
  if (trap.test(106, [&] { return !chosen.endsWith(QLatin1Char('/')); })) {
    trap.step(108, [&] { Text1->setText(chosen + QLatin1Char('/')); });
  } else {
    trap.step(110, [&] { Text1->setText(chosen); });
  }
}

// ---- The input file list ----

void Form1::PushButton1_Click() {
  Trap trap(reporter_, "PushButton1_Click");
  FileChoice choice;
  trap.step(112, [&] {
    choice = dialogs_.pickFiles(QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"),
                                QStringLiteral("Excel Files (*.xl*)"));
  });
  if (choice.overflow) {
    dialogs_.message(QStringLiteral("You've selected too many files to add.\r\r"
                                    "Please try adding via the \"Add All\" button."));
    return;
  }
  if (trap.test(114, [&] { return choice.paths.isEmpty(); })) return;
  if (trap.test(118, [&] { return choice.paths.size() == 1; })) {
    trap.step(120, [&] { AppendListItem(*ListView1, choice.paths.front()); });
    return;
  }
  // Several files: each is a folder and a name joined, so the join's doubled
  // separator (after the root folder) goes.
  for (const QString& path : choice.paths) {
    QString joined;
    trap.step(130, [&] { joined = CollapseBackslashes(path); });
    trap.step(132, [&] { AppendListItem(*ListView1, joined); });
  }
}

void Form1::removeSelectedItem() {
  if (isBusy()) return;
  if (ListView1->topLevelItemCount() == 0) return;
  const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
  if (selected.isEmpty()) return;
  delete selected.front();
}

void Form1::ListView1_DblClick() { removeSelectedItem(); }

void Form1::ListView1_KeyDown(int key, Qt::KeyboardModifiers) {
  if (key == Qt::Key_Delete) removeSelectedItem();
}

void Form1::PushButton6_Click() {
  Trap trap(reporter_, "PushButton6_Click");
  trap.step(100, [&] {
    if (!isBusy()) ListView1->clear();
  });
}

void Form1::PushButton7_Click() {
  Trap trap(reporter_, "PushButton7_Click");
  trap.step(100, [&] {
    ListViewPaths paths(*ListView1);
    LoadSampleFiles(paths, dialogs_, programFolder_, yield_);
  });
}

}  // namespace oq::ui
