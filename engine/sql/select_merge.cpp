// Set operations: the partners' results merged into this node's result
// through a "Merge" index on the record hash.
//
// Rows compare by their hash over every stored field. Before merging, the
// node's own helper fields and hidden aggregate columns become NULL (they
// are spent once the aggregates are finished), exactly as in a partner's
// candidate rows, which copy only the visible columns: two rows are equal
// when their visible columns are. The hash leaves BLOB columns out, so
// among the rows of one hash a match also has the candidate's BLOB
// contents (only the ALL forms take BLOB columns).
//
// UNION, INTERSECT and EXCEPT without BLOB columns match in memory instead
// (merge_counts.h): the own rows grouped by their column bytes, each partner
// row claiming one row of its group (INTERSECT, EXCEPT; the rows to go
// deleted at the end) or appended when its group has none (UNION). The
// merge index remains for BLOB columns and for rows past the memory budget
// of a temporary file; UNION ALL partners are appended without one.
// Nothing looks a row up in the result while a run of UNION ALL partners or
// a UNION's new rows are appended (TResultAppends): their record hashes are
// worked side by side and their keys go in once after the last.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/file_registry.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/index_management.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/md5.h"
#include "engine/sql/data_query.h"
#include "engine/sql/merge_counts.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_appends.h"
#include "engine/sql/result_keys.h"
#include "engine/sql/select_rows.h"

namespace kormel {

namespace {

const char* const kMergeIndexName = "Merge";

bool IsIntersect(TMergeType type) { return type == mtIntersect || type == mtIntersectAll; }

// Number of visible result columns (they come first).
uint16_t VisibleColumns(const TDataQuery& query) {
  uint16_t count = 0;
  for (const auto& f : query.Clauses().ResultFields)
    if (!f->FIsHidden) ++count;
  return count;
}

// The rows of one query's merge with its partners: the candidate row built
// from a partner's row, the stored row of the candidate's hash it is matched
// with, and the candidate's BLOB contents, which the hash leaves out.
class TMergeRows {
 public:
  TMergeRows(TDataQuery& query, TDataCursor& result)
      : query_(query),
        result_(result),
        row_(result.RecordSize(), 0),
        found_(result.RecordSize(), 0),
        visible_(VisibleColumns(query)) {}

  // Own rows: only the visible columns count.
  void NullOwnHiddenColumns();
  // True when a column after the visible ones holds anything but NULL's
  // zero bytes.
  bool HiddenColumnsSpent(const uint8_t* row) const;
  // Finds the visible BLOB columns and the INTERSECT mark column.
  void FindColumns();
  // Merges every row of `partner` by its merge type (not UNION ALL).
  void MergePartner(TDataQuery& partner);
  // Appends every row of the UNION ALL partners [from, to), in their order;
  // the keys of the rows already in too where the own rows went in without
  // (KeysAfterMerge).
  void AppendPartners(const std::vector<std::unique_ptr<TDataQuery>>& partners, size_t from,
                      size_t to, bool ownKeysToo, std::unique_ptr<TAppendedKeys> ownKeys);
  // An INTERSECT or EXCEPT partner matched in memory; false (nothing
  // changed) when its type, BLOB columns or the budget rule that out.
  bool MergePartnerInMemory(TDataQuery& partner);
  // A UNION partner matched in memory: the own duplicates deleted, then each
  // partner row whose group has no row yet appended; false (nothing
  // changed) when the own and partner rows together would pass the budget.
  bool MergeUnionInMemory(TDataQuery& partner, TMergeCounts& counts);
  // The result's live rows into Counts, in record order; false past its budget.
  bool CountOwnRows(TMergeCounts& counts);
  // After an INTERSECT: the rows matched are unmarked again.
  void ClearIntersectMarks();
  uint8_t* Found() { return found_.data(); }

 private:
  // The candidate row from the partner's row `source`.
  void ReadCandidate(TDataQuery& partner, uint8_t* source);
  // For each visible column of `partner`, whether its bytes go into the
  // candidate as they are (copies_): of the column's own type and size, not
  // a BLOB. Such a value needs no conversion, and going through a value
  // node cost an allocation and several copies per column and row. The
  // columns whose bytes sit in the partner's row itself are read straight
  // from there (byteCopies_): a field read through the partner's cursor per
  // column and row cost more than the candidate's whole row.
  void PlanCopies(TDataQuery& partner);
  // The columns of byteCopies_ from the partner's row `source` into the
  // candidate row, as CopyCandidateColumn brings each.
  void CopyCandidateBytes(const uint8_t* source);
  // Column n of the partner's row `source` copied into the candidate row,
  // as ReadPartnerColumn and PutCandidateColumn would bring it.
  void CopyCandidateColumn(TDataQuery& partner, uint8_t* source, uint16_t n);
  // Each live row of the partner's result in physical order, read into the
  // candidate row (row_) before Visit runs.
  template <typename Visit>
  void ForEachCandidate(TDataQuery& partner, Visit visit);
  // Column n of the partner's row `source` as a value.
  static void ReadPartnerColumn(TDataQuery& partner, uint8_t* source, uint16_t n,
                                TExpToken& value);
  // `value` into column n of the candidate row.
  void PutCandidateColumn(uint16_t n, TExpToken& value);
  // The visible columns' bytes of `row`, into key_.
  std::string_view RowKey(const uint8_t* row);
  // The records of these numbers are deleted.
  void DeleteRows(std::vector<int32_t> records);
  // The candidate is added, matched or removed by `type`.
  void MergeCandidate(TMergeType type);
  // True when the stored row `stored` has the candidate's BLOB contents.
  bool SameBlobs(uint8_t* stored);
  // One row on from the found row, forward or back; true while it has the
  // candidate's hash.
  bool StepWithinHash(bool Forward);
  // The cursor on a row of the candidate's hash that Fits, read into found.
  // The search lands on some row of that hash, not always the first: the
  // rows after it are tried, then those before it. Once: the landing row
  // alone (a unique index holds one row of a hash).
  template <typename TFits>
  bool FindRow(bool Once, const TFits& Fits);

  TDataQuery& query_;
  TDataCursor& result_;
  std::vector<uint8_t> row_;
  std::vector<uint8_t> found_;
  const uint16_t visible_;
  // The candidate's BLOB contents by column, and the visible BLOB columns.
  std::vector<std::string> blobs_;
  std::vector<uint16_t> blobColumns_;
  std::string key_;
  std::vector<bool> copies_;  // by column number, for the partner read now
  // A column of copies_ whose value and NULL flag stand in the partner's
  // row: from its offset there to its offset in the candidate row.
  struct TByteCopy {
    uint32_t from = 0;
    uint32_t to = 0;
    uint32_t size = 0;  // the value's bytes, after the flag
    bool text = false;  // a String: up to its NUL, zeros after
  };
  std::vector<TByteCopy> byteCopies_;
  std::vector<bool> fromBytes_;  // by column number: copied by byteCopies_
  uint16_t mark_ = 0;
  bool hasMark_ = false;
};

void TMergeRows::NullOwnHiddenColumns() {
  TDataCursor& result = result_;
  const uint16_t visible = visible_;
  std::vector<uint8_t>& row = row_;
  if (result.FieldCount() > visible) {
    result.SetIndexPosition(kPhysicalOrder);
    result.RefreshRangeAndFilters();
    result.SetToBegin();
    // Only rows with a spent value are written, and the view is refreshed
    // once at the end: a write in physical order moves no row, and a
    // refresh per row read every slot (quadratic in the rows).
    bool changed = false;
    while (result.GetNextRecord(row.data()) == 0) {
      if (!HiddenColumnsSpent(row.data())) continue;
      result.GetCurrentRecord(row.data(), /*LockIt=*/true);
      for (uint16_t n = visible + 1; n <= result.FieldCount(); ++n)
        SetColumnNull(*result.GetFieldDefinition(n), row.data());
      result.ModifyRecord(row.data(), {.UnlockIt = true, .SkipKeyChecks = true});
      changed = true;
    }
    if (changed) result.RefreshRangeAndFilters();
  }
}

bool TMergeRows::HiddenColumnsSpent(const uint8_t* row) const {
  for (uint16_t n = visible_ + 1; n <= result_.FieldCount(); ++n) {
    const TFieldDefinition& field = *result_.GetFieldDefinition(n);
    const uint8_t* bytes = row + field.Offset;
    for (uint32_t k = 0; k <= field.DataSize; ++k)
      if (bytes[k] != 0) return true;
  }
  return false;
}

void TMergeRows::FindColumns() {
  TDataCursor& result = result_;
  blobs_.resize(visible_ + 1u);
  for (uint16_t n = 1; n <= visible_; ++n)
    if (result.GetFieldDefinition(n)->DataType == dtBlob) blobColumns_.push_back(n);
  mark_ = result.FieldCount();
  hasMark_ =
      result.FieldCount() > 0 &&
      result.GetFieldDefinition(mark_)->FieldName.rfind("Sys__Intersect__Mark", 0) == 0;
}

bool TMergeRows::SameBlobs(uint8_t* stored) {
  TDataCursor& result = result_;
  for (uint16_t n : blobColumns_) {
    const TFieldDefinition& field = *result.GetFieldDefinition(n);
    // An empty BLOB is stored as NULL.
    const bool null = ColumnIsNull(field, stored);
    if (null != ColumnIsNull(field, row_.data())) return false;
    if (null) continue;
    TExpToken value;
    value.FieldNumber = n;
    TDataQuery::ReadResultField(reinterpret_cast<intptr_t>(&query_), stored, &value);
    const size_t length =
        static_cast<size_t>(value.DataSize() - (field.SubType == stMemo ? 1 : 0));
    if (length != blobs_[n].size() || std::memcmp(value.Value(), blobs_[n].data(), length) != 0)
      return false;
  }
  return true;
}

bool TMergeRows::StepWithinHash(bool Forward) {
  TDataCursor& result = result_;
  const uint16_t code = Forward ? result.GetNextRecord(found_.data())
                                : result.GetPriorRecord(found_.data());
  return code == 0 && SameMD5Digest(TDataCursor::GetRecordHash(found_.data()),
                                    TDataCursor::GetRecordHash(row_.data()));
}

template <typename TFits>
bool TMergeRows::FindRow(bool Once, const TFits& Fits) {
  TDataCursor& result = result_;
  std::vector<uint8_t>& row = row_;
  std::vector<uint8_t>& found = found_;
  if (!result.ExactFind(row.data(), found.data())) return false;
  if (const bool fits = Fits(); fits || Once) return fits;
  while (StepWithinHash(true))
    if (Fits()) return true;
  if (!result.ExactFind(row.data(), found.data())) return false;
  while (StepWithinHash(false))
    if (Fits()) return true;
  return false;
}

void TMergeRows::MergePartner(TDataQuery& partner) {
  TDataCursor& result = result_;
  std::vector<uint8_t>& row = row_;
  const TMergeType type = partner.Shape().MergeType;
  // UNION's new rows leave the view to one refresh after the partner, on
  // every way out: nothing reads the view meanwhile (its look-ups go to the
  // merge index's tree), and a refresh per row read every slot in physical
  // order, or re-placed the cursor in the merge index.
  const bool appends = type == mtUnion;
  TScopeGuard refresh([&] {
    if (appends) result.RefreshRangeAndFilters();
  });
  ForEachCandidate(partner, [&] {
    TDataCursor::PutRecordHash(result.CalcRecordHash(row.data()), row.data());
    if (result.BlobFieldCount() > 0) result.FreeAllBlobs(true);
    MergeCandidate(type);
  });
  refresh.Release();
}

void TMergeRows::AppendPartners(const std::vector<std::unique_ptr<TDataQuery>>& partners,
                                size_t from, size_t to, bool ownKeysToo,
                                std::unique_ptr<TAppendedKeys> ownKeys) {
  std::optional<TResultAppends> appends;
  if (ownKeysToo)
    appends.emplace(result_, TDeferredResultKeys::TAfterKeylessRows{}, std::move(ownKeys));
  else
    appends.emplace(result_, TDeferredResultKeys::TAfterKeyedRows{});
  for (size_t p = from; p < to; ++p)
    ForEachCandidate(*partners[p], [&] { appends->Append(row_.data()); });
  appends->Done();
}

template <typename Visit>
void TMergeRows::ForEachCandidate(TDataQuery& partner, Visit visit) {
  TDataCursor& theirs = *partner.FResultTable;
  // A partner on its table's cursor may have left conditions to check on
  // each row read here (its own WHERE filtered nothing in advance): the
  // row goes into its table's current row, which the check reads.
  TExpToken* const check =
      partner.Plan().InPlaceResult() ? partner.Run().TempScanExpressionTokens() : nullptr;
  std::vector<uint8_t> own;
  uint8_t* source = nullptr;
  if (check != nullptr) {
    TSourceTable& table = *partner.MasterSourceTable();
    if (table.FCurRecordBuffer.size() != static_cast<size_t>(theirs.RecordSize()))
      table.InitializeCurRecordBuffer();
    source = table.CurRecordBuffer();
  } else {
    own.assign(theirs.RecordSize(), 0);
    source = own.data();
  }
  PlanCopies(partner);
  theirs.SetIndexPosition(kPhysicalOrder);
  theirs.SetToBegin();
  // A table read whole, once, from its first record, as a statement's
  // driving table is (FirstJoinedRow): past the cache in windows rather
  // than a cache look-up per record. A view its WHERE narrowed reads
  // through the cache, which keeps the records a repeated look-up finds.
  if (partner.Plan().InPlaceResult() && !theirs.RangeInEffect() &&
      std::none_of(theirs.Filters().begin(), theirs.Filters().end(),
                   [](const auto& filter) { return filter->IsActive; }))
    theirs.BeginForwardPass();
  while (theirs.GetNextRecord(source) == 0) {
    if (TDataCursor::GetRecordStatus(source) != 0) continue;
    if (check != nullptr && !partner.EvaluateTempScanExpression()) continue;
    ReadCandidate(partner, source);
    visit();
  }
}

bool TMergeRows::MergePartnerInMemory(TDataQuery& partner) {
  const TMergeType type = partner.Shape().MergeType;
  if (type == mtUnionAll || !blobColumns_.empty()) return false;
  TDataEngine* engine = GetDataEngine();
  const int64_t budget = engine != nullptr ? engine->Files().TempMemorySize() : 0;
  TMergeCounts counts(static_cast<size_t>(std::max<int64_t>(budget, 0)),
                      type == mtIntersect || type == mtExcept || type == mtUnion);
  if (type == mtUnion) return MergeUnionInMemory(partner, counts);
  if (!CountOwnRows(counts)) return false;
  ForEachCandidate(partner, [&] { counts.Claim(RowKey(row_.data())); });
  DeleteRows(counts.RowsToDelete(IsIntersect(type)));
  return true;
}

bool TMergeRows::CountOwnRows(TMergeCounts& counts) {
  TDataCursor& result = result_;
  result.SetIndexPosition(kPhysicalOrder);
  result.RefreshRangeAndFilters();
  result.SetToBegin();
  while (result.GetNextRecord(found_.data()) == 0) {
    if (TDataCursor::GetRecordStatus(found_.data()) != 0) continue;
    if (!counts.Add(RowKey(found_.data()), TDataCursor::GetRecordNo(found_.data())))
      return false;
  }
  return true;
}

bool TMergeRows::MergeUnionInMemory(TDataQuery& partner, TMergeCounts& counts) {
  TDataCursor& result = result_;
  const size_t rows = static_cast<size_t>(std::max(result.TotalRecordCount(), 0)) +
                      static_cast<size_t>(std::max(partner.FResultTable->TotalRecordCount(), 0));
  if (!counts.Holds(rows, RowKey(row_.data()).size())) return false;
  if (!CountOwnRows(counts)) return false;
  // As the unique merge index would: the first own row of each group stays,
  // the later ones go in record order before any partner row is appended
  // (the appends take the freed slots in the order the deletes left them).
  DeleteRows(counts.Duplicates());
  // Nothing looks a row up in the result until the partner is done: the
  // groups answer which rows are new.
  TResultAppends appends(result, TDeferredResultKeys::TAfterKeyedRows{});
  ForEachCandidate(partner, [&] {
    if (counts.AddNew(RowKey(row_.data()))) appends.Append(row_.data());
  });
  appends.Done();
  return true;
}

std::string_view TMergeRows::RowKey(const uint8_t* row) {
  key_.clear();
  for (uint16_t n = 1; n <= visible_; ++n) {
    const TFieldDefinition& field = *result_.GetFieldDefinition(n);
    key_.append(reinterpret_cast<const char*>(row) + field.Offset, field.DataSize + 1u);
  }
  return key_;
}

void TMergeRows::DeleteRows(std::vector<int32_t> records) {
  TDataCursor& result = result_;
  std::sort(records.begin(), records.end());
  result.SetIndexPosition(kPhysicalOrder);
  for (const int32_t number : records) {
    uint8_t bookmark[4];
    PutLE32(bookmark, static_cast<uint32_t>(number));
    if (!result.SetToBookmark(bookmark, /*NearSet=*/false, /*SuppressChangeDetection=*/true))
      continue;
    if (result.GetCurrentRecord(found_.data(), /*LockIt=*/true) != 0) continue;
    // The view is brought up to date once, after the last: a refresh per
    // row reads every slot and made a large merge quadratic.
    result.DeleteRecord(found_.data(), /*RefreshFilter=*/false);
  }
  result.RefreshRangeAndFilters();
}

void TMergeRows::PlanCopies(TDataQuery& partner) {
  TDataCursor& theirs = *partner.FResultTable;
  copies_.assign(visible_ + 1u, false);
  for (uint16_t n = 1; n <= visible_ && n <= theirs.FieldCount(); ++n) {
    const TFieldDefinition& from = *theirs.GetFieldDefinition(n);
    const TFieldDefinition& to = *result_.GetFieldDefinition(n);
    copies_[n] = from.DataType == to.DataType && from.DataSize == to.DataSize &&
                 to.DataType != dtBlob && to.DataSize < kStagingSize;
  }
  // A live partner's record ID and hash columns are no flagged values of
  // its row: its cursor reads those.
  const bool live = partner.Plan().InPlaceResult();
  byteCopies_.clear();
  fromBytes_.assign(visible_ + 1u, false);
  for (uint16_t n = 1; n <= visible_; ++n) {
    if (!copies_[n]) continue;
    const TFieldDefinition& from = *theirs.GetFieldDefinition(n);
    if (live && (from.FieldNum == kRecordIDFieldNum || from.FieldNum == kRecordHashFieldNum))
      continue;
    const TFieldDefinition& to = *result_.GetFieldDefinition(n);
    byteCopies_.push_back({.from = from.Offset,
                           .to = to.Offset,
                           .size = to.DataSize,
                           .text = to.DataType == dtString});
    copies_[n] = false;
    fromBytes_[n] = true;
  }
}

void TMergeRows::CopyCandidateBytes(const uint8_t* source) {
  uint8_t* row = row_.data();
  for (const TByteCopy& c : byteCopies_) {
    // NULL leaves the column as the cleared row has it.
    if (source[c.from] == 0) continue;
    const uint8_t* value = source + c.from + 1;
    uint8_t* into = row + c.to + 1;
    row[c.to] = 1;
    if (!c.text) {
      std::memcpy(into, value, c.size);
      continue;
    }
    const size_t length =
        c.size == 0 ? 0 : strnlen(reinterpret_cast<const char*>(value), c.size - 1u);
    std::memcpy(into, value, length);
    std::memset(into + length, 0, c.size - length);
  }
}

void TMergeRows::CopyCandidateColumn(TDataQuery& partner, uint8_t* source, uint16_t n) {
  TDataCursor& theirs = *partner.FResultTable;
  const TFieldDefinition& to = *result_.GetFieldDefinition(n);
  uint8_t staging[kStagingSize + 64];
  const uint8_t* value = nullptr;
  if (partner.Plan().InPlaceResult()) {
    // A live partner's columns are mapped: its cursor reads them, into
    // zeros as a new value node's buffer.
    bool blank = false;
    std::memset(staging, 0, to.DataSize);
    theirs.GetField(n, source, staging, blank);
    if (blank) return;
    value = staging;
  } else {
    const TFieldDefinition& from = *theirs.GetFieldDefinition(n);
    if (ColumnIsNull(from, source)) return;
    value = ColumnValue(from, source);
  }
  uint8_t* row = row_.data();
  if (to.DataType != dtString) {
    SetColumnValue(to, row, value);
    return;
  }
  // The text up to its NUL or the column's last byte, zeros after it.
  const size_t length =
      to.DataSize == 0 ? 0 : strnlen(reinterpret_cast<const char*>(value), to.DataSize - 1u);
  row[to.Offset] = 1;
  std::memcpy(ColumnValue(to, row), value, length);
  std::memset(ColumnValue(to, row) + length, 0, to.DataSize - length);
}

void TMergeRows::ReadCandidate(TDataQuery& partner, uint8_t* source) {
  result_.InitRecord(row_.data());
  for (uint16_t n : blobColumns_) blobs_[n].clear();
  CopyCandidateBytes(source);
  for (uint16_t n = 1; n <= visible_; ++n) {
    if (fromBytes_[n]) continue;
    if (copies_[n]) {
      CopyCandidateColumn(partner, source, n);
      continue;
    }
    TExpToken value;
    value.FieldNumber = n;
    ReadPartnerColumn(partner, source, n, value);
    if (value.IsNull) continue;
    PutCandidateColumn(n, value);
  }
}

void TMergeRows::ReadPartnerColumn(TDataQuery& partner, uint8_t* source, uint16_t n,
                                   TExpToken& value) {
  TDataCursor& theirs = *partner.FResultTable;
  if (partner.Plan().InPlaceResult()) {
    // A live partner's row: its mapped columns read from its cursor.
    const TFieldDefinition& from = *theirs.GetFieldDefinition(n);
    bool blank = false;
    value.SetValueBufferSize(std::max<int32_t>(from.DataSize, 8) + 1);
    if (from.DataType == dtBlob) {
      TDataQuery::ReadResultField(reinterpret_cast<intptr_t>(&partner), source, &value);
    } else {
      theirs.GetField(n, source, value.Value(), blank);
      value.IsNull = blank;
      value.SetDataSize(from.DataSize);
    }
    value.DataType = from.DataType;
    value.SubType = from.SubType;
    value.DataDecimals = from.DataDecimals;
  } else {
    TDataQuery::ReadResultField(reinterpret_cast<intptr_t>(&partner), source, &value);
    const TFieldDefinition& from = *theirs.GetFieldDefinition(n);
    value.DataType = from.DataType;
    value.SubType = from.SubType;  // a memo's text is written without its NUL
    value.DataDecimals = from.DataDecimals;
  }
}

void TMergeRows::PutCandidateColumn(uint16_t n, TExpToken& value) {
  TDataCursor& result = result_;
  std::vector<uint8_t>& row = row_;
  const TFieldDefinition& to = *result.GetFieldDefinition(n);
  if (to.DataType == dtBlob) {
    int32_t size = 0;
    result.OpenBlob(n, row.data(), kBlobOpenForWriting, {}, size);
    const int32_t length = value.DataType == dtBlob || value.DataType == dtString
                               ? static_cast<int32_t>(value.DataSize()) -
                                     (value.SubType == stMemo || value.DataType == dtString ? 1 : 0)
                               : value.DataSize();
    if (length > 0) {
      result.PutBlob(n, row.data(), 0, value.Value(), length, false);
      blobs_[n].assign(reinterpret_cast<const char*>(value.Value()),
                       static_cast<size_t>(length));
    }
    return;
  }
  uint8_t staging[kStagingSize + 64] = {};
  std::memcpy(staging, value.Value(),
              static_cast<size_t>(std::min<int32_t>(value.DataSize(), kStagingSize)));
  if (value.DataType != to.DataType &&
      !ConvertValue(value.DataType, static_cast<uint16_t>(value.DataSize()),
                    value.DataDecimals, to.DataType, to.DataSize, to.DataDecimals, staging))
    query_.ExecuteError(
        "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT "
        "operation");
  if (to.DataType == dtString) EndStagedText(to, staging);
  SetColumnValue(to, row.data(), staging);
}

void TMergeRows::MergeCandidate(TMergeType type) {
  TDataCursor& result = result_;
  std::vector<uint8_t>& row = row_;
  std::vector<uint8_t>& found = found_;
  switch (type) {
    case mtUnion:
      if (!result.ExactFind(row.data(), nullptr))
        result.AppendRecord(row.data(),
                            {.SetRecordHash = true, .SkipKeyChecks = true, .SkipAutoInc = true});
      break;
    case mtIntersect:
    case mtIntersectAll: {
      const TFieldDefinition& flag = *result.GetFieldDefinition(mark_);
      // INTERSECT ALL takes a row of that hash not yet matched.
      if (FindRow(type == mtIntersect, [&] {
            return ColumnIsNull(flag, found.data()) && SameBlobs(found.data());
          })) {
        result.GetCurrentRecord(found.data(), /*LockIt=*/true);
        const uint8_t yes[2] = {1, 0};
        SetColumnValue(flag, found.data(), yes);
        result.ModifyRecord(found.data(),
                            {.UnlockIt = true, .RefreshFilter = true, .SkipKeyChecks = true});
      }
      break;
    }
    default:  // EXCEPT, EXCEPT ALL
      if (FindRow(type == mtExcept, [&] { return SameBlobs(found.data()); })) {
        result.GetCurrentRecord(found.data(), /*LockIt=*/true);
        result.DeleteRecord(found.data(), true);
      }
      break;
  }
}

void TMergeRows::ClearIntersectMarks() {
  if (!hasMark_) return;
  TDataCursor& result = result_;
  const TFieldDefinition& flag = *result.GetFieldDefinition(mark_);
  RewriteResultRows(
      result, found_.data(), [&](uint8_t* r) { return !ColumnIsNull(flag, r); },
      [&](uint8_t* r) {
        SetColumnNull(flag, r);
        return true;
      });
}

}  // namespace

void TDataQuery::AddMergeIndex(TMergeType MergeType) {
  TIndexDefinition index;
  index.IndexName = kMergeIndexName;
  index.KeyUnique = MergeType == mtUnion || MergeType == mtIntersect || MergeType == mtExcept;
  index.KeyCompressionType = kcLeading;
  index.NoKeyStatistics = true;
  index.KeyFields[index.KeyFieldCount++] = kRecordHashFieldNum;
  AddSecondaryIndex(*FResultTable, index, {.SuppressKeyViolation = true});
  FResultTable->SetIndexName(kMergeIndexName);
}

void TDataQuery::DropMergeIndex() {
  if (FResultTable->IndexExists(kMergeIndexName)) {
    FResultTable->SetIndexPosition(0);
    DeleteIndex(*FResultTable, kMergeIndexName);
  }
  FResultTable->SetIndexPosition(0);
}

void TDataQuery::MergeResults() {
  if (FMergeQueries.empty()) return;
  TDataCursor& result = *FResultTable;
  TMergeRows rows(*this, result);
  rows.NullOwnHiddenColumns();
  rows.FindColumns();

  TScopeGuard dropIndex([&] {
    std::exception_ptr ignored;
    AttemptStep(ignored, [&] { DropMergeIndex(); });
  });
  for (size_t p = 0; p < FMergeQueries.size(); ++p) {
    TDataQuery& partner = *FMergeQueries[p];
    const TMergeType type = partner.Shape().MergeType;
    // A UNION ALL partner only appends, also before a later distinct
    // partner: nothing reads a merge index meanwhile (that partner matches
    // in memory or builds its own over every row), so none is kept up.
    if (type == mtUnionAll) {
      size_t end = p + 1;
      while (end < FMergeQueries.size() && FMergeQueries[end]->Shape().MergeType == mtUnionAll)
        ++end;
      const bool ownKeysToo = p == 0 && FRun.KeysAfterMerge();
      FRun.SetKeysAfterMerge(false);
      rows.AppendPartners(FMergeQueries, p, end, ownKeysToo, FRun.TakeOwnKeys());
      p = end - 1;
      DropMergeIndex();
      continue;
    }
    if (rows.MergePartnerInMemory(partner)) continue;
    AddMergeIndex(type);
    rows.MergePartner(partner);
    if (IsIntersect(type)) rows.ClearIntersectMarks();
    DropMergeIndex();
  }
  TrimToTop(result, FTopRows, rows.Found());
}

}  // namespace kormel
