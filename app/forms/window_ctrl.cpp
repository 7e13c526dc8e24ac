/*
 * Keeps a tab bar and a page stack in step for the collection windows. Each tab carries its
 * window's pointer as tab data, so lookups go through the bar and stay right after the user drags
 * tabs; the order of pages in the stack doesn't matter. A change of the current tab brings up the
 * matching page.
 */
#include "app/forms/window_ctrl.h"

#include <QCloseEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "app/forms/collection_window.h"
#include "app/forms/message_box.h"

namespace vantrel {

TfrmWindowCtrl::TfrmWindowCtrl(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QStringLiteral("Vantrel"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowMinMaxButtonsHint);
  TabBar = new QTabBar(this);
  TabBar->setMovable(true);
  TabBar->setTabsClosable(false);
  TabBar->setExpanding(false);
  Pages = new QStackedWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(TabBar);
  layout->addWidget(Pages, 1);
  resize(800, 600);
  connect(TabBar, &QTabBar::currentChanged, this, [this](int tab) {
    // The first tab becomes current inside addTab(), before AddWindow has stored its window;
    // WindowAt() then gives null and the page is left alone.
    if (TfrmVantrel* w = WindowAt(tab)) Pages->setCurrentWidget(w);
  });
}

void TfrmWindowCtrl::closeEvent(QCloseEvent* event) { event->ignore(); }

void TfrmWindowCtrl::AddWindow(TfrmVantrel* window, const QString& caption) {
  Pages->addWidget(window);
  const int tab = TabBar->addTab(caption);
  TabBar->setTabData(tab, QVariant::fromValue(static_cast<QObject*>(window)));
}

void TfrmWindowCtrl::RemoveWindow(TfrmVantrel* window) {
  const int tab = TabIndexOf(window);
  if (tab >= 0) TabBar->removeTab(tab);
  // removeWidget() doesn't delete the window, it only takes it out of the stack.
  Pages->removeWidget(window);
  if (TabBar->count() == 0) hide();
}

void TfrmWindowCtrl::SetTabCaption(TfrmVantrel* window, const QString& caption) {
  const int tab = TabIndexOf(window);
  if (tab >= 0) TabBar->setTabText(tab, caption);
}

void TfrmWindowCtrl::SelectWindow(TfrmVantrel* window) {
  const int tab = TabIndexOf(window);
  if (tab >= 0) TabBar->setCurrentIndex(tab);
  // Needed besides the tab change, since currentChanged isn't emitted when the tab is already the
  // current one.
  Pages->setCurrentWidget(window);
}

TfrmVantrel* TfrmWindowCtrl::WindowAt(int tab) const {
  if (tab < 0 || tab >= TabBar->count()) return nullptr;
  return static_cast<TfrmVantrel*>(TabBar->tabData(tab).value<QObject*>());
}

int TfrmWindowCtrl::TabIndexOf(const TfrmVantrel* window) const {
  for (int i = 0; i < TabBar->count(); ++i)
    if (WindowAt(i) == window) return i;
  return -1;
}

QList<TfrmVantrel*> TfrmWindowCtrl::Windows() const {
  QList<TfrmVantrel*> list;
  for (int i = 0; i < TabBar->count(); ++i) list.append(WindowAt(i));
  return list;
}

bool TfrmWindowCtrl::HasTabCaption(const QString& caption) const {
  for (int i = 0; i < TabBar->count(); ++i)
    if (TabBar->tabText(i) == caption) return true;
  return false;
}

void TfrmWindowCtrl::CloseAllWindows() {
  // Runs backwards because a removed tab shifts those after it: with three tabs, removing tab 2
  // leaves 0 and 1 where they were.
  for (int tab = TabBar->count() - 1; tab >= 0; --tab) {
    if (TfrmVantrel* w = WindowAt(tab)) GuardedCall([w] { w->btnExitClick(false); }, w);
  }
}

void TfrmWindowCtrl::SessionEnd() {
  // Windows() builds a separate list, so the loop doesn't depend on the tab bar staying unchanged.
  for (TfrmVantrel* w : Windows()) {
    try {
      w->SessionEnd();
    } catch (...) {
      // Nobody is left to tell; the other windows still save.
    }
  }
}

}  // namespace vantrel
