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
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/value_conversion.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/select_rows.h"

namespace kormel {

namespace {

const char* const kMergeIndexName = "Merge";

bool IsIntersect(TMergeType type) { return type == mtIntersect || type == mtIntersectAll; }

// Number of visible result columns (they come first).
uint16_t VisibleColumns(const TDataQuery& query) {
  uint16_t count = 0;
  for (const auto& f : query.FResultFields)
    if (!f->FIsHidden) ++count;
  return count;
}

}  // namespace

void TDataQuery::AddMergeIndex(TMergeType MergeType) {
  TIndexDefinition index;
  index.IndexName = kMergeIndexName;
  index.KeyUnique = MergeType == mtUnion || MergeType == mtIntersect || MergeType == mtExcept;
  index.KeyCompressionType = kcLeading;
  index.NoKeyStatistics = true;
  index.KeyFields[index.KeyFieldCount++] = kRecordHashFieldNum;
  FResultTable->AddSecondaryIndex(index, /*SuppressKeyViolation=*/true, false, false);
  FResultTable->SetIndexName(kMergeIndexName);
}

void TDataQuery::DropMergeIndex() {
  if (FResultTable->IndexExists(kMergeIndexName)) {
    FResultTable->SetIndexPosition(0);
    FResultTable->DeleteIndex(kMergeIndexName);
  }
  FResultTable->SetIndexPosition(0);
}

void TDataQuery::MergeResults() {
  if (FMergeQueries.empty()) return;
  TDataCursor& result = *FResultTable;
  std::vector<uint8_t> row(result.RecordSize, 0);
  std::vector<uint8_t> found(result.RecordSize, 0);
  const uint16_t visible = VisibleColumns(*this);

  // Own rows: only the visible columns count.
  if (result.FieldCount > visible) {
    result.SetIndexPosition(kPhysicalOrder);
    result.RefreshRangeAndFilters();
    result.SetToBegin();
    while (result.GetNextRecord(row.data()) == 0) {
      result.GetCurrentRecord(row.data(), /*LockIt=*/true);
      for (uint16_t n = visible + 1; n <= result.FieldCount; ++n)
        SetColumnNull(*result.GetFieldDefinition(n), row.data());
      result.ModifyRecord(row.data(), true, true, true);
    }
  }
  // The candidate's BLOB contents by column, and the visible BLOB columns.
  std::vector<std::string> blobs(visible + 1u);
  std::vector<uint16_t> blobColumns;
  for (uint16_t n = 1; n <= visible; ++n)
    if (result.GetFieldDefinition(n)->DataType == dtBlob) blobColumns.push_back(n);
  const auto sameBlobs = [&](uint8_t* stored) {
    for (uint16_t n : blobColumns) {
      const TFieldDefinition& field = *result.GetFieldDefinition(n);
      // An empty BLOB is stored as NULL.
      const bool null = ColumnIsNull(field, stored);
      if (null != ColumnIsNull(field, row.data())) return false;
      if (null) continue;
      TExpToken value;
      value.FieldNumber = n;
      ReadResultField(reinterpret_cast<intptr_t>(this), stored, &value);
      const size_t length =
          static_cast<size_t>(value.DataSize() - (field.SubType == stMemo ? 1 : 0));
      if (length != blobs[n].size() || std::memcmp(value.Value(), blobs[n].data(), length) != 0)
        return false;
    }
    return true;
  };
  // The cursor on a row of the candidate's hash that Fits, read into found.
  // The search lands on some row of that hash, not always the first: the
  // rows after it are tried, then those before it. Once: the landing row
  // alone (a unique index holds one row of a hash).
  const auto findRow = [&](bool Once, const auto& Fits) {
    const auto step = [&](bool Forward) {
      const uint16_t code = Forward ? result.GetNextRecord(found.data())
                                    : result.GetPriorRecord(found.data());
      return code == 0 && SameMD5Digest(TDataCursor::GetRecordHash(found.data()),
                                        TDataCursor::GetRecordHash(row.data()));
    };
    if (!result.ExactFind(row.data(), found.data())) return false;
    if (const bool fits = Fits(); fits || Once) return fits;
    while (step(true))
      if (Fits()) return true;
    if (!result.ExactFind(row.data(), found.data())) return false;
    while (step(false))
      if (Fits()) return true;
    return false;
  };
  const uint16_t mark = result.FieldCount;
  const bool hasMark =
      result.FieldCount > 0 &&
      result.GetFieldDefinition(mark)->FieldName.rfind("Sys__Intersect__Mark", 0) == 0;

  TScopeGuard dropIndex([&] {
    std::exception_ptr ignored;
    AttemptStep(ignored, [&] { DropMergeIndex(); });
  });
  for (size_t p = 0; p < FMergeQueries.size(); ++p) {
    TDataQuery& partner = *FMergeQueries[p];
    const TMergeType type = partner.FMergeType;
    const bool unionAll =
        type == mtUnionAll && FMergeQueries.back()->FMergeType == mtUnionAll;
    if (!unionAll) AddMergeIndex(type);
    TDataCursor& theirs = *partner.FResultTable;
    std::vector<uint8_t> source(theirs.RecordSize, 0);
    theirs.SetIndexPosition(kPhysicalOrder);
    theirs.SetToBegin();
    while (theirs.GetNextRecord(source.data()) == 0) {
      if (TDataCursor::GetRecordStatus(source.data()) != 0) continue;
      result.InitRecord(row.data());
      for (uint16_t n : blobColumns) blobs[n].clear();
      for (uint16_t n = 1; n <= visible; ++n) {
        const TFieldDefinition& to = *result.GetFieldDefinition(n);
        TExpToken value;
        value.FieldNumber = n;
        if (partner.FInPlaceResult) {
          // A live partner's row: its mapped columns read from its cursor.
          const TFieldDefinition& from = *theirs.GetFieldDefinition(n);
          bool blank = false;
          value.SetValueBufferSize(std::max<int32_t>(from.DataSize, 8) + 1);
          if (from.DataType == dtBlob) {
            ReadResultField(reinterpret_cast<intptr_t>(&partner), source.data(), &value);
          } else {
            theirs.GetField(n, source.data(), value.Value(), blank);
            value.IsNull = blank;
            value.SetDataSize(from.DataSize);
          }
          value.DataType = from.DataType;
          value.SubType = from.SubType;
          value.DataDecimals = from.DataDecimals;
        } else {
          ReadResultField(reinterpret_cast<intptr_t>(&partner), source.data(), &value);
          const TFieldDefinition& from = *theirs.GetFieldDefinition(n);
          value.DataType = from.DataType;
          value.SubType = from.SubType;  // a memo's text is written without its NUL
          value.DataDecimals = from.DataDecimals;
        }
        if (value.IsNull) continue;
        if (to.DataType == dtBlob) {
          int32_t size = 0;
          result.OpenBlob(n, row.data(), kBlobOpenForWriting, false, false, size);
          const int32_t length = value.DataType == dtBlob || value.DataType == dtString
                                     ? static_cast<int32_t>(value.DataSize()) -
                                           (value.SubType == stMemo || value.DataType == dtString ? 1 : 0)
                                     : value.DataSize();
          if (length > 0) {
            result.PutBlob(n, row.data(), 0, value.Value(), length, false);
            blobs[n].assign(reinterpret_cast<const char*>(value.Value()),
                            static_cast<size_t>(length));
          }
          continue;
        }
        uint8_t staging[kStagingSize + 64] = {};
        std::memcpy(staging, value.Value(),
                    static_cast<size_t>(std::min<int32_t>(value.DataSize(), kStagingSize)));
        if (value.DataType != to.DataType &&
            !ConvertValue(value.DataType, static_cast<uint16_t>(value.DataSize()),
                          value.DataDecimals, to.DataType, to.DataSize, to.DataDecimals, staging))
          ExecuteError(
              "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT "
              "operation");
        if (to.DataType == dtString) EndStagedText(to, staging);
        SetColumnValue(to, row.data(), staging);
      }
      if (unionAll || type == mtUnionAll) {
        result.AppendRecord(row.data(), true, true, true, true, false);
        if (result.BlobFieldCount() > 0) result.FreeAllBlobs(true);
        continue;
      }
      TDataCursor::PutRecordHash(result.CalcRecordHash(row.data()), row.data());
      if (result.BlobFieldCount() > 0) result.FreeAllBlobs(true);
      switch (type) {
        case mtUnion:
          if (!result.ExactFind(row.data(), nullptr))
            result.AppendRecord(row.data(), true, true, true, true, false);
          break;
        case mtIntersect:
        case mtIntersectAll: {
          const TFieldDefinition& flag = *result.GetFieldDefinition(mark);
          // INTERSECT ALL takes a row of that hash not yet matched.
          if (findRow(type == mtIntersect, [&] {
                return ColumnIsNull(flag, found.data()) && sameBlobs(found.data());
              })) {
            result.GetCurrentRecord(found.data(), /*LockIt=*/true);
            const uint8_t yes[2] = {1, 0};
            SetColumnValue(flag, found.data(), yes);
            result.ModifyRecord(found.data(), true, true, true);
          }
          break;
        }
        default:  // EXCEPT, EXCEPT ALL
          if (findRow(type == mtExcept, [&] { return sameBlobs(found.data()); })) {
            result.GetCurrentRecord(found.data(), /*LockIt=*/true);
            result.DeleteRecord(found.data(), true);
          }
          break;
      }
    }
    if (IsIntersect(type) && hasMark) {
      const TFieldDefinition& flag = *result.GetFieldDefinition(mark);
      RewriteResultRows(
          result, found.data(), [&](uint8_t* r) { return !ColumnIsNull(flag, r); },
          [&](uint8_t* r) {
            SetColumnNull(flag, r);
            return true;
          });
    }
    DropMergeIndex();
  }
  TrimToTop(result, FTopRows, found.data());
}

}  // namespace kormel
