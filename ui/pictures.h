#pragma once
// Pictures drawn by the program itself: the arrows of "Move Up" and "Move
// Down", and the application's icon.

#include <QIcon>
#include <QPixmap>

namespace oq::ui {

QPixmap moveUpPicture();    // 32 x 32
QPixmap moveDownPicture();  // 32 x 32
QIcon applicationIcon();

}  // namespace oq::ui
