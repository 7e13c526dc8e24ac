// The container of the collection windows: one page per window under a tab
// bar whose tabs the user can reorder. A tab carries its window; selecting a
// tab brings that window to the front. The container has no close command:
// windows close through their own "Close Connection" button, and the
// container hides itself when the last one has gone.
#pragma once

#include <QList>
#include <QWidget>

class QStackedWidget;
class QTabBar;

namespace vantrel {

class TfrmVantrel;

class TfrmWindowCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmWindowCtrl(QWidget* parent = nullptr);

  // Adds `window` as a page under a new tab reading `caption`.
  void AddWindow(TfrmVantrel* window, const QString& caption);
  // Destroys the window's tab and takes its page out; hides the container
  // when no tab is left.
  void RemoveWindow(TfrmVantrel* window);
  void SetTabCaption(TfrmVantrel* window, const QString& caption);
  void SelectWindow(TfrmVantrel* window);

  // The tab index of `window`, or -1.
  int TabIndexOf(const TfrmVantrel* window) const;
  TfrmVantrel* WindowAt(int tab) const;
  // The windows in tab order.
  QList<TfrmVantrel*> Windows() const;
  // Whether a tab reads exactly `caption`.
  bool HasTabCaption(const QString& caption) const;

  // Terminate: closes every window, from the last tab to the first, without
  // asking; collecting windows save and send their logs first. Only a log
  // that can't be saved asks (another try or another folder).
  void CloseAllWindows();
  // Session end: every collecting window saves its log (nothing is sent);
  // all links are closed. Failures are skipped so every window gets its turn.
  void SessionEnd();

  // The widgets tests and other windows reach.
  QTabBar* Tabs() const { return TabBar; }
  QStackedWidget* PageStack() const { return Pages; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QTabBar* TabBar;
  QStackedWidget* Pages;
};

}  // namespace vantrel
