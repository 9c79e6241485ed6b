#include "ui/progress_bar.h"

#include <QStyleOptionProgressBar>
#include <QStylePainter>

namespace oq::ui {

void TextProgressBar::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionProgressBar bar;
  initStyleOption(&bar);
  const bool showText = bar.textVisible && value() >= minimum();
  bar.textVisible = false;
  painter.drawControl(QStyle::CE_ProgressBar, bar);
  if (!showText || text_.isEmpty()) return;

  // Over the filled part the text takes the highlight's text colour, beside
  // it the window's, as the bars that draw their own text across them do.
  const QRect area = style()->subElementRect(QStyle::SE_ProgressBarContents, &bar, this);
  const qint64 span = qint64(maximum()) - minimum();
  const int filled = span > 0 ? int(area.width() * (qint64(value()) - minimum()) / span) : 0;
  QRect done = area;
  done.setWidth(filled);
  if (layoutDirection() == Qt::RightToLeft) done.moveRight(area.right());
  const QRegion rest = QRegion(rect()).subtracted(done);
  const int flags = int(alignment()) | Qt::TextSingleLine;
  painter.setClipRegion(rest);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), flags, text_);
  if (filled > 0) {
    painter.setClipRect(done);
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.drawText(rect(), flags, text_);
  }
}

}  // namespace oq::ui
