// A prepared INSERT ... VALUES whose every value is a lone "?": where the
// caller's parameter bytes are what the target's fields store, they go
// from the caller's buffer into the record at once, without the general
// execution's per-run steps that depend only on the statement and the
// parameters' types (the values' checks, their evaluation and conversion,
// the clearing of filters an INSERT ... VALUES never makes).
//
// The general way is taken, and does what it always did, unless all of
// these hold for an execution: every parameter is bound (none keeps an
// earlier value), each with a descriptor of the type its node already has
// and its value last passed its checks with, lying inside the buffer, of
// its column's type and, but for a text, at least its column's size; each
// column stores such a value as given (StoresAsGiven); no plan is asked
// for. Each column's bytes then are those the evaluation and the field
// writer would store, and the parameter nodes hold what the general binding
// would have left in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/sql/stored_columns.h"

namespace kormel {

class TDataQuery;
class TExpToken;
struct TUpdateField;
struct TUpdateValue;

// The parameters of one execution, as the caller hands them.
struct TParameterBinding {
  uint16_t Count = 0;
  TFieldDefinition* const* Descriptors = nullptr;
  int32_t BufferSize = 0;
  const uint8_t* Values = nullptr;
};

class TBoundInsert {
 public:
  // Query's columns and the parameter each takes; Query is an INSERT ...
  // VALUES that has run once (so nothing of an earlier run is left to
  // clear) and owns this.
  explicit TBoundInsert(TDataQuery& Query);

  // Whether Binding's parameters go straight into the record (the header's
  // conditions); remembers how, for Bind and Fill. A parameter described
  // as at the last fit, whose column is the same field, is taken as it was
  // then: only the general binding and execution change what its node
  // holds or last passed its checks with, and they call Forget.
  bool Fits(const TParameterBinding& Binding);
  void Forget() { fitted_ = false; }
  // The parameter nodes get their values (their types are Binding's already).
  void Bind(const TParameterBinding& Binding) const;
  // Each column's value from the caller's buffer into Record.
  void Fill(const uint8_t* Values, uint8_t* Record) const;

 private:
  struct TSlot {
    size_t Parameter;  // its position among the statement's "?"
    TExpToken* Node;
    const TUpdateValue* Value;
    const TUpdateField* Column;
  };

  // The checks of one slot against its parameter's descriptor Given and
  // its field To; on success the slot's column copies from the caller's
  // buffer as Given describes it.
  bool FitSlot(size_t N, const TFieldDefinition& Given, const TFieldDefinition& To);

  TDataQuery& query_;
  // Empty where some value is not a lone parameter, or the parameters are
  // not the values one for one.
  std::vector<TSlot> slots_;
  size_t parameters_ = 0;
  // Per slot, as last fitted: the descriptor's place, type and size (the
  // caller's descriptors live only for its call) and the copy that reads
  // by them.
  std::vector<TFieldDefinition> given_;
  std::vector<TStoredColumn> columns_;
  // Every slot's facts hold since the last fit.
  bool fitted_ = false;
};

}  // namespace kormel
