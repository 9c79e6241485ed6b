#include "ui/picture_button.h"

#include <QIcon>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace oq::ui {

PictureButton::PictureButton(const QString& caption, const QPixmap& picture, QWidget* parent)
    : QPushButton(caption, parent), picture_(picture) {}

void PictureButton::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // The frame and the pressed look come from the style; the contents are ours.
  option.text.clear();
  option.icon = QIcon();
  p.drawControl(QStyle::CE_PushButton, option);

  const int margin = 4;
  const int shift = isDown() ? 1 : 0;
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  const QPixmap shown = QIcon(picture_).pixmap(picture_.size(), devicePixelRatio(), mode);
  const QSize pictureSize = picture_.size();
  const int top = margin + 2;
  p.drawPixmap((width() - pictureSize.width()) / 2 + shift, top + shift, shown);

  QRect textRect(margin + shift, top + pictureSize.height() + 2 + shift, width() - 2 * margin,
                 height() - top - pictureSize.height() - 2 - margin);
  p.drawItemText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic, palette(),
                 isEnabled(), text(), QPalette::ButtonText);
}

}  // namespace oq::ui
