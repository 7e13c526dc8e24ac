// The functions of function nodes: dispatch by operator, the text
// functions, the conditional functions, the full-text and table functions,
// and the assignment of a value with conversion. Mathematical, date and time
// functions are in builtin_math_dates.cpp, custom functions in
// custom_function_call.cpp.
//
// Arguments are evaluated A0, A1, ... unless a function says otherwise;
// null flags are read only where a function says so, elsewhere a NULL text
// reads as an empty one. String results are sized for what they hold (the
// text's length and its NUL), never for the count a user asked for.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/evaluation_internal.h"
#include "engine/expr/expr_clients.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/operators_by_type.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/string_utils.h"

namespace kormel {

using namespace evaluation_internal;

namespace {

// An argument the function requires; a tree that lacks one was not built by
// the parser and fails as an internal error.
TExpToken* Arg(TExpToken* n, int32_t index) {
  TExpToken* a = n->GetArgument(index);
  if (a != nullptr) return a;
  TErrorContext context;
  context.Message = "Internal error: Function \"" + n->TokenLiteral + "\" lacks an argument";
  RaiseEngineError(KORMEL_SQLPARSE, context);
}

TExpToken* Evaluated(TExpToken* n, int32_t index, const TEvaluation& e) {
  TExpToken* a = Arg(n, index);
  e.Evaluate(a);
  return a;
}

int32_t IntegerOf(const TExpToken& a) { return GetIntegerValue(a.DataType, a.Value()); }

void StoreInteger(TExpToken& n, int32_t value) {
  n.DataType = dtInteger;
  if (n.DataSize() < 4) n.SetDataSize(4);
  PutLE32(n.Value(), static_cast<uint32_t>(value));
}

// A text result of length characters. The capacity is checked before any
// buffer is sized: beyond the largest expression text it fails as memory
// the value may not take.
char* SizeText(TExpToken& n, int64_t length) {
  if (length < 0) length = 0;
  if (length + 1 > kMaxExpressionStringSize) RaiseEngineError(KORMEL_OSENOMEM);
  n.SetDataSize(static_cast<int32_t>(length + 1));
  return reinterpret_cast<char*>(n.Value());
}

// Writes the text as the node's value; an empty text makes the node NULL.
void StoreText(TExpToken& n, const char* text, int64_t length) {
  char* out = SizeText(n, length);
  if (length > 0) std::memmove(out, text, static_cast<size_t>(length));
  out[length > 0 ? length : 0] = 0;
  n.IsNull = length <= 0;
}

// A copy of a's value part whose text surely ends within the buffer.
void CopyText(TExpToken& n, const TExpToken& a) {
  n.CopyValue(a);
  if (n.ValueBufferSize() > 0 &&
      std::memchr(n.Value(), 0, static_cast<size_t>(n.ValueBufferSize())) == nullptr)
    n.Value()[n.ValueBufferSize() - 1] = 0;
}

void NullWhenEmpty(TExpToken& n) {
  if (n.Value()[0] == 0) n.IsNull = true;
}

void EvaluateSubstring(TExpToken* n, const TEvaluation& e) {
  const TExpToken* text = Evaluated(n, 0, e);
  const TExpToken* start = Evaluated(n, 1, e);
  const TExpToken* count = n->GetArgument(2);
  if (count != nullptr) e.Evaluate(n->GetArgument(2));
  std::string spare;
  const char* s = NodeText(*text, spare);
  const int64_t length = static_cast<int64_t>(std::strlen(s));
  const int64_t from = std::max<int64_t>(1, IntegerOf(*start));
  int64_t taken = length - from + 1;
  if (count != nullptr) taken = std::min<int64_t>(taken, IntegerOf(*count));
  if (taken < 0) taken = 0;
  StoreText(*n, s + (taken > 0 ? from - 1 : 0), taken);
}

void EvaluateReplace(TExpToken* n, const TEvaluation& e) {
  const TExpToken* text = Evaluated(n, 2, e);
  const TExpToken* replacement = Evaluated(n, 1, e);
  const TExpToken* search = Evaluated(n, 0, e);
  std::string textSpare, replacementSpare, searchSpare;
  const char* s = NodeText(*text, textSpare);
  const char* with = NodeText(*replacement, replacementSpare);
  const char* what = NodeText(*search, searchSpare);
  int64_t length = static_cast<int64_t>(std::strlen(s));
  if (*what != 0 && std::strcmp(what, with) != 0)
    length += static_cast<int64_t>(StrOccurs(what, s)) *
              (static_cast<int64_t>(std::strlen(with)) - static_cast<int64_t>(std::strlen(what)));
  // The arguments live in other nodes, so the result never overlaps them.
  StrReplaceAll(what, with, s, SizeText(*n, length));
  NullWhenEmpty(*n);
}

void EvaluateTrim(TExpToken* n, const TEvaluation& e) {
  // The trim character is the constant the syntax puts there: read, not
  // evaluated.
  const char ch = static_cast<char>(Arg(n, 0)->Value()[0]);
  CopyText(*n, *Evaluated(n, 1, e));
  char* text = reinterpret_cast<char*>(n->Value());
  if (n->TokenOperator == eoTRIMLEADING)
    TrimLeftChar(text, ch);
  else if (n->TokenOperator == eoTRIMTRAILING)
    TrimRightChar(text, ch);
  else
    TrimChar(text, ch);
  NullWhenEmpty(*n);
}

void EvaluateLeftRight(TExpToken* n, const TEvaluation& e) {
  const TExpToken* text = Evaluated(n, 0, e);
  const int64_t count = std::max<int32_t>(0, IntegerOf(*Evaluated(n, 1, e)));
  std::string spare;
  const char* s = NodeText(*text, spare);
  const int64_t length = static_cast<int64_t>(std::strlen(s));
  const int64_t taken = std::min(count, length);
  StoreText(*n, n->TokenOperator == eoLEFT ? s : s + (length - taken), taken);
}

void EvaluateRepeat(TExpToken* n, const TEvaluation& e) {
  const TExpToken* text = Evaluated(n, 0, e);
  const int64_t count = std::max<int32_t>(0, IntegerOf(*Evaluated(n, 1, e)));
  std::string spare;
  const char* s = NodeText(*text, spare);
  const int64_t length = static_cast<int64_t>(std::strlen(s));
  // Checked before it is multiplied out: counts up to 2^31 times a text of
  // at most 2^31 characters cannot overflow 64 bits.
  char* out = SizeText(*n, count * length);
  if (length > 0)
    for (int64_t i = 0; i < count; ++i)
      std::memcpy(out + i * length, s, static_cast<size_t>(length));
  out[count * length] = 0;
  NullWhenEmpty(*n);
}

void EvaluateTextFunction(TExpToken* n, const TEvaluation& e) {
  std::string spare, spare2;
  switch (n->TokenOperator) {
    case eoUPPER:
    case eoLOWER: {
      CopyText(*n, *Evaluated(n, 0, e));
      char* text = reinterpret_cast<char*>(n->Value());
      if (n->TokenOperator == eoUPPER)
        UpperCaseLocale(e.LocaleID, text);
      else
        LowerCaseLocale(e.LocaleID, text);
      break;
    }
    case eoSUBSTRING:
      EvaluateSubstring(n, e);
      break;
    case eoREPLACE:
      EvaluateReplace(n, e);
      break;
    case eoPOS:
    case eoOCCURS: {
      const TExpToken* search = Evaluated(n, 0, e);
      const TExpToken* text = Evaluated(n, 1, e);
      int32_t result = 0;
      if (!text->IsNull) {
        const char* what = NodeText(*search, spare);
        const char* in = NodeText(*text, spare2);
        result = n->TokenOperator == eoPOS ? StrPosition(what, in) : StrOccurs(what, in);
      }
      StoreInteger(*n, result);
      break;
    }
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
      EvaluateTrim(n, e);
      break;
    case eoLENGTH: {
      const TExpToken* text = Evaluated(n, 0, e);
      StoreInteger(*n,
                   text->IsNull ? 0 : static_cast<int32_t>(std::strlen(NodeText(*text, spare))));
      break;
    }
    case eoLEFT:
    case eoRIGHT:
      EvaluateLeftRight(n, e);
      break;
    case eoREPEAT:
      EvaluateRepeat(n, e);
      break;
    default: {  // eoCONCAT: the + of two texts, an empty result stays a text
      const TExpToken* a0 = Evaluated(n, 0, e);
      const TExpToken* a1 = Evaluated(n, 1, e);
      n->SetDataSize(std::max(1, a0->DataSize() + a1->DataSize() - 1));
      n->DataDecimals = 0;
      EvaluateBinaryOperator(eoADD, *a0, *a1, *n, e.LocaleID);
      break;
    }
  }
}

// ---- Conditional functions: only the chosen value is evaluated. ----

void AssignEvaluated(TExpToken* n, TExpToken* chosen, const TEvaluation& e) {
  e.Evaluate(chosen);
  AssignExpressionResult(*n, *chosen);
}

void EvaluateNullIf(TExpToken* n, const TEvaluation& e) {
  const TExpToken* a0 = Evaluated(n, 0, e);
  const TExpToken* a1 = Evaluated(n, 1, e);
  // The verifier adds the work node; an unverified tree gets a passing one.
  TExpToken spare;
  TExpToken* work = n->GetArgument(2) != nullptr ? n->GetArgument(2) : &spare;
  EvaluateBinaryOperator(eoEQ, *a0, *a1, *work, e.LocaleID);
  if (TruthValue(*work) != 0) {
    SetNullResult(*n);
  } else {
    n->CopyValue(*a0);
    n->IsNull = a0->IsNull;
  }
}

void EvaluateCase(TExpToken* n, const TEvaluation& e) {
  const TExpToken* conditions = Arg(n, 0);
  const TExpToken* results = Arg(n, 1);
  const int32_t count = conditions->ArgumentCount();
  for (int32_t i = 0; i < count; ++i) {
    TExpToken* condition = conditions->GetArgument(i);
    if (condition == nullptr) continue;
    e.Evaluate(condition);
    if (TruthValue(*condition) != 0) {
      AssignEvaluated(n, Arg(const_cast<TExpToken*>(results), i), e);
      return;
    }
  }
  if (TExpToken* otherwise = results->GetArgument(count))
    AssignEvaluated(n, otherwise, e);
  else
    SetNullResult(*n);
}

bool EvaluateConditional(TExpToken* n, const TEvaluation& e) {
  switch (n->TokenOperator) {
    case eoIF: {
      const bool holds = TruthValue(*Evaluated(n, 0, e)) != 0;
      AssignEvaluated(n, Arg(n, holds ? 1 : 2), e);
      return true;
    }
    case eoIFNULL: {
      const bool isNull = Evaluated(n, 0, e)->IsNull;
      AssignEvaluated(n, Arg(n, isNull ? 1 : 2), e);
      return true;
    }
    case eoCOALESCE:
      for (TExpToken* a : n->Arguments()) {
        if (a == nullptr) continue;
        e.Evaluate(a);
        if (!a->IsNull) {
          AssignExpressionResult(*n, *a);
          return true;
        }
      }
      SetNullResult(*n);
      return true;
    case eoNULLIF:
      EvaluateNullIf(n, e);
      return true;
    case eoCASE:
      EvaluateCase(n, e);
      return true;
    case eoCASEOPTION:
    case eoCASERESULT:
      for (TExpToken* a : n->Arguments())
        if (a != nullptr) e.Evaluate(a);
      return true;
    default:
      return false;
  }
}

// ---- Full-text and table functions: answered by the table's cursor. ----

TExpCursorClient* CursorOf(TExpObject* source) {
  if (auto* table = dynamic_cast<TExpSourceTableClient*>(source)) return table->DataCursor();
  return dynamic_cast<TExpCursorClient*>(source);
}

void EvaluateTextSearch(TExpToken* n, const TEvaluation& e) {
  const TExpToken* words = Evaluated(n, 0, e);
  const TExpToken* column = Evaluated(n, 1, e);
  TExpCursorClient* cursor = CursorOf(column->DataSource);
  std::string spare, valueSpare;
  const char* search = NodeText(*words, spare);
  const char* value = NodeText(*column, valueSpare);
  const int32_t searchSize = static_cast<int32_t>(std::strlen(search));
  if (n->TokenOperator == eoTEXTSEARCH) {
    // The value's size is its capacity without the NUL, never beyond what
    // the buffer holds.
    const int32_t valueSize = static_cast<int32_t>(std::min<int64_t>(
        std::max(0, column->DataSize() - 1), value == valueSpare.c_str()
                                                 ? static_cast<int64_t>(valueSpare.size())
                                                 : column->ValueBufferSize()));
    const bool found =
        cursor != nullptr && cursor->TextSearch(column->FieldNumber, column->FieldName, search,
                                                searchSize, value, valueSize);
    n->DataType = dtBoolean;
    if (n->DataSize() < 2) n->SetDataSize(2);
    PutLE16(n->Value(), found ? 1 : 0);
  } else {
    StoreInteger(
        *n, cursor == nullptr
                ? 0
                : cursor->TextOccurs(column->FieldNumber, column->FieldName, search, searchSize,
                                     value, static_cast<int32_t>(std::strlen(value))));
  }
}

void EvaluateLastAutoInc(TExpToken* n) {
  // The argument names the table; the verifier has bound it already.
  int32_t value = 0;
  if (auto* table = dynamic_cast<TExpSourceTableClient*>(n->DataSource))
    if (TExpCursorClient* cursor = table->DataCursor()) value = cursor->LastAutoIncID();
  StoreInteger(*n, value);
}

}  // namespace

namespace evaluation_internal {

void EvaluateFunction(TExpToken* n, const TEvaluation& e) {
  if (IsAggregateOperator(n->TokenOperator)) {
    // The rows are accumulated by the SQL processor from this value.
    n->CopyValue(*Evaluated(n, 0, e));
    if (n->TokenOperator == eoLIST)
      if (TExpToken* separator = n->GetArgument(1)) e.Evaluate(separator);
    return;
  }
  if (EvaluateConditional(n, e) || EvaluateMathOrDateFunction(n, e)) return;
  if (IsTextFunctionOperator(n->TokenOperator)) {
    EvaluateTextFunction(n, e);
    return;
  }
  switch (n->TokenOperator) {
    case eoCAST:
      AssignExpressionResult(*n, *Evaluated(n, 0, e));
      break;
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
      EvaluateTextSearch(n, e);
      break;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
      EvaluateLastAutoInc(n);
      break;
    case eoCUSTOMFUNC:
      CallCustomFunction(n, e.RecordBuffer, e.ClientData, e.FieldCallback, e.LocaleID);
      break;
    default:  // eoSUBEXISTS, eoNOTSUBEXISTS: set by the SQL processor
      break;
  }
}

}  // namespace evaluation_internal

// ---- AssignExpressionResult ----

void AssignExpressionResult(TExpToken& target, const TExpToken& source) {
  if (source.IsNull) {
    if (target.DataType == dtBlob) target.SetDataSize(1);
    SetNullResult(target);
  } else if (source.DataType == dtBlob || target.DataType == dtBlob) {
    target.IsNull = false;
    const int32_t size = std::max(0, source.DataSize());
    if (target.DataType == dtString) {
      const int32_t capacity = std::max(1, target.DataSize());
      if (target.DataSize() < 1) target.SetDataSize(1);
      std::memcpy(target.Value(), source.Value(), static_cast<size_t>(std::min(size, capacity)));
      target.Value()[capacity - 1] = 0;
    } else {
      target.SetDataSize(size);
      if (size > 0) std::memcpy(target.Value(), source.Value(), static_cast<size_t>(size));
    }
  } else if (source.DataType == dtString && target.DataType == dtString) {
    // A text needs no conversion: it keeps what fits the target, however
    // long either is.
    target.IsNull = false;
    std::string spare;
    const char* text = NodeText(source, spare);
    const int32_t capacity = std::max(1, target.DataSize());
    if (target.DataSize() < 1) target.SetDataSize(1);
    const size_t length = strnlen(text, static_cast<size_t>(capacity - 1));
    uint8_t* out = target.Value();
    std::memmove(out, text, length);
    std::memset(out + length, 0, static_cast<size_t>(capacity) - length);
  } else {
    // The work area holds either value whole and the longest text a
    // conversion writes.
    const int32_t sourceSize = std::clamp(source.DataSize(), 0, 65535);
    const int32_t targetSize = std::clamp(target.DataSize(), 0, 65535);
    const size_t workSize = static_cast<size_t>(std::max({513, sourceSize + 1, targetSize + 1}));
    uint8_t small[1024] = {};
    std::vector<uint8_t> large(workSize > sizeof small ? workSize : 0);
    uint8_t* work = large.empty() ? small : large.data();
    std::memcpy(work, source.Value(),
                static_cast<size_t>(std::min(sourceSize, source.ValueBufferSize())));
    if (ConvertValue(source.DataType, static_cast<uint16_t>(sourceSize), source.DataDecimals,
                     target.DataType, static_cast<uint16_t>(targetSize), target.DataDecimals,
                     work)) {
      target.IsNull = false;
      if (target.DataType == dtString && targetSize > 0) work[targetSize - 1] = 0;
      if (targetSize > 0) std::memcpy(target.Value(), work, static_cast<size_t>(targetSize));
    } else {
      SetNullResult(target);
    }
  }
  if (target.DataType == dtBoolean && target.DataSize() >= 2)
    PutLE16(target.Value(), NormalizeBoolean(GetLE16(target.Value())));
}

}  // namespace kormel
