// Cleanup that cannot be forgotten on any way out of a scope. The guard runs
// its undo when the scope ends, unless dismissed; a failure of the undo in
// the destructor is swallowed, because the exit under way carries the error
// that matters and a destructor may not throw. Release() runs it early and
// lets its failure through.
#pragma once

#include <utility>

namespace classlib {

template <class Undo>
class TScopeGuard {
 public:
  explicit TScopeGuard(Undo undo) : undo_(std::move(undo)) {}
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;

  ~TScopeGuard() {
    if (!active_) return;
    try {
      undo_();
    } catch (...) {
      // The exit under way carries the error that matters; see the header.
    }
  }

  // The step stays done: nothing runs on exit.
  void Dismiss() { active_ = false; }

  // Runs the undo now, once; its failure reaches the caller.
  void Release() {
    if (!active_) return;
    active_ = false;
    undo_();
  }

  bool Active() const { return active_; }

 private:
  Undo undo_;
  bool active_ = true;
};

}  // namespace classlib
