/*
 * Keeps strings sorted and unique under one locale's case-blind order. Sorting and searching both
 * go through CompareLocaleText with the list's current locale, so the finders answer correctly
 * only while the items stand in that locale's order; after a locale change Sort must run first.
 * The finders share one lower-bound search and differ in how they compare an item with the text.
 */
#include "engine/lib/locale_string_list.h"

#include "engine/lib/locale_compare.h"

namespace kormel {

TLocaleStringList::TLocaleStringList() {
  SetDuplicates(classlib::TDuplicates::dupIgnore);
  SetSorted(true);
}

int TLocaleStringList::CompareStrings(const std::string& left, const std::string& right) const {
  return CompareLocaleText(locale_id_, left, right, 0, true);
}

int CompareLocaleListItems(const TLocaleStringList& list, int index1, int index2) {
  return CompareLocaleText(list.LocaleID(), list[index1], list[index2], 0, true);
}

void TLocaleStringList::Sort() {
  CustomSort([](const classlib::TStringList& list, int left, int right) {
    return CompareLocaleListItems(static_cast<const TLocaleStringList&>(list), left, right);
  });
}

// A match does not end the loop: high moves below it, so low ends on the first of several matches.
// With matches at 0 to 4 of six items the probes are 2 and 0, and index becomes 0. An empty range
// leaves index at low.
template <typename Compare>
bool TLocaleStringList::Search(int low, int& index, Compare compare) const {
  int high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int c = compare(Strings(mid));
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = low;
  return found;
}

bool TLocaleStringList::Find(const std::string& s, int& index) const {
  return Search(0, index, [&](const std::string& item) {
    return CompareLocaleText(locale_id_, item, s, 0, true);
  });
}

namespace {
bool IsWildcardItem(const std::string& item) { return !item.empty() && item.back() == '*'; }
}  // namespace

bool TLocaleStringList::FindUsingPartials(const std::string& s, int& index) const {
  auto compare = [&](const std::string& item) {
    // For "stop*" the length is 4, so "stopping" is compared over "stop" alone; a plain item
    // passes 0 and is compared whole.
    const int32_t length = IsWildcardItem(item) ? static_cast<int32_t>(item.size()) - 1 : 0;
    return CompareLocaleText(locale_id_, item.c_str(), s.c_str(), length, true);
  };
  if (Search(0, index, compare)) return true;
  // The binary search can pass a matching "stop*" item by: it sorts before
  // "stopa" and "stopz", which the search may probe instead. The wildcard
  // items are few, so look at each of them.
  for (int i = 0; i < Count(); ++i) {
    // index is written only on a match, so a miss keeps the insertion point that Search stored.
    if (IsWildcardItem(Strings(i)) && compare(Strings(i)) == 0) {
      index = i;
      return true;
    }
  }
  return false;
}

bool TLocaleStringList::FindPartial(const std::string& s, int& index,
                                    int32_t partial_length) const {
  // A negative start counts as 0.
  const int low = index < 0 ? 0 : index;
  return Search(low, index, [&](const std::string& item) {
    return CompareLocaleText(locale_id_, item, s, partial_length, true);
  });
}

}  // namespace kormel
