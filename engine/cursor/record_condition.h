// A filter's condition tested on the stored bytes of one record at a time
// through the condition program, for the passes that read every candidate
// record of a table (a condition no index answers). The program reads a
// column where the cursor's field callback would load it from, so a record
// passes exactly where the evaluator answers True for it.
//
// Compile answers false, and the tree stays the evaluator's, for anything
// the program does not express (see TConditionProgram) and for a column the
// cursor's field callback would not read as stored bytes (a BLOB, a type
// other than its field's, a field past the record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/expr/condition_program.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/numeric_program.h"

namespace kormel {

class TDataCursor;

class TRecordCondition {
 public:
  TRecordCondition() = default;
  // The program points at the record copy this object holds.
  TRecordCondition(const TRecordCondition&) = delete;
  TRecordCondition& operator=(const TRecordCondition&) = delete;

  // Compiles tree over the records of cursor, whose field definitions stay
  // as they are while it runs; texts compare under localeID. Always false
  // while compiling is switched off.
  bool Compile(TDataCursor& cursor, TExpToken* tree, uint32_t localeID);
  // Whether the record (size bytes) satisfies the tree compiled last.
  bool Holds(const uint8_t* record, size_t size);

  // On unless a test holds the compiled passes against the evaluator's:
  // switched off, every record goes through the evaluator.
  static bool Enabled() { return enabled_; }
  static void SetEnabled(bool value) { enabled_ = value; }

 private:
  static inline bool enabled_ = true;

  static bool PlaceColumn(intptr_t clientData, const TExpToken& column,
                          TNumericProgram::TColumnPlace& place);

  TDataCursor* cursor_ = nullptr;
  // Each record is copied in before the program reads it: the program
  // reads its columns from a record buffer that keeps its place.
  std::vector<uint8_t> record_;
  TConditionProgram program_;
};

}  // namespace kormel
