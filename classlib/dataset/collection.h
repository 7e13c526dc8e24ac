// Collections of items with an update bracket, and the named-item collections
// that describe a dataset's fields and indexes.
//
// A collection owns its items. Every change (an item added, removed, moved or
// changed) calls Update(item) (nullptr for the collection as a whole), except
// inside BeginUpdate/EndUpdate, where the changes are gathered and the last
// EndUpdate calls Update(nullptr) once. Items get increasing IDs that are never
// reused within a collection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "classlib/component.h"
#include "classlib/value_texts.h"

namespace classlib {

class TCollection;

class TCollectionItem {
 public:
  explicit TCollectionItem(TCollection* collection);
  virtual ~TCollectionItem() = default;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* Collection() const { return collection_; }
  int ID() const { return id_; }
  int Index() const;
  void SetIndex(int index);
  virtual std::string DisplayName() const;
  // Copies another item's values. An item that does not know the source
  // asks the source to copy itself (AssignTo); the base of that refuses.
  virtual void Assign(const TCollectionItem& source);
  virtual void AssignTo(TCollectionItem& dest) const;

 protected:
  // Tells the collection that this item changed (all of it when allItems).
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* collection_;
  int id_ = 0;
};

class TCollection {
 public:
  TCollection() = default;
  virtual ~TCollection();
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TCollectionItem* Items(int index) const;
  // Adds an item made by the collection's item factory.
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Clear();
  TCollectionItem* FindItemID(int id) const;

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return update_count_; }
  // The component that owns the collection (nullptr when none).
  virtual TComponent* GetOwner() const { return nullptr; }

 protected:
  // Makes a new item of the collection's class; the item registers itself.
  virtual TCollectionItem* NewItem() = 0;
  // The collection or one item changed.
  virtual void Update(TCollectionItem* item);
  void Changed();

 private:
  friend class TCollectionItem;
  void Adopt(TCollectionItem* item);
  void ItemChanged(TCollectionItem* item);

  std::vector<std::unique_ptr<TCollectionItem>> items_;
  int next_id_ = 0;
  int update_count_ = 0;
  bool pending_ = false;
};

// An item known by name: its display name is the name, or the collection's
// default "ClassName" + ID when it has none.
class TNamedItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& name);
  std::string DisplayName() const override;

 private:
  std::string name_;
};

class TDataSet;

// A collection of named definitions belonging to a dataset. Updated marks
// that the collection reflects the dataset's current structure.
class TDefCollection : public TCollection {
 public:
  TDefCollection(TDataSet* dataSet, TComponent* owner) : data_set_(dataSet), owner_(owner) {}
  TDataSet* DataSet() const { return data_set_; }
  TComponent* GetOwner() const override { return owner_; }

  bool Updated() const { return updated_; }
  void SetUpdated(bool updated) { updated_ = updated; }

  // Case-insensitive; -1 / nullptr when absent.
  int IndexOf(const std::string& name) const;
  TNamedItem* Find(const std::string& name) const;
  std::vector<std::string> GetItemNames() const;

 protected:
  void Update(TCollectionItem* item) override;

 private:
  TDataSet* data_set_;
  TComponent* owner_;
  bool updated_ = false;
};

}  // namespace classlib
