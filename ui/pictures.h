#pragma once
// Pictures drawn by the program itself: the arrows of "Move Up" and "Move
// Down", and the application's icon.

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace oq::ui {

QPixmap moveUpPicture();    // 32 x 32
QPixmap moveDownPicture();  // 32 x 32
QIcon applicationIcon();
// The application's icon drawn at `size` pixels square; also the source of the
// installed launcher icons (desktop/make_icons.cpp), so both always agree.
QImage applicationIconImage(int size);

}  // namespace oq::ui
