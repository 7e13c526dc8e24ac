/*
 * Keeps strings with their integer slots in one vector and, when sorted, in the order
 * CompareStrings gives. The binary search in Find depends on that order, so SetString and Insert
 * refuse sorted lists and a change of case handling sorts again. AddObject asks Find for the place
 * and lets the duplicate rule decide; on an unsorted list it appends without looking for
 * duplicates.
 */
#include "classlib/string_list.h"

#include <algorithm>

#include "classlib/ascii_text.h"
#include "classlib/exceptions.h"

namespace classlib {

int TStringList::CompareStrings(const std::string& left, const std::string& right) const {
  const size_t n = std::min(left.size(), right.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared unsigned, so bytes from 128 up sort after ASCII. Folding goes to upper case, which
    // puts "_" after "b".
    unsigned char a = static_cast<unsigned char>(left[i]);
    unsigned char b = static_cast<unsigned char>(right[i]);
    if (!case_sensitive_) {
      a = static_cast<unsigned char>(AsciiUpper(static_cast<char>(a)));
      b = static_cast<unsigned char>(AsciiUpper(static_cast<char>(b)));
    }
    if (a != b) return a < b ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

void TStringList::SetString(int index, std::string value) {
  if (sorted_) throw Exception("Operation not allowed on sorted list");
  items_.at(index).String = std::move(value);
}

void TStringList::SetSorted(bool sorted) {
  if (sorted && !sorted_) {
    sorted_ = true;
    Sort();
  }
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == case_sensitive_) return;
  case_sensitive_ = value;
  if (sorted_) Sort();
}

bool TStringList::Find(const std::string& s, int& index) const {
  if (!sorted_) {
    index = IndexOf(s);
    if (index >= 0) return true;
    index = Count();
    return false;
  }
  // With dupAccept, items before lo compare below s and items after hi do not: in a, b, b, c a
  // search for b meets index 1, goes on left and ends at 1. Otherwise the first match met ends the
  // loop, as hi falls below lo.
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = CompareStrings(items_[mid].String, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Keep going left so that with duplicates the first match is answered.
        if (duplicates_ != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

int TStringList::IndexOf(const std::string& s) const {
  if (sorted_) {
    int index = 0;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(items_[i].String, s) == 0) return i;
  return -1;
}

int TStringList::AddObject(const std::string& s, intptr_t object) {
  int index = Count();
  if (sorted_) {
    if (Find(s, index)) {
      switch (duplicates_) {
        case TDuplicates::dupIgnore:
          // The existing entry keeps its own object; the one passed in is dropped.
          return index;
        case TDuplicates::dupError:
          throw Exception("String list does not allow duplicates");
        case TDuplicates::dupAccept:
          break;
      }
    }
  }
  // An accepted duplicate goes in front of its equals, since Find answers the first match.
  items_.insert(items_.begin() + index, Item{s, object});
  return index;
}

void TStringList::Insert(int index, const std::string& s, intptr_t object) {
  if (sorted_) throw Exception("Operation not allowed on sorted list");
  if (index < 0 || index > Count()) throw Exception("List index out of bounds");
  items_.insert(items_.begin() + index, Item{s, object});
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw Exception("List index out of bounds");
  items_.erase(items_.begin() + index);
}

void TStringList::Sort() {
  // Stable, so strings that compare equal, such as "a" and "A" without case, keep their order.
  std::stable_sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
    return CompareStrings(a.String, b.String) < 0;
  });
}

void TStringList::CustomSort(const CompareFn& compare) {
  // Sort a permutation so the comparer can address items by position.
  std::vector<int> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // The comparer reads this list by position, so items must not move while it runs. Moving them
  // afterwards also leaves the list intact if the comparer raises.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(std::move(items_[i]));
  items_ = std::move(sorted);
}

}  // namespace classlib
