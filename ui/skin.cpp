#include "ui/skin.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QRadioButton>

namespace oq {

namespace {

void paintButtonFace(QWidget& widget, const QColor& face) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, face);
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
  const QColor face = QApplication::palette().color(QPalette::Button);
  paintButtonFace(window, face);
  for (QWidget* child : window.findChildren<QWidget*>()) {
    if (takesButtonFace(*child)) paintButtonFace(*child, face);
  }
  window.setStyleSheet(*sheet);
  return true;
}

}  // namespace oq
