#pragma once
// What screen readers are told of the window where Qt's own accessible
// interfaces say something else: the window is a frame (not a filler), the
// export-mode box has a name of its own beside its value, and the progress
// bar's value is its text ("Processing: Sales.xlsx"), not a bare percentage.

namespace oq::ui {

// Installs the interfaces once; later calls do nothing.
void InstallAccessibleInterfaces();

}  // namespace oq::ui
