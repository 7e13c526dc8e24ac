// Internal to SELECT execution: a result row's columns read and written in
// place (the flag byte at the field's offset, the value after it), and the
// progress of a producer over the master table's records.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>

#include "engine/core/data_format.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_token.h"

namespace kormel {

class TDataQuery;

// Longest single value a result row stages (a String of 512 and its NUL).
constexpr int32_t kStagingSize = 513;

inline bool ColumnIsNull(const TFieldDefinition& field, const uint8_t* row) {
  return row[field.Offset] == 0;
}
inline uint8_t* ColumnValue(const TFieldDefinition& field, uint8_t* row) {
  return row + field.Offset + 1;
}
inline const uint8_t* ColumnValue(const TFieldDefinition& field, const uint8_t* row) {
  return row + field.Offset + 1;
}
inline void SetColumnNull(const TFieldDefinition& field, uint8_t* row) {
  row[field.Offset] = 0;
  std::memset(row + field.Offset + 1, 0, field.DataSize);
}
// A text staged for a String column (field.DataSize bytes or more): cut at
// the column's last byte, and zero from its end on. A computed text may sit
// on bytes of a longer value that came before it, and rows are hashed and
// compared whole, so equal texts must leave equal bytes.
inline void EndStagedText(const TFieldDefinition& field, uint8_t* value) {
  if (field.DataSize == 0) return;
  const size_t length = strnlen(reinterpret_cast<const char*>(value), field.DataSize - 1u);
  std::memset(value + length, 0, field.DataSize - length);
}
// A value of the column's own type and size.
inline void SetColumnValue(const TFieldDefinition& field, uint8_t* row, const uint8_t* value) {
  row[field.Offset] = 1;
  std::memcpy(row + field.Offset + 1, value, field.DataSize);
}

// A fixed-size value just copied into node's buffer: its size, a String
// cut at the field's last byte and sized to its text and NUL.
void SizeLoadedValue(TExpToken& node, const TFieldDefinition& field);

// Visits every row of the result in physical order, deciding over all of
// them before any changes (a rewritten or deleted row moves in the
// indexes): keep(row) false deletes the row; otherwise, when rewrite(row)
// answers true, the row as changed is written back. Leaves the result in
// physical order.
void RewriteResultRows(TDataCursor& result, uint8_t* scratch,
                       const std::function<bool(uint8_t*)>& keep,
                       const std::function<bool(uint8_t*)>& rewrite);

// Rows beyond top (none when negative) go from the end of the primary
// index.
void TrimToTop(TDataCursor& result, int32_t top, uint8_t* scratch);

// Progress of one producer: Trunc(visited x 100 / master records), reported
// through the statement's abort-progress callback whenever it grew by the
// session's step; the callback may ask to stop.
class TProducerProgress {
 public:
  explicit TProducerProgress(TDataQuery& query);
  // Counts the master record now current (once per physical record) and
  // reports; false when the callback asked to stop.
  bool Visit();
  // The final 100 unless stopped or already reported.
  void Finish();
  bool Aborted() const { return aborted_; }

 private:
  void Report(uint16_t percent);

  TDataQuery& query_;
  int32_t total_ = 0;
  int32_t visited_ = 0;
  int32_t last_record_ = -1;
  int32_t reported_ = -1;
  int32_t step_ = 1;
  bool aborted_ = false;
  bool listened_ = false;
};

}  // namespace kormel
