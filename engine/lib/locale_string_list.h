// The sorted string list of the engine: it orders and finds its items
// without regard to case under its locale (CompareLocaleText), keeps no
// duplicates, and knows two kinds of partial match used by stop-word lists
// and word searches.
#pragma once

#include <cstdint>
#include <string>

#include "classlib/string_list.h"

namespace kormel {

class TLocaleStringList : public classlib::TStringList {
 public:
  TLocaleStringList();

  uint32_t LocaleID() const { return locale_id_; }
  // Does not re-sort: callers set the locale before filling the list.
  void SetLocaleID(uint32_t locale_id) { locale_id_ = locale_id; }

  void Sort();

  // Binary search; true and the item's position, else the insertion point.
  bool Find(const std::string& s, int& index) const override;

  // As Find, but an item ending in "*" matches every text that begins with
  // the characters before the "*".
  virtual bool FindUsingPartials(const std::string& s, int& index) const;

  // Searches from position `index` on, comparing over `partial_length`
  // characters; answers the first matching position, so that callers can
  // walk forward through all items sharing that prefix.
  virtual bool FindPartial(const std::string& s, int& index, int32_t partial_length) const;

 protected:
  int CompareStrings(const std::string& left, const std::string& right) const override;

 private:
  // Lower-bound search over [low, Count()); `compare` answers item <=> s.
  template <typename Compare>
  bool Search(int low, int& index, Compare compare) const;

  uint32_t locale_id_ = 0;
};

// The comparison that Sort hands to the list: whole items at two positions.
int CompareLocaleListItems(const TLocaleStringList& list, int index1, int index2);

}  // namespace kormel
