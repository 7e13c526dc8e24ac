// A list of strings, each with an associated integer value (an object slot),
// optionally kept sorted. Sorted lists insert in order and find by binary
// search; the comparison is a virtual so that derived lists (the engine's
// locale string list) can collate their own way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace classlib {

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
 public:
  struct Item {
    std::string String;
    intptr_t Object = 0;
  };
  // Answers <0, 0 or >0 for the items at two positions.
  using CompareFn = std::function<int(const TStringList& list, int left, int right)>;

  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;

  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  const std::string& operator[](int index) const { return items_.at(index).String; }
  const std::string& Strings(int index) const { return items_.at(index).String; }
  void SetString(int index, std::string value);
  intptr_t Objects(int index) const { return items_.at(index).Object; }
  void SetObject(int index, intptr_t object) { items_.at(index).Object = object; }

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool value);

  // Adds in order when sorted (a duplicate is ignored, accepted or refused by
  // Duplicates(); an ignored one answers the existing index), else at the end.
  // dupError raises classlib::Exception "String list does not allow duplicates".
  int Add(const std::string& s) { return AddObject(s, 0); }
  int AddObject(const std::string& s, intptr_t object);
  // Insert at a position; refused (classlib::Exception) on a sorted list.
  void Insert(int index, const std::string& s, intptr_t object = 0);
  void Delete(int index);
  void Clear() { items_.clear(); }

  // Binary search on a sorted list: true and the index when found, else
  // false and the insertion point. On an unsorted list, a linear search.
  virtual bool Find(const std::string& s, int& index) const;
  int IndexOf(const std::string& s) const;

  void Sort();
  void CustomSort(const CompareFn& compare);

  const std::vector<Item>& Items() const { return items_; }

 protected:
  // Default: byte order, with ASCII letters folded unless CaseSensitive().
  virtual int CompareStrings(const std::string& left, const std::string& right) const;

 private:
  std::vector<Item> items_;
  bool sorted_ = false;
  bool case_sensitive_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
};

}  // namespace classlib
