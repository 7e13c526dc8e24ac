// Components: named objects that may own others and be told when another
// component goes away.
//
// Ownership: a component created with an owner is destroyed by that owner,
// after the owner's own destructor body has run, newest first. Destroying a
// component first marks it destroying (Destroying() answers true), then tells
// every component that asked for free notification (Notification with
// opRemove), then removes it from its owner. A component being destroyed must
// not be used by others afterwards; free notification is how they learn.
//
// Derived classes that must do work in a destructor (a dataset closing) do it
// in their own destructor and call Destroying() first, so that nothing they
// still call fires events.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "classlib/exceptions.h"

namespace classlib {

enum class TOperation { opInsert, opRemove };

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& name) { name_ = name; }
  TComponent* Owner() const { return owner_; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(index); }
  TComponent* FindComponent(const std::string& name) const;

  // Marks the component destroying; idempotent.
  void Destroying() { destroying_ = true; }
  bool IsDestroying() const { return destroying_; }

  // other's Notification(this, opRemove) runs when this one is destroyed,
  // and the other way round.
  void FreeNotification(TComponent* other);
  void RemoveFreeNotification(TComponent* other);

 protected:
  // Called for owned components as they are inserted and removed, and for
  // free-notification partners as they are destroyed.
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  std::string name_;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  bool destroying_ = false;
};

// Raises EDatabaseError; when component has a name, the message is that name,
// ": " and message.
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);
// message with its one %s replaced by arg.
[[noreturn]] void DatabaseErrorFmt(const char* messageTemplate, const std::string& arg,
                                   const TComponent* component = nullptr);

// The application's handler of exceptions that no caller can take: an event
// handler's failure inside a callback that must not raise. EAbort is silent;
// others go to the installed handler (tests and the GUI install one), else
// to standard error.
using TExceptionHandler = std::function<void(const std::exception&)>;
void SetApplicationExceptionHandler(TExceptionHandler handler);
// Takes the exception currently being handled.
void HandleApplicationException();

}  // namespace classlib
