#pragma once
// A focus ring that can be seen: the keyboard's place in the window drawn as a
// solid ring in the theme's highlight colour, on a light as on a dark theme.
// The style's own ring is a faint tint that vanishes on both.

#include <QColor>
#include <QWidget>

namespace oq::ui {

// The contrast ratio of two colours (WCAG 2, from 1 to 21; 3 is what a mark
// needs, 4.5 what text needs).
double ContrastRatio(const QColor& a, const QColor& b);

// Gives `window` and every control in it the clear focus ring. The style
// object belongs to the window.
void ShowFocusClearly(QWidget& window);

}  // namespace oq::ui
