// Values that reach a target record as they are stored: a flag byte and
// the value bytes after it, in a row of another table or in a caller's
// parameter buffer (the same layout), copied into the target's field
// without an evaluation, a conversion or the cursor's field writer. Each
// copy writes the bytes those would write; the conditions below say where
// that holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/data_format.h"

namespace kormel {

class TDataCursor;
struct TUpdateField;

// A value is copied for conversion into this many bytes: a String value
// reaches a non-BLOB column with at most 512 characters.
constexpr size_t kValueCopySize = 513;

// One target column filled from a stored value. From lies in the source
// bytes (its Offset the flag byte), To in the target's record; TextLimit is
// the most characters of a text that reach the field.
struct TStoredColumn {
  const TFieldDefinition* From = nullptr;
  const TFieldDefinition* To = nullptr;
  size_t TextLimit = 0;
};

// Whether Column's target field To takes a value of its own type as
// stored: neither BLOB nor Boolean, not calculated, no case mapping of a
// text, of the type and size the statement verified its value against,
// and a target whose records compute no field and whose structure is not
// being altered.
bool StoresAsGiven(TDataCursor& Target, const TFieldDefinition& To, const TUpdateField& Column);

// The most characters of a text of FromChars bytes (a NUL ends it earlier)
// that the evaluation and the field writer let reach To.
size_t StoredTextLimit(size_t FromChars, const TFieldDefinition& To);

// NULL stays NULL; a value is copied; a text is cut at TextLimit and
// stored as texts are (trailing blanks, empty is NULL).
void CopyStoredColumn(const TStoredColumn& Column, const uint8_t* Source, uint8_t* Record);

}  // namespace kormel
