#include "ui/skin.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QRadioButton>

namespace oq {

namespace {

// The button face of the desktop's palette, with its own text colours, so
// that the text stays readable on a light and on a dark theme.
void paintButtonFace(QWidget& widget, const QPalette& desktop) {
  QPalette palette = widget.palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, desktop.color(group, QPalette::Button));
    palette.setColor(group, QPalette::WindowText, desktop.color(group, QPalette::ButtonText));
  }
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
}

// The control kinds that take the window's colour: option buttons, check
// boxes, frames (plain QFrame, not its list and editor descendants) and labels.
bool takesButtonFace(const QWidget& w) {
  return qobject_cast<const QRadioButton*>(&w) || qobject_cast<const QCheckBox*>(&w) ||
         qobject_cast<const QGroupBox*>(&w) || qobject_cast<const QLabel*>(&w) ||
         w.metaObject() == &QFrame::staticMetaObject;
}

}  // namespace

bool ApplySkin(QWidget& window, const QString& programFolder) {
  const std::optional<QString> sheet = SkinStyleSheet(programFolder);
  if (!sheet) return false;
  const QPalette desktop = QApplication::palette();
  paintButtonFace(window, desktop);
  for (QWidget* child : window.findChildren<QWidget*>()) {
    if (takesButtonFace(*child)) paintButtonFace(*child, desktop);
  }
  window.setStyleSheet(*sheet);
  return true;
}

}  // namespace oq
