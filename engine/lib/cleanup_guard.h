// Cleanup that cannot be forgotten on any way out of a scope.
//
// Operations that take locks, open files or move files undo their steps on
// every exit. Write the undo once, right after the step it undoes, as a guard:
//
//   Table.LockTable();
//   TUnlockGuard Unlock([&] { Table.UnlockTable(); });
//   ... work that may throw ...
//   Unlock.Release();   // the normal exit: unlock now, failures propagate
//
// On an exceptional exit the guard's destructor runs the undo and swallows
// its failure: the exception already unwinding is the one the caller must
// see, and a destructor may not throw. A step that must not be undone once
// the operation succeeded is Dismiss()ed instead.
#pragma once

#include <exception>
#include <utility>

#include "classlib/cleanup_guard.h"

namespace kormel {

using classlib::TScopeGuard;

// A guard over a lock just taken: the same rules, named for what it holds so
// that a reader sees at a glance which lock every exit gives back.
// A class, not an alias, so that every compiler deduces its argument.
template <class Unlock>
class TUnlockGuard : public TScopeGuard<Unlock> {
 public:
  explicit TUnlockGuard(Unlock unlock) : TScopeGuard<Unlock>(std::move(unlock)) {}
};
template <class Unlock>
TUnlockGuard(Unlock) -> TUnlockGuard<Unlock>;

// Runs one step of a close, release or clean-up whose later steps must run
// whatever happens to it: its failure is kept in First (the first one wins)
// for the caller to raise once every step has run.
template <class Step>
void AttemptStep(std::exception_ptr& First, Step step) {
  try {
    step();
  } catch (...) {
    if (!First) First = std::current_exception();
  }
}

// Raises the failure AttemptStep kept, if any.
inline void RethrowFirst(const std::exception_ptr& First) {
  if (First) std::rethrow_exception(First);
}

}  // namespace kormel
