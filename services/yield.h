#pragma once
// Yielding to the event loop from long loops without paying for it per step:
// the callback runs QCoreApplication::processEvents() only when at least
// `intervalMs` have passed since the last time it did.

#include <functional>

namespace oq {

std::function<void()> MakeThrottledYield(int intervalMs = 15);

}  // namespace oq
