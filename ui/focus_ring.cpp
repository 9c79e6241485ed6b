#include "ui/focus_ring.h"

#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <algorithm>
#include <cmath>

namespace oq::ui {

namespace {

// WCAG 2 relative luminance.
double luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The theme's highlight colour, made lighter on a dark ground or darker on a
// light one until it stands out from the ground as a mark must (3 to 1), with
// room for the shading styles give a button's face.
QColor ringColour(const QPalette& palette, const QColor& ground) {
  constexpr double kWanted = 3.6;
  QColor colour = palette.color(QPalette::Active, QPalette::Highlight);
  const bool darkGround = luminance(ground) < 0.18;
  for (int step = 0; step < 12 && ContrastRatio(colour, ground) < kWanted; ++step)
    colour = darkGround ? colour.lighter(115) : colour.darker(115);
  if (ContrastRatio(colour, ground) < kWanted) colour = darkGround ? Qt::white : Qt::black;
  return colour;
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

class FocusRingStyle final : public QProxyStyle {
 public:
  // Wraps the application's style as it is when the window is built.
  FocusRingStyle() : QProxyStyle(nullptr) {}

  // Push buttons: the style marks their focus by a tint of the frame alone.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_PushButton && shown(*option)) {
      const QRect inside = option->rect.adjusted(3, 3, -3, -3);
      ring(inside, ringColour(option->palette, option->palette.color(QPalette::Button)), painter);
    }
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect && shown(*option)) {
      const QPalette::ColorRole ground = widget ? widget->backgroundRole() : QPalette::Window;
      ring(option->rect, ringColour(option->palette, option->palette.color(ground)), painter);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

 private:
  static constexpr int kWidth = 2;

  // Only where the keyboard moved the focus, as the style does it: a click
  // shows no ring.
  static bool shown(const QStyleOption& option) {
    return (option.state & State_HasFocus) && (option.state & State_KeyboardFocusChange);
  }

  static void ring(const QRect& rect, const QColor& colour, QPainter* painter) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    QPen pen(colour);
    pen.setWidth(kWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The pen straddles the path: inset by half its width to stay inside.
    painter->drawRect(QRectF(rect).adjusted(kWidth / 2.0, kWidth / 2.0, -kWidth / 2.0, -kWidth / 2.0));
    painter->restore();
  }
};

}  // namespace

void ShowFocusClearly(QWidget& window) {
  auto* style = new FocusRingStyle;
  style->setParent(&window);
  window.setStyle(style);
  for (QWidget* child : window.findChildren<QWidget*>()) child->setStyle(style);
}

}  // namespace oq::ui
