#pragma once
// A progress bar that shows its text exactly as set. QProgressBar reads its
// text as a format ("%p", "%v" and "%m" are replaced), which would garble a
// file name such as "50%value.xlsx".

#include <QAccessible>
#include <QProgressBar>

namespace oq::ui {

class TextProgressBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
    // A screen reader reads the text as the bar's value.
    if (QAccessible::isActive()) {
      QAccessibleValueChangeEvent event(this, text_);
      QAccessible::updateAccessibility(&event);
    }
  }
  QString text() const override { return text_; }

 protected:
  // The style draws the bar, and the text goes across it in full strength:
  // some styles (Adwaita) draw a bar's text beside it, half transparent,
  // which no text colour keeps readable on a dark ground.
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

}  // namespace oq::ui
