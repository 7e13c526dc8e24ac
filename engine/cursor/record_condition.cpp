#include "engine/cursor/record_condition.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"

namespace kormel {

bool TRecordCondition::Compile(TDataCursor& cursor, TExpToken* tree, uint32_t localeID) {
  if (!enabled_) return false;
  cursor_ = &cursor;
  record_.assign(cursor.RecordSize(), 0);
  return program_.Compile(tree, reinterpret_cast<intptr_t>(this), &PlaceColumn, localeID);
}

bool TRecordCondition::Holds(const uint8_t* record, size_t size) {
  // Every column placed lies within the cursor's record size; a shorter
  // record leaves the rest zero rather than the last record's bytes.
  const size_t copied = std::min(size, record_.size());
  std::memcpy(record_.data(), record, copied);
  if (copied < record_.size()) std::memset(record_.data() + copied, 0, record_.size() - copied);
  return program_.Run();
}

bool TRecordCondition::PlaceColumn(intptr_t clientData, const TExpToken& column,
                                   TNumericProgram::TColumnPlace& place) {
  auto* self = reinterpret_cast<TRecordCondition*>(clientData);
  // The definition TDataCursor::LoadExpressionField loads the column by.
  const TFieldDefinition* field = self->cursor_->FilterColumnDefinition(&column);
  if (field == nullptr || field->DataType == dtBlob || field->DataType != column.DataType)
    return false;
  const size_t end = static_cast<size_t>(field->Offset) + 1 + field->DataSize;
  if (end > self->record_.size()) return false;
  place.Record = &self->record_;
  place.Offset = field->Offset;
  place.Size = field->DataSize;
  return true;
}

}  // namespace kormel
