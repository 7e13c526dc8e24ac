// Internal to SELECT execution: the own rows of a node whose one set-operation
// partner is a UNION, INTERSECT or EXCEPT without ALL, told apart by the bytes
// of their visible columns while they are produced, so that a row repeating
// one already stored is left out instead of appended and then deleted by the
// merge (select_merge.cpp), which keeps the first own row of each group.
//
// Nothing that a reader of the result sees changes: the rows left out are
// exactly those the merge deletes, and the result's record ID counter moves
// for each as its append would have moved it, so that every row stored, the
// own and the partner's, carries the record ID it always had (the result's
// order ends in the record ID). Only the slots differ: a row left out leaves
// no free slot behind, so the partner's new rows are stored after the last
// own row instead of in the slots the deletes freed. That is why a second
// partner, whose merge keeps the first row of a group in slot order, turns
// this off, as does a result kept as a table (SELECT ... INTO).
//
// The groups live within the memory budget of temporary files; past it no
// row is left out any more, and the merge deletes the later repeats as it
// always did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kormel {

class TDataCursor;
class TDataQuery;

class TOwnDuplicates {
 public:
  // On for the plain (not DISTINCT) rows of Query under the rule above.
  TOwnDuplicates(TDataQuery& Query, bool Distinct);
  TOwnDuplicates(const TOwnDuplicates&) = delete;
  TOwnDuplicates& operator=(const TOwnDuplicates&) = delete;

  bool On() const { return on_; }
  // True when Row repeats the visible columns of a row stored before it: the
  // caller leaves it out (after storing the rows it holds back, see
  // AdvanceRecordID). False, and the row counted, otherwise.
  bool Repeats(const uint8_t* Row);
  // The result's record ID counter moved as Row's append would have moved
  // it; the rows appended before must be stored already.
  void AdvanceRecordID(const uint8_t* Row);

 private:
  struct TKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  TDataCursor* result_ = nullptr;
  bool on_ = false;
  size_t budget_ = 0;
  size_t used_ = 0;
  // (offset, bytes) of each visible column: flag byte and value.
  std::vector<std::pair<size_t, size_t>> columns_;
  std::string key_;
  std::vector<uint8_t> scratch_;
  std::unordered_set<std::string, TKeyHash, std::equal_to<>> seen_;
};

// Own repeats are stored and left to the merge while this is set: for tests
// that hold the two against each other.
void KeepOwnDuplicates(bool Value);

}  // namespace kormel
