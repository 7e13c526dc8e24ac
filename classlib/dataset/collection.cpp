/*
 * Keeps an ordered list of owned items and reports changes to it. Positions are not stored: an
 * item finds its index by searching the collection's vector, while its ID comes from a counter in
 * Adopt. Changes from items and from the collection meet in ItemChanged, which calls Update at
 * once or, while update_count_ is above zero, only sets pending_ for the last EndUpdate.
 * TDefCollection uses Update to drop its updated_ mark.
 */
#include "classlib/dataset/collection.h"

#include <algorithm>

#include "classlib/exceptions.h"

namespace classlib {

TCollectionItem::TCollectionItem(TCollection* collection) : collection_(collection) {}

int TCollectionItem::Index() const {
  if (collection_ == nullptr) return -1;
  const auto& items = collection_->items_;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].get() == this) return static_cast<int>(i);
  return -1;
}

void TCollectionItem::SetIndex(int index) {
  const int current = Index();
  auto& items = collection_->items_;
  if (current < 0 || index < 0 || index >= static_cast<int>(items.size()) || index == current)
    return;
  // The item is moved out first so that erase destroys an empty pointer and not the item. The
  // index is the final position: moving A in A B C D to 2 gives B C A D.
  auto self = std::move(items[static_cast<size_t>(current)]);
  items.erase(items.begin() + current);
  items.insert(items.begin() + index, std::move(self));
  Changed(true);
}

std::string TCollectionItem::DisplayName() const { return "Item" + std::to_string(id_); }

void TCollectionItem::Assign(const TCollectionItem& source) { source.AssignTo(*this); }

void TCollectionItem::AssignTo(TCollectionItem& dest) const {
  throw EConvertError("Cannot assign " + DisplayName() + " to " + dest.DisplayName());
}

void TCollectionItem::Changed(bool allItems) {
  if (collection_ != nullptr) collection_->ItemChanged(allItems ? nullptr : this);
}

TCollection::~TCollection() {
  // Items go without notifications: nothing may react to a collection dying.
  update_count_ = 1;
  items_.clear();
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) throw EConvertError("List index out of bounds (" + std::to_string(index) + ")");
  return items_[static_cast<size_t>(index)].get();
}

void TCollection::Adopt(TCollectionItem* item) {
  item->collection_ = this;
  // IDs start at 0 and a deletion does not lower the counter: after 0, 1 and 2, deleting 2 still
  // makes the next item 3.
  item->id_ = next_id_++;
}

TCollectionItem* TCollection::Add() { return Insert(Count()); }

TCollectionItem* TCollection::Insert(int index) {
  std::unique_ptr<TCollectionItem> item(NewItem());
  Adopt(item.get());
  TCollectionItem* raw = item.get();
  // Positions out of range are drawn in, not refused: with 3 items, 99 appends and -5 inserts at
  // the front.
  index = std::clamp(index, 0, Count());
  items_.insert(items_.begin() + index, std::move(item));
  Changed();
  return raw;
}

void TCollection::Delete(int index) {
  Items(index);  // range check
  items_.erase(items_.begin() + index);
  Changed();
}

void TCollection::Clear() {
  if (items_.empty()) return;
  BeginUpdate();
  items_.clear();
  // Clearing the vector reports nothing by itself, so the flag is set by hand for EndUpdate to act
  // on.
  pending_ = true;
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (const auto& item : items_)
    if (item->ID() == id) return item.get();
  return nullptr;
}

void TCollection::BeginUpdate() { ++update_count_; }

void TCollection::EndUpdate() {
  if (update_count_ > 0 && --update_count_ == 0 && pending_) {
    // Reset before the call, or a bracket opened inside Update would find the old flag and call
    // Update again.
    pending_ = false;
    Update(nullptr);
  }
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Changed() { ItemChanged(nullptr); }

void TCollection::ItemChanged(TCollectionItem* item) {
  if (update_count_ > 0) {
    pending_ = true;
    return;
  }
  Update(item);
}

void TNamedItem::SetName(const std::string& name) {
  if (name == name_) return;
  name_ = name;
  Changed(false);
}

std::string TNamedItem::DisplayName() const {
  return name_.empty() ? TCollectionItem::DisplayName() : name_;
}

int TDefCollection::IndexOf(const std::string& name) const {
  // With duplicate names the first one wins. The cast requires NewItem to make TNamedItem objects.
  for (int i = 0; i < Count(); ++i)
    if (SameText(static_cast<TNamedItem*>(Items(i))->Name(), name)) return i;
  return -1;
}

TNamedItem* TDefCollection::Find(const std::string& name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : static_cast<TNamedItem*>(Items(i));
}

std::vector<std::string> TDefCollection::GetItemNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < Count(); ++i) names.push_back(static_cast<TNamedItem*>(Items(i))->Name());
  return names;
}

// Runs for each reported change, so SetUpdated(true) must come after the bracket that fills the
// collection has ended.
void TDefCollection::Update(TCollectionItem*) { updated_ = false; }

}  // namespace classlib
