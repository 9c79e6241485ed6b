#pragma once
// The window is laid out in twips; 15 of them make a pixel at 96 dots per inch.

#include <QRect>

namespace oq::ui {

constexpr int twipsToPixels(int twips) { return (twips * 2 + 15) / 30; }  // rounded

constexpr QRect twipsRect(int left, int top, int width, int height) {
  return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height));
}

}  // namespace oq::ui
