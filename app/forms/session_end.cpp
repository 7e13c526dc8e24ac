/*
 * Turns a termination signal or the application's quit into one call of the watcher's action. The
 * handler writes a byte to a pipe, the notifier wakes in the event loop, drains the pipe and calls
 * End(), which aboutToQuit also calls. The pipe and the saved dispositions are shared by the whole
 * file, so two watchers would overwrite each other's.
 */
#include "app/forms/session_end.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "app/forms/window_ctrl.h"

namespace vantrel {
namespace {

// The signal handler may only write to a pipe; the GUI thread reads it.
int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction gPrevious[3];

void OnSignal(int) {
  const int saved = errno;
  const char b = 1;
  // The write doesn't block; if it fails on a full pipe nothing is lost, as the bytes waiting
  // there already wake the notifier.
  [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &b, 1);
  errno = saved;
}

}  // namespace

TSessionEndWatcher::TSessionEndWatcher(std::function<void(bool)> onEnd, QObject* parent)
    : QObject(parent), onEnd_(std::move(onEnd)) {
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
      char buf[16];
      while (::read(gPipe[0], buf, sizeof buf) > 0) {
      }
      End(true);
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &gPrevious[i]);
  }
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { End(false); });
}

TSessionEndWatcher::~TSessionEndWatcher() {
  if (!notifier_) return;
  // The old dispositions return before the pipe closes, or a late signal would write to a closed
  // descriptor.
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
  notifier_.reset();
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

void TSessionEndWatcher::End(bool bySignal) {
  if (ended_) return;
  // Set before the action runs, because its quit can lead back here through aboutToQuit.
  ended_ = true;
  if (onEnd_) onEnd_(bySignal);
}

std::unique_ptr<TSessionEndWatcher> WatchSessionEnd(TfrmWindowCtrl& ctrl,
                                                    std::function<void()> quit) {
  if (!quit) quit = [] { QCoreApplication::quit(); };
  return std::make_unique<TSessionEndWatcher>([&ctrl, quit](bool bySignal) {
    ctrl.SessionEnd();
    if (bySignal) quit();
  });
}

}  // namespace vantrel
