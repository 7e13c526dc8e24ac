// Bounded waits for tests that need the event loop: the condition is checked
// while events are processed, until it holds or the deadline passes.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace vantrel::testkit {

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  QDeadlineTimer deadline(timeoutMs);
  QTimer tick;  // wakes the loop so the condition is seen soon after it holds
  tick.start(5);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Lets queued events run for a short while (for "nothing else happens" checks).
inline void ProcessEventsFor(int ms) {
  QDeadlineTimer deadline(ms);
  QTimer tick;
  tick.start(5);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace vantrel::testkit
