// The look-ahead of the key insertions of records about to be appended.

#include "engine/cursor/key_paths_ahead.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"

namespace kormel {

// The cached layouts are tied to the table pointer, the field array's address and length, the
// record size, the locale and the index count. A difference in one of them makes the next Prefetch
// run Setup again.
bool TKeyPathsAhead::Current() const {
  const TDataTable* table = target_.DataTable();
  if (!built_ || table != table_ || !target_.IsOpen()) return false;
  const auto& fields = target_.DataTable()->DataFile().FieldDefinitions();
  return fields.data() == fields_ && fields.size() == field_count_ &&
         target_.DataTable()->RecordSize() == record_size_ && target_.LocaleID() == locale_ &&
         target_.DataTable()->IndexCount() == index_count_;
}

// Clearing the list also drops each index's LastLeaf, LeafLevel and Skip, so the ordered-key test
// starts afresh. With no open table the list stays empty and Prefetch stops before it reads a
// record.
void TKeyPathsAhead::Setup() {
  built_ = true;
  indexes_.clear();
  TDataTable* table = target_.DataTable();
  table_ = table;
  if (table == nullptr || !target_.IsOpen()) return;
  const auto& fields = table->DataFile().FieldDefinitions();
  fields_ = fields.data();
  field_count_ = fields.size();
  record_size_ = table->RecordSize();
  locale_ = target_.LocaleID();
  index_count_ = table->IndexCount();
  // The bound is inclusive: an IndexCount of 3 visits positions 0 to 3, as long as they lie below
  // kTextIndexPos.
  for (int32_t pos = 0; pos <= index_count_ && pos < kTextIndexPos; ++pos) {
    TIndexAhead index;
    index.Pos = pos;
    // An index whose fields cannot be resolved is left to the appends.
    if (!BuildKeyLayout(table->GetIndexDefinition(pos), fields,
                        static_cast<uint32_t>(record_size_), static_cast<uint32_t>(locale_),
                        index.Layout))
      continue;
    index.Compare.Setup(index.Layout);
    indexes_.push_back(std::move(index));
  }
}

void TKeyPathsAhead::Prefetch(const uint8_t* const* Records, size_t Count) {
  // Zeroed before the early returns, so that after one of them NextRecord finds no record to ask
  // for.
  count_ = next_ = 0;
  Count = std::min(Count, kMaxRecords);
  if (Count == 0) return;
  if (!Current()) Setup();
  if (indexes_.empty()) return;
  // The record IDs the appends will give, as the counter stands.
  const size_t size = static_cast<size_t>(record_size_);
  records_.resize(Count * size);
  int32_t id = target_.LastRecordID();
  for (size_t k = 0; k < Count; ++k) {
    uint8_t* copy = records_.data() + k * size;
    std::memcpy(copy, Records[k], size);
    id = NextCounterValue(id);
    TDataCursor::PutRecordID(id, copy);
  }
  const TBufferedFile& pages = target_.DataTable()->IndexFile();
  for (TIndexAhead& index : indexes_) {
    index.Walked = false;
    // A skipped index keeps its LastLeaf, and the first key walked after the pause is compared
    // with it.
    if (index.Skip > 0) {
      --index.Skip;
      continue;
    }
    const int32_t root = target_.DataTable()->GetRootPageNumber(index.Pos);
    if (root == 0) continue;
    for (size_t k = 0; k < Count; ++k) {
      // All indexes share keys_, so an index's keys last only until the next index builds its own.
      BuildRecordKey(index.Layout, records_.data() + k * size, keys_[k].data());
      index.Items[k] = TInsertAhead{&index.Compare, keys_[k].data(), root, &index.LeafLevel};
    }
    PrefetchInsertPaths(pages, index.Items, Count);
    index.Walked = true;
    size_t repeats = 0;
    for (size_t k = 0; k < Count; ++k) {
      const int32_t leaf = index.Items[k].Leaf;
      if (leaf != 0 && leaf == index.LastLeaf) ++repeats;
      index.LastLeaf = leaf;
      // The keys are gone with this call.
      index.Items[k].Key = nullptr;
    }
    // Half is enough: leaves 5, 5, 5, 9 after a LastLeaf of 0 give 2 repeats, and 2 * 2 >= 4 sets
    // the skip. This group's entries are still asked for, as Walked stays true.
    if (2 * repeats >= Count) index.Skip = kOrderedSkip;
  }
  count_ = Count;
  PrefetchEntries(0);
}

void TKeyPathsAhead::NextRecord() {
  // In a group of 8, next_ stops at 7 and further calls do nothing.
  if (next_ + 1 < count_ && target_.DataTable() == table_) PrefetchEntries(next_ + 1);
}

void TKeyPathsAhead::PrefetchEntries(size_t Record) {
  next_ = Record;
  const TBufferedFile& pages = target_.DataTable()->IndexFile();
  // Walked is tested first because an index passed over this time still holds the Items of an
  // earlier group.
  for (TIndexAhead& index : indexes_)
    if (index.Walked && index.Items[Record].Leaf != 0)
      PrefetchLeafEntries(pages, index.Items[Record]);
}

}  // namespace kormel
