#include "engine/sql/own_duplicates.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/file_registry.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/merge_counts.h"

namespace kormel {

namespace {

std::atomic<bool> keep_own_duplicates{false};

}  // namespace

void KeepOwnDuplicates(bool Value) { keep_own_duplicates.store(Value); }

TOwnDuplicates::TOwnDuplicates(TDataQuery& Query, bool Distinct) {
  if (Distinct || keep_own_duplicates.load() || Query.FMergeQueries.size() != 1 ||
      Query.FResultTable == nullptr)
    return;
  const TMergeType type = Query.FMergeQueries.front()->Shape().MergeType;
  if (type != mtUnion && type != mtIntersect && type != mtExcept) return;
  TDataCursor& result = *Query.FResultTable;
  // Rows from slot 1 in the order produced: the first of a group stored is
  // the one the merge keeps.
  if (!result.Temporary() || result.BlobFieldCount() > 0 || result.PhysicalRecordsUsed() != 0)
    return;
  TDataEngine* engine = GetDataEngine();
  const int64_t budget = engine != nullptr ? engine->Files().TempMemorySize() : 0;
  if (budget <= 0) return;
  for (const auto& f : Query.Clauses().ResultFields) {
    if (f->FIsHidden) continue;
    const TFieldDefinition& field =
        *result.GetFieldDefinition(static_cast<uint16_t>(columns_.size() + 1));
    columns_.emplace_back(field.Offset, field.DataSize + 1u);
  }
  if (columns_.empty()) return;
  result_ = &result;
  budget_ = static_cast<size_t>(budget);
  scratch_.resize(static_cast<size_t>(result.RecordSize()));
  on_ = true;
}

bool TOwnDuplicates::Repeats(const uint8_t* Row) {
  if (!on_) return false;
  key_.clear();
  for (const auto& [offset, bytes] : columns_)
    key_.append(reinterpret_cast<const char*>(Row) + offset, bytes);
  if (seen_.find(std::string_view(key_)) != seen_.end()) return true;
  // The same cost per group as the merge's own count.
  const size_t cost = TMergeCounts::kGroupOverhead + TMergeCounts::kRowOverhead + key_.size();
  if (used_ + cost > budget_) {
    // Past the budget the merge meets every later repeat itself.
    on_ = false;
    seen_.clear();
    return false;
  }
  used_ += cost;
  seen_.insert(key_);
  return false;
}

void TOwnDuplicates::AdvanceRecordID(const uint8_t* Row) {
  // The steps of an append for the record ID: the next one given unless the
  // result keeps the IDs it is given, then the counter moved past it.
  std::memcpy(scratch_.data(), Row, scratch_.size());
  result_->SetRecordID(scratch_.data(), /*Increment=*/false);
  result_->SetRecordID(scratch_.data(), /*Increment=*/true);
}

}  // namespace kormel
