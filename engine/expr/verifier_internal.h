// Small node helpers shared by the verifier's source files.
#pragma once

#include "engine/core/field_sizes.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/data_types.h"

namespace kormel::verifier_internal {

inline bool IsStringOrBlob(const TExpToken* n) {
  return n->DataType == dtString || n->DataType == dtBlob;
}

inline bool IsNullConstant(const TExpToken* n) { return n->TokenType == etCONST && n->IsNull; }

inline void SetResult(TExpToken* n, uint8_t type, int32_t size) {
  n->DataType = type;
  n->SubType = stNoSubType;
  n->SetDataSize(size);
  n->DataDecimals = 0;
}

inline void TakeType(TExpToken* n, const TExpToken* from) {
  n->DataType = from->DataType;
  n->SubType = from->SubType;
  n->SetDataSize(from->DataSize());
  n->DataDecimals = from->DataDecimals;
}

// The type of a text function's result: its text argument's, a BLOB being a
// Memo.
inline void TakeTextType(TExpToken* n, const TExpToken* from) {
  n->DataType = from->DataType;
  n->SubType = from->DataType == dtBlob ? stMemo : from->SubType;
  n->SetDataSize(from->DataSize());
  n->DataDecimals = 0;
}

// Natural sizes of the types a result takes its size from; 0 for String,
// Bytes and VarBytes, whose size comes from elsewhere.
inline int32_t SizeOfType(uint8_t type) {
  return type == dtString ? 0 : CalcFieldDataSize(type, stNoSubType, 0);
}

inline TDataTypeSet DateTimeTypes() {
  TDataTypeSet set;
  set.set(dtDate).set(dtTime).set(dtTimestamp);
  return set;
}

inline TSubTypeSet NoSubType() { return TSubTypeSet().set(stNoSubType); }

}  // namespace kormel::verifier_internal
