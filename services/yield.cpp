#include "services/yield.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

namespace oq {

std::function<void()> MakeThrottledYield(int intervalMs) {
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  return [timer, intervalMs] {
    if (timer->elapsed() < intervalMs) return;
    QCoreApplication::processEvents();
    timer->restart();
  };
}

}  // namespace oq
