#pragma once
// A push button with its picture above the caption, the caption wrapped onto as
// many lines as the button's width needs (the tall, narrow Move buttons).

#include <QPixmap>
#include <QPushButton>

namespace oq::ui {

class PictureButton : public QPushButton {
  Q_OBJECT
 public:
  PictureButton(const QString& caption, const QPixmap& picture, QWidget* parent = nullptr);

  const QPixmap& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
};

}  // namespace oq::ui
