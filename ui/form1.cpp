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
#include "ui/accessible.h"
#include "ui/focus_ring.h"
#include "ui/input_list.h"
#include "ui/picture_button.h"
#include "ui/pictures.h"
#include "ui/progress_bar.h"
#include "ui/skin.h"
#include "ui/trap.h"
#include "ui/twips.h"

namespace oq::ui {

namespace {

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

// The most a window manager's title bar is taken to need above the window
// before it has been shown once.
constexpr int kTitleBarAllowance = 40;

}  // namespace

Form1::Form1(Dialogs& dialogs, const ReaderFactory& readers, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs),
      reporter_(dialogs, closing_, run_),
      readers_(readers),
      programFolder_(ProgramFolder()),
      yield_(MakeThrottledYield()) {
  buildControls();
}

Form1::~Form1() = default;

void Form1::setYieldInterval(int intervalMs) { yield_ = MakeThrottledYield(intervalMs); }

void Form1::buildControls() {
  setObjectName(QStringLiteral("Form1"));
  setFixedSize(twipsToPixels(8040), twipsToPixels(7515));
  setFont(windowFont());
  takeThemeGround();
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
  // A long path loses its middle, not its file name; the row's tooltip has it whole.
  ListView1->setTextElideMode(Qt::ElideMiddle);
  ListView1->header()->setStretchLastSection(false);
  ListView1->header()->setSectionsMovable(false);
  ListView1->setToolTip(QString::fromLatin1(kListToolTip));
  // The column and its heading come with the load steps.
  ListView1->setColumnCount(1);
  ListView1->setHeaderLabels({QString()});
  // Files and folders may be dropped onto the list; its own items are moved
  // by the in-list drag, never dragged out.
  ListView1->setAcceptDrops(true);
  ListView1->viewport()->setAcceptDrops(true);
  ListView1->setDragEnabled(false);

  PushButton3 = new PictureButton(QStringLiteral("Move &Up"), moveUpPicture(), this);
  button(PushButton3, "PushButton3", twipsRect(7080, 120, 840, 1200));
  PushButton5 = new PictureButton(QStringLiteral("Move &Down"), moveDownPicture(), this);
  button(PushButton5, "PushButton5", twipsRect(7080, 1440, 840, 1200));

  PushButton1 = button(new QPushButton(QStringLiteral("&Add Excel File(s)"), this), "PushButton1",
                       twipsRect(120, 2750, 3840, 405));
  PushButton4 = button(new QPushButton(QStringLiteral("Add All Excel Files In &Folder"), this), "PushButton4",
                       twipsRect(4080, 2750, 3840, 405));
  PushButton6 =
      button(new QPushButton(QStringLiteral("&Clear List"), this), "PushButton6", twipsRect(120, 3260, 3840, 405));
  PushButton7 = button(new QPushButton(QStringLiteral("&Load Sample/Example Files"), this), "PushButton7",
                       twipsRect(4080, 3260, 3840, 405));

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
  PushButton8 = button(new QPushButton(QStringLiteral("..."), Frame2), "PushButton8", twipsRect(6000, 300, 600, 345));
  Option2 = new QRadioButton(QStringLiteral("Save results in folder of original file"), Frame3);
  Option2->setObjectName(QStringLiteral("Option2"));
  Option2->setGeometry(twipsRect(240, 1410, 3615, 255));

  PushButton2 = button(new QPushButton(QStringLiteral("&Start Converting To YAML"), this), "PushButton2",
                       twipsRect(120, 6480, 7800, 405));

  ProgressBar1 = new TextProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(twipsRect(120, 7000, 7800, 405));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);  // a fresh bar sits below its range and shows no text
  ProgressBar1->setTextVisible(true);
  ProgressBar1->setAlignment(Qt::AlignCenter);
  setProgressText(QString::fromLatin1(kProgressBarRestText));

  describeForScreenReaders();
  ShowFocusClearly(*this);
  matchHeaderToTheme();

  // The hover rule: moving over these turns the pointer into the arrow or the
  // hand. Each control keeps its mouse moves to itself, so that moving over a
  // control without a rule of its own (the combo box, the bar) leaves the
  // pointer as it was instead of reaching the window's background.
  for (QWidget* w : std::initializer_list<QWidget*>{Frame1, Frame2, Frame3, Option1, Option2, Text1,
                                                    ListView1->viewport(), PushButton1, PushButton2, PushButton3,
                                                    PushButton4, PushButton5, PushButton6, PushButton7, PushButton8}) {
    w->setMouseTracking(true);
    w->installEventFilter(this);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{ListView1, PushButton1, PushButton2, PushButton3, PushButton4,
                                                    PushButton5, PushButton6, PushButton7, PushButton8, Frame1, Frame2,
                                                    Frame3, Option1, Option2, Text1, Combo1, ProgressBar1}) {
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
  connect(PushButton3, &QPushButton::clicked, this, [this] { PushButton3_Click(); });
  connect(PushButton4, &QPushButton::clicked, this, [this] { PushButton4_Click(); });
  connect(PushButton5, &QPushButton::clicked, this, [this] { PushButton5_Click(); });
  connect(ListView1, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem* item) { ListView1_ItemClick(item); });
  connect(PushButton6, &QPushButton::clicked, this, [this] { PushButton6_Click(); });
  connect(PushButton7, &QPushButton::clicked, this, [this] { PushButton7_Click(); });
  connect(PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Click(); });
}

void Form1::describeForScreenReaders() {
  InstallAccessibleInterfaces();
  // A screen reader reads a control's name, then its description; controls
  // whose text tells nothing ("...", a picture, an empty field) get both.
  struct Said {
    QWidget* control;
    const char* name;         // nullptr: the control's own text
    const char* description;  // nullptr: none beyond the name
  };
  const Said said[] = {
      {ListView1, "Excel File(s)", kListToolTip},
      {PushButton3, nullptr, "Moves the selected file one place up the list."},
      {PushButton5, nullptr, "Moves the selected file one place down the list."},
      {PushButton1, nullptr, "Chooses workbooks to add to the list."},
      {PushButton4, nullptr, "Adds every workbook of a folder and its sub-folders to the list."},
      {PushButton6, nullptr, "Removes every file from the list."},
      {PushButton7, nullptr, "Adds the sample workbooks to the list."},
      {Combo1, "Export option", "What each YAML file holds."},
      {Frame2, "Output folder", nullptr},
      {Text1, "Output folder", "The folder the YAML files are saved in."},
      {PushButton8, "Browse for the output folder", nullptr},
      {PushButton2, nullptr, "Converts every listed workbook into YAML files."},
      {ProgressBar1, "Progress", nullptr},
  };
  for (const Said& s : said) {
    if (s.name) s.control->setAccessibleName(QString::fromLatin1(s.name));
    if (s.description) s.control->setAccessibleDescription(QString::fromLatin1(s.description));
  }
  // The pictures of the Move buttons say what their captions say.
  PushButton3->setToolTip(PushButton3->accessibleDescription());
  PushButton5->setToolTip(PushButton5->accessibleDescription());
}

void Form1::takeThemeGround() {
  // The ground is the theme's: on a dark one, a white ground left its light
  // texts unreadable, since styles draw titles and labels with other roles
  // than the window's text. A light theme keeps the white ground the window
  // was drawn for, with its texts dark enough to read on it.
  const QPalette theme = QApplication::palette(this);
  QPalette ground = theme;
  if (theme.color(QPalette::Window).lightness() >= 128) {
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      ground.setColor(group, QPalette::Window, Qt::white);
    }
    // Disabled texts stay faint, but not fainter than text may be.
    const QColor text = theme.color(QPalette::Active, QPalette::WindowText);
    QColor faded = theme.color(QPalette::Disabled, QPalette::WindowText);
    for (int step = 1; step <= 10 && ContrastRatio(faded, Qt::white) < 4.5; ++step) {
      const QColor from = theme.color(QPalette::Disabled, QPalette::WindowText);
      faded = QColor::fromRgbF(from.redF() + (text.redF() - from.redF()) * step / 10,
                               from.greenF() + (text.greenF() - from.greenF()) * step / 10,
                               from.blueF() + (text.blueF() - from.blueF()) * step / 10);
    }
    ground.setColor(QPalette::Disabled, QPalette::WindowText, faded);
  }
  setPalette(ground);
}

void Form1::matchHeaderToTheme() {
  // The window's own white ground must not reach the part of the list's
  // heading beyond its column, which the style paints with the window colour:
  // on a dark theme it showed as a white strip beside dark headings.
  QHeaderView* header = ListView1->header();
  QPalette palette = header->palette();
  const QPalette theme = QApplication::palette(header);
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, theme.color(group, QPalette::Window));
    palette.setColor(group, QPalette::WindowText, theme.color(group, QPalette::WindowText));
  }
  // Some styles (Adwaita) draw the heading and the bar's text half
  // transparent, which leaves the theme's text colour too faint on its
  // ground: the strongest colour on that ground keeps it readable.
  const auto strongest = [](const QPalette& p) {
    return p.color(QPalette::Window).lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
  };
  palette.setColor(QPalette::Active, QPalette::WindowText, strongest(theme));
  palette.setColor(QPalette::Inactive, QPalette::WindowText, strongest(theme));
  header->setPalette(palette);
  QPalette bar = ProgressBar1->palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    bar.setColor(group, QPalette::WindowText, strongest(bar));
  }
  ProgressBar1->setPalette(bar);
}

void Form1::changeEvent(QEvent* event) {
  // A theme changed while the window is open reaches it as a palette change.
  if (event->type() == QEvent::ApplicationPaletteChange && ListView1) takeThemeGround();
  const bool palette = event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange;
  if (palette && ListView1) matchHeaderToTheme();
  QWidget::changeEvent(event);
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
  showBusyActions();
}

void Form1::applyCursor() {
  const int value = mousePointer_;
  // The text box shows its own I-beam, which would hide the busy state.
  Text1->setCursor(value == kPointerHourglass ? Qt::WaitCursor : Qt::IBeamCursor);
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
  if (listEvent(watched, event)) return true;
  switch (event->type()) {
    case QEvent::MouseMove: {
      // The hand promises a click: not over a button that cannot be clicked
      // (the "..." button while the output goes beside each input).
      const auto* button = qobject_cast<QPushButton*>(watched);
      if (button && button->isEnabled()) {
        hoverToCustom();
      } else if (watched != ListView1->viewport()) {
        hoverToDefault();  // the list's own move handler resets the pointer
      }
      break;
    }
    case QEvent::MouseButtonDblClick:
      if (watched == ListView1->viewport()) {
        // The press before it has already selected the item under the pointer.
        ListView1_DblClick();
        return true;
      }
      break;
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (watched == ListView1) {
        ListView1_KeyDown(key->key(), key->modifiers());
        break;
      }
      // Enter presses the focused button, as Space does; the buttons of a
      // window (not a dialog) would otherwise ignore it.
      auto* button = qobject_cast<QPushButton*>(watched);
      const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
      const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
      if (button && enter && mods == Qt::NoModifier && !key->isAutoRepeat()) {
        if (button->isEnabled()) button->click();
        return true;
      }
      break;
    }
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
  hoverToDefault();
  QWidget::mouseMoveEvent(event);
}

QPoint PlaceInside(const QRect& frame, const QRect& available) {
  QRect placed = frame;
  placed.moveCenter(available.center());
  // Larger than the screen: its title bar and left edge stay reachable.
  if (placed.width() > available.width()) placed.moveLeft(available.left());
  if (placed.height() > available.height()) placed.moveTop(available.top());
  return placed.topLeft();
}

void Form1::setVisible(bool visible) {
  if (visible && !centred_) {
    centred_ = true;
    placeOnScreen();
  }
  QWidget::setVisible(visible);
}

void Form1::placeOnScreen() {
  const QScreen* screen = this->screen();
  if (!screen) return;
  // The frame the window manager adds is not known before the first showing;
  // its title bar is taken to need at most this allowance.
  QRect frame = frameGeometry();
  const bool frameKnown = frame.size() != size();
  if (!frameKnown) frame.setHeight(frame.height() + kTitleBarAllowance);
  const QPoint corner = PlaceInside(frame, screen->availableGeometry());
  // Before the window exists, its position is its frame's; once it exists,
  // that of its inside, with the frame's margins as far as they are known.
  if (testAttribute(Qt::WA_WState_Created) && !frameKnown) {
    move(corner + QPoint(0, kTitleBarAllowance));
  } else {
    move(corner);
  }
}

void Form1::showBusyActions() {
  for (QWidget* action : std::initializer_list<QWidget*>{PushButton6, PushButton3, PushButton5}) {
    action->setEnabled(!isBusy());
  }
  PushButton2->setEnabled(!IsConverting);
}

void Form1::setProgressText(const QString& text) { ProgressBar1->setText(text); }

QString Form1::progressText() const { return ProgressBar1->text(); }

}  // namespace oq::ui
