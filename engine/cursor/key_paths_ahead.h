// The look-ahead of the key insertions of records about to be appended to
// a cursor's table, one after the other: for each index, the keys of all of
// them are walked through the cached pages at once (PrefetchInsertPaths),
// and the entries of each record's leaves are asked for as the record
// before it goes in, so that each append finds the leaves it inserts into
// near the processor.
//
// It changes nothing anyone can see: no page is fetched or pinned, no
// buffer made recent or counted, no cursor state touched; a record whose
// key goes elsewhere than foreseen costs a few lines asked for in vain. The
// keys are built apart from the appends, which build their own: a record's
// record ID is given only as it goes in, and is foreseen here as the next
// values of the table's counter, so that a key that holds it lands where
// the append's will.
//
// An index whose keys arrive in order (a counter, a date) inserts into the
// leaf its last key went to, which is warm: when most keys of a group went
// to the leaf of the key before them, the index is left out of the next
// kOrderedSkip groups, then looked at again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/index_definition.h"
#include "engine/core/key_image.h"
#include "engine/cursor/btree.h"

namespace kormel {

class TDataCursor;

class TKeyPathsAhead {
 public:
  // Target must stay open on the same table while this is used.
  explicit TKeyPathsAhead(TDataCursor& Target) : target_(Target) {}
  TKeyPathsAhead(const TKeyPathsAhead&) = delete;
  TKeyPathsAhead& operator=(const TKeyPathsAhead&) = delete;

  // Walks the keys of Records (target records appended next in this
  // order, none deleted; at most kMaxRecords are looked at) and asks for
  // the leaves of the first.
  void Prefetch(const uint8_t* const* Records, size_t Count);
  // The next record of the last Prefetch goes in now: the leaves of the
  // one after it are asked for.
  void NextRecord();

  static constexpr size_t kMaxRecords = 16;
  static constexpr uint32_t kOrderedSkip = 16;

 private:
  struct TIndexAhead {
    TKeyLayout Layout;
    TKeyCompare Compare;
    int32_t Pos = 0;
    int32_t LeafLevel = 0;
    int32_t LastLeaf = 0;
    uint32_t Skip = 0;
    bool Walked = false;  // in the last Prefetch
    TInsertAhead Items[kMaxRecords];
  };
  // The layouts hold while the table, its fields and its locale do.
  bool Current() const;
  void Setup();
  void PrefetchEntries(size_t Record);

  TDataCursor& target_;
  bool built_ = false;
  const void* table_ = nullptr;
  const void* fields_ = nullptr;
  size_t field_count_ = 0;
  int32_t record_size_ = 0;
  int32_t locale_ = 0;
  uint8_t index_count_ = 0;
  std::vector<TIndexAhead> indexes_;
  std::vector<uint8_t> records_;  // copies with their record IDs foreseen
  TKeyBuffer keys_[kMaxRecords];
  size_t count_ = 0;  // records of the last Prefetch
  size_t next_ = 0;   // the record whose leaves were asked for last
};

}  // namespace kormel
