// The end of the session: SIGTERM, SIGHUP or SIGINT, or the application
// quitting for any other reason (the desktop session manager ends a
// program at log-off by making it quit). The watcher runs its action once, on
// the GUI thread, for the first of them; the program's action makes every
// collecting window save its log (TfrmWindowCtrl::SessionEnd) and, for a
// signal, quits.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace vantrel {

class TfrmWindowCtrl;

class TSessionEndWatcher : public QObject {
  Q_OBJECT

 public:
  // `onEnd(bySignal)`; one watcher at a time. The previous signal
  // dispositions come back when the watcher goes.
  explicit TSessionEndWatcher(std::function<void(bool bySignal)> onEnd, QObject* parent = nullptr);
  ~TSessionEndWatcher() override;

  bool Ended() const { return ended_; }

 private:
  void End(bool bySignal);

  std::function<void(bool)> onEnd_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool ended_ = false;
};

// The program's watcher: every collecting window of `ctrl` saves its log;
// after a signal `quit` runs (unset: the application quits).
std::unique_ptr<TSessionEndWatcher> WatchSessionEnd(TfrmWindowCtrl& ctrl,
                                                    std::function<void()> quit = nullptr);

}  // namespace vantrel
