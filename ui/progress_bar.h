#pragma once
// A progress bar that shows its text exactly as set. QProgressBar reads its
// text as a format ("%p", "%v" and "%m" are replaced), which would garble a
// file name such as "50%value.xlsx".

#include <QProgressBar>

namespace oq::ui {

class TextProgressBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
  }
  QString text() const override { return text_; }

 private:
  QString text_;
};

}  // namespace oq::ui
