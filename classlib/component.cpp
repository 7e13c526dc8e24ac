/*
 * Links components into ownership trees and notification pairs, and raises and reports errors.
 * Both kinds of link are raw pointers held at both ends, so each change must update both sides or
 * leave a dangling pointer. Destruction goes through partners, then owned components, then the
 * owner.
 */
#include "classlib/component.h"

#include <algorithm>
#include <cstdio>

#include "classlib/value_texts.h"

namespace classlib {

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // With the flag set, RemoveComponent skips Notification for the children removed below.
  Destroying();
  // Partners are told first so they drop their references while this
  // component's state is still readable.
  while (!free_notifies_.empty()) {
    // Both ends of the link are cut before the call, so the partner no longer lists this component
    // and the loop always moves on.
    TComponent* other = free_notifies_.back();
    free_notifies_.pop_back();
    auto& back = other->free_notifies_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(this, TOperation::opRemove);
  }
  while (!components_.empty()) {
    TComponent* child = components_.back();
    // Detaching first clears the child's owner, so its destructor does not call back into this
    // list.
    RemoveComponent(child);
    delete child;
  }
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // An empty name finds nothing, so unnamed components never match.
  for (TComponent* c : components_)
    if (!name.empty() && c->Name() == name) return c;
  return nullptr;
}

void TComponent::FreeNotification(TComponent* other) {
  if (other == nullptr || other == this) return;
  // Links are added in pairs, so looking in one list is enough to prevent duplicates.
  if (std::find(free_notifies_.begin(), free_notifies_.end(), other) == free_notifies_.end()) {
    free_notifies_.push_back(other);
    other->free_notifies_.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  if (other == nullptr) return;
  free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), other),
                       free_notifies_.end());
  auto& back = other->free_notifies_;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::InsertComponent(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
  // When this is reached from the constructor, the derived part of component does not exist yet;
  // only its TComponent part may be used.
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  // Runs before the erase, so the owner still lists the component while being told.
  if (!destroying_) Notification(component, TOperation::opRemove);
  components_.erase(std::remove(components_.begin(), components_.end(), component),
                    components_.end());
  component->owner_ = nullptr;
}

void DatabaseError(const std::string& message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + message);
  throw EDatabaseError(message);
}

void DatabaseErrorFmt(const char* messageTemplate, const std::string& arg,
                      const TComponent* component) {
  DatabaseError(FormatText(messageTemplate, arg), component);
}

namespace {
TExceptionHandler& InstalledHandler() {
  // Created on first use, so a handler can be installed even during static initialization.
  static TExceptionHandler handler;
  return handler;
}
}  // namespace

void SetApplicationExceptionHandler(TExceptionHandler handler) {
  InstalledHandler() = std::move(handler);
}

void HandleApplicationException() {
  try {
    // Rethrows the current exception to sort it by type; called outside a catch block, this would
    // end the program.
    throw;
  } catch (const EAbort&) {
    // The silent exception is never shown.
  } catch (const std::exception& e) {
    if (InstalledHandler())
      InstalledHandler()(e);
    else
      std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unknown exception\n");
  }
}

}  // namespace classlib
