#pragma once
// The optional skin of the main window: when x/o.cjs is in the program folder,
// the window, its frames, option buttons, check boxes and labels take the
// button-face colour, then the file's Qt style sheet is applied. Without the
// file nothing changes.
//
// The colours go through the widgets' palettes, so the window's own "white
// until skinned" look should be made with palettes too (a style sheet of the
// window's own would be replaced by the skin's).

#include <QString>
#include <QWidget>

#include "services/app_utils.h"

namespace oq {

// True when a skin was applied. Fails (RuntimeFailure) when the skin file is
// there but cannot be read.
bool ApplySkin(QWidget& window, const QString& programFolder = ProgramFolder());

}  // namespace oq
