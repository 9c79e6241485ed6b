#include "ui/pictures.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

namespace oq::ui {

namespace {

// A broad arrow pointing up, filled with a vertical gradient and outlined, on a
// transparent ground.
QPixmap arrowUp(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);

  QPainterPath arrow;
  arrow.moveTo(16, 2);
  arrow.lineTo(30, 16);
  arrow.lineTo(21, 16);
  arrow.lineTo(21, 30);
  arrow.lineTo(11, 30);
  arrow.lineTo(11, 16);
  arrow.lineTo(2, 16);
  arrow.closeSubpath();

  QLinearGradient fill(0, 2, 0, 30);
  fill.setColorAt(0.0, QColor(0x6f, 0xb4, 0xf2));
  fill.setColorAt(1.0, QColor(0x1c, 0x5f, 0xb8));
  p.setBrush(fill);
  p.setPen(QPen(QColor(0x12, 0x3f, 0x7a), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(arrow);
  return pixmap;
}

}  // namespace

QPixmap moveUpPicture() { return arrowUp(32); }

QPixmap moveDownPicture() { return arrowUp(32).transformed(QTransform().rotate(180)); }

QImage applicationIconImage(int size) {
  // A sheet of grid lines with a folded corner and a green band of data.
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  QPainterPath sheet;
  sheet.moveTo(5, 2);
  sheet.lineTo(21, 2);
  sheet.lineTo(27, 8);
  sheet.lineTo(27, 30);
  sheet.lineTo(5, 30);
  sheet.closeSubpath();
  p.setPen(QPen(QColor(0x33, 0x55, 0x33), 1.2));
  p.setBrush(Qt::white);
  p.drawPath(sheet);
  p.setPen(QPen(QColor(0x9a, 0xb8, 0x9a), 0.8));
  for (int y = 11; y <= 27; y += 4) p.drawLine(QPointF(8, y), QPointF(24, y));
  p.drawLine(QPointF(14, 9), QPointF(14, 27));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x21, 0x8a, 0x3d));
  p.drawRect(QRectF(8, 7, 13, 3));
  return image;
}

QIcon applicationIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(applicationIconImage(size)));
  return icon;
}

}  // namespace oq::ui
