#pragma once
// A focus ring that can be seen: the keyboard's place in the window drawn as a
// solid ring in the theme's highlight colour, on a light as on a dark theme.
// The style's own ring is a faint tint that vanishes on both.

#include <QWidget>

namespace oq::ui {

// Gives `window` and every control in it the clear focus ring. The style
// object belongs to the window.
void ShowFocusClearly(QWidget& window);

}  // namespace oq::ui
