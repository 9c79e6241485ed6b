#pragma once
// The one exception every reader throws when a parse is no longer wanted, kept
// apart so that a scanner or record reader can throw it without knowing the
// reader interface.

namespace oq {

// Thrown by a worksheet parse when whoever waits for it has gone: its workbook
// closed, or the run stopped.
struct ParseCancelled {};

}  // namespace oq
