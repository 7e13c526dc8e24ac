// The verifier's rules for function nodes: which arguments are verified and
// checked, and the type, size and decimals of each function's result.
#include <cstring>
#include <memory>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/engine_hooks.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/operators_by_type.h"
#include "engine/expr/verifier_internal.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/data_types.h"

namespace kormel {

using namespace verifier_internal;

namespace {

// Callers treat a null answer as an argument that was not given: mandatory ones then report an
// error, optional ones are skipped.
TExpToken* Argument(TExpToken* n, int32_t index) { return n->GetArgument(index); }

}  // namespace

// Hands the node to the group that knows its operator. The conditional and numeric groups answer
// false from their default case before touching any argument, so trying them in turn does not
// verify an argument twice. A new operator must be added to exactly one group.
void TExpressionVerifier::VerifyFunction(TExpToken* n, bool transformBooleans,
                                         bool allowUnknownTypes) {
  if (IsAggregateOperator(n->TokenOperator)) {
    VerifyAggregate(n, transformBooleans, allowUnknownTypes);
    return;
  }
  if (IsTextFunctionOperator(n->TokenOperator)) {
    // VerifyTextFunction only checks types and reads sizes, so the arguments have to be verified
    // before it runs.
    VerifyArguments(n, 0, transformBooleans, allowUnknownTypes);
    VerifyTextFunction(n, allowUnknownTypes);
    return;
  }
  if (VerifyConditionalFunction(n, transformBooleans, allowUnknownTypes)) return;
  if (VerifyNumericFunction(n, transformBooleans, allowUnknownTypes)) return;
  VerifyOtherFunction(n, transformBooleans, allowUnknownTypes);
}

// Verifies the mandatory arguments at the given positions, in the order listed. The code after the
// null check uses the pointer at once, so it relies on ExpectedExpressionError not returning.
void TExpressionVerifier::VerifyListedArguments(TExpToken* n,
                                                std::initializer_list<int32_t> indexes,
                                                bool transformBooleans, bool allowUnknownTypes) {
  for (int32_t i : indexes) {
    TExpToken* a = Argument(n, i);
    if (a == nullptr) ExpectedExpressionError(n, "expression");
    VerifyToken(a, n, transformBooleans, allowUnknownTypes);
  }
}

// Returns null when the argument is absent, which lets the caller apply its type check only to an
// argument that exists.
TExpToken* TExpressionVerifier::VerifyOptionalArgument(TExpToken* n, int32_t index,
                                                       bool transformBooleans,
                                                       bool allowUnknownTypes) {
  TExpToken* a = Argument(n, index);
  if (a != nullptr) VerifyToken(a, n, transformBooleans, allowUnknownTypes);
  return a;
}

// Answers true when the operator belongs to this group and the node is done, false when the node
// is untouched and another group should try it.
bool TExpressionVerifier::VerifyConditionalFunction(TExpToken* n, bool transformBooleans,
                                                    bool allowUnknownTypes) {
  const bool au = allowUnknownTypes;
  switch (n->TokenOperator) {
    case eoIF:
      VerifyListedArguments(n, {0, 1, 2}, transformBooleans, allowUnknownTypes);
      CheckBooleanTypes(Argument(n, 0), au);
      // The two numbers are a half-open range of arguments: 1 and 2, the two branches, decide the
      // result type, and the condition at 0 stays out of it.
      SetFunctionResultType("IF", 1, 3, n, transformBooleans);
      return true;
    case eoIFNULL:
      VerifyListedArguments(n, {0, 1, 2}, transformBooleans, allowUnknownTypes);
      // The tested argument 0 may have any type here, since only arguments 1 and 2 shape the
      // result.
      SetFunctionResultType("IFNULL", 1, 3, n, transformBooleans);
      return true;
    case eoCOALESCE:
      VerifyArguments(n, 0, transformBooleans, allowUnknownTypes);
      SetFunctionResultType("COALESCE", 0, n->ArgumentCount(), n, transformBooleans);
      return true;
    case eoNULLIF:
      VerifyListedArguments(n, {0, 1}, transformBooleans, allowUnknownTypes);
      SetFunctionResultType("NULLIF", 0, 2, n, transformBooleans);
      // The work node sits behind the two real arguments. It is created only when the slot is
      // empty, so verifying the same tree again keeps the existing one, and neither the argument
      // list nor the type range above includes it.
      if (Argument(n, 2) == nullptr) {
        // The evaluator's work node for the comparison of the two values.
        auto work = std::make_unique<TExpToken>();
        SetResult(work.get(), dtBoolean, 2);
        work->UpperExpToken = n;
        // release() gives up the pointer, so from here on the function node has to own the work
        // node.
        n->SetArgument(2, work.release());
      }
      return true;

    case eoCASE: {
      VerifyListedArguments(n, {0, 1}, transformBooleans, allowUnknownTypes);
      // CASE has no type rule of its own. It takes the type that argument 1 received when it was
      // verified just above, so these two steps cannot change places.
      TakeType(n, Argument(n, 1));
      return true;
    }
    case eoCASEOPTION:
      VerifyArguments(n, 0, transformBooleans, allowUnknownTypes);
      // Every condition present must be Boolean; empty slots are passed over.
      for (TExpToken* a : n->Arguments())
        if (a != nullptr) CheckBooleanTypes(a, au);
      return true;
    case eoCASERESULT:
      VerifyArguments(n, 0, transformBooleans, allowUnknownTypes);
      SetFunctionResultType("CASE..THEN", 0, n->ArgumentCount(), n, transformBooleans);
      return true;

    default:
      return false;
  }
}

// Follows the same protocol as the conditional group: true for a finished node, false for an
// operator that is not listed here.
bool TExpressionVerifier::VerifyNumericFunction(TExpToken* n, bool transformBooleans,
                                                bool allowUnknownTypes) {
  const bool au = allowUnknownTypes;
  switch (n->TokenOperator) {
    case eoMSECSYEARS:
    case eoMSECSDAYS:
    case eoMSECSHOURS:
    case eoMSECSMINS:
    case eoMSECSSECS:
    case eoMSECSMSECS:
    case eoSIGN:
      VerifyListedArguments(n, {0}, transformBooleans, allowUnknownTypes);
      CheckNumericTypes(Argument(n, 0), au);
      // The result is a 4-byte Integer whatever numeric type the operand has, LargeInt and BCD
      // included.
      SetResult(n, dtInteger, 4);
      return true;

    case eoABS:
      VerifyListedArguments(n, {0}, transformBooleans, allowUnknownTypes);
      CheckNumericTypes(Argument(n, 0), au);
      TakeType(n, Argument(n, 0));
      return true;
    case eoROUND:
    case eoTRUNCATE: {
      VerifyListedArguments(n, {0}, transformBooleans, allowUnknownTypes);
      TExpToken* a1 = VerifyOptionalArgument(n, 1, transformBooleans, allowUnknownTypes);
      CheckNumericTypes(Argument(n, 0), au);
      if (a1 != nullptr) CheckIntegerTypes(a1, au);
      // The second argument is optional and must be an integer when given, but it has no influence
      // on the result type, which follows argument 0 alone.
      TakeType(n, Argument(n, 0));
      return true;
    }
    case eoMOD: {
      VerifyListedArguments(n, {0, 1}, transformBooleans, allowUnknownTypes);
      TExpToken* a0 = Argument(n, 0);
      TExpToken* a1 = Argument(n, 1);
      CheckIntegerTypes(a0, au);
      CheckIntegerTypes(a1, au);
      n->DataType = BinaryResultType(eoMOD, a0->DataType, a1->DataType);
      n->SubType = stNoSubType;
      // When SizeOfType answers 0, the node keeps the size it already has instead of being set to
      // 0 bytes.
      if (const int32_t size = SizeOfType(n->DataType); size != 0) n->SetDataSize(size);
      n->DataDecimals = 0;
      return true;
    }

    case eoACOS:
    case eoASIN:
    case eoATAN:
    case eoCOS:
    case eoCOT:
    case eoDEGREES:
    case eoEXP:
    case eoLOG:
    case eoLOG10:
    case eoRADIANS:
    case eoSIN:
    case eoSQRT:
    case eoTAN:
      VerifyListedArguments(n, {0}, transformBooleans, allowUnknownTypes);
      CheckNumericTypes(Argument(n, 0), au);
      SetResult(n, dtFloat, 8);
      return true;
    case eoATAN2:
    case eoPOWER:
      VerifyListedArguments(n, {0, 1}, transformBooleans, allowUnknownTypes);
      CheckNumericTypes(Argument(n, 0), au);
      CheckNumericTypes(Argument(n, 1), au);
      SetResult(n, dtFloat, 8);
      return true;
    case eoCEILING:
    case eoFLOOR:
      VerifyListedArguments(n, {0}, transformBooleans, allowUnknownTypes);
      CheckNumericTypes(Argument(n, 0), au);
      // The result is a LargeInt for every operand type, so a Float or BCD operand does not pass
      // its own type or decimals on.
      SetResult(n, dtLargeInt, 8);
      return true;
    case eoPI:
      SetResult(n, dtFloat, 8);
      return true;
    case eoRAND:
      if (TExpToken* a0 = VerifyOptionalArgument(n, 0, transformBooleans, allowUnknownTypes))
        CheckIntegerTypes(a0, au);
      SetResult(n, dtFloat, 8);
      return true;

    default:
      return false;
  }
}

// The last group has no answer to give: an operator that is not listed leaves the node exactly as
// it came.
void TExpressionVerifier::VerifyOtherFunction(TExpToken* n, bool transformBooleans,
                                              bool allowUnknownTypes) {
  const bool au = allowUnknownTypes;
  switch (n->TokenOperator) {
    case eoCAST: {
      VerifyListedArguments(n, {0}, transformBooleans, allowUnknownTypes);
      TExpToken* a0 = Argument(n, 0);
      // A NULL constant carries no value to convert, so its type is not held against the target
      // type.
      if (!IsNullConstant(a0)) CheckCastTypes(a0, n, au);
      VerifyDataTypeToken(n);
      TransformBoolean(n, transformBooleans);
      break;
    }

    case eoEXTRACTYEAR:
    case eoEXTRACTMONTH:
    case eoEXTRACTWEEK:
    case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK:
    case eoEXTRACTDAYOFYEAR:
    case eoEXTRACTHOUR:
    case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND:
    case eoEXTRACTMSECOND:
      VerifyListedArguments(n, {0}, transformBooleans, allowUnknownTypes);
      VerifyExtract(n, allowUnknownTypes);
      break;

    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
      VerifyListedArguments(n, {0, 1}, transformBooleans, allowUnknownTypes);
      CheckStringTypes(Argument(n, 0), au);
      CheckStringTypes(Argument(n, 1), au);
      CheckFieldTokenType(Argument(n, 1));
      if (n->TokenOperator == eoTEXTSEARCH) {
        SetResult(n, dtBoolean, 2);
        // TransformBoolean comes after SetResult here, as it comes after the type steps of CAST,
        // so that it meets a node whose result type is already settled.
        TransformBoolean(n, transformBooleans);
      } else {
        SetResult(n, dtInteger, 4);
      }
      break;

    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
      VerifyListedArguments(n, {0}, transformBooleans, allowUnknownTypes);
      VerifySourceTableFunction(n, allowUnknownTypes);
      break;

    case eoCUSTOMFUNC:
      VerifyCustomFunction(n, transformBooleans, allowUnknownTypes);
      break;

    default:
      break;
  }
}

// Only argument 0 is verified up front. LIST is the one aggregate here that reads a second
// argument, and it verifies that one itself.
void TExpressionVerifier::VerifyAggregate(TExpToken* n, bool transformBooleans,
                                          bool allowUnknownTypes) {
  TExpToken* a0 = Argument(n, 0);
  if (a0 == nullptr) ExpectedExpressionError(n, "expression");
  VerifyToken(a0, n, transformBooleans, allowUnknownTypes);
  // The type is read after VerifyToken, because verification may still set it. The lambda and the
  // cases below all work from this copy.
  const uint8_t t = a0->DataType;
  // SUM and AVG widen the small integers; an unknown operand sums as Float.
  auto sumType = [&] {
    // A SmallInt or Word operand gives an Integer and an Integer operand a LargeInt. Other known
    // types, such as LargeInt, Float and BCD, stand as they are.
    if (t == dtSmallInt || t == dtWord)
      SetResult(n, dtInteger, 4);
    else if (t == dtInteger)
      SetResult(n, dtLargeInt, 8);
    else if (t != dtNone)
      TakeType(n, a0);
    else
      SetResult(n, dtFloat, 8);
  };
  switch (n->TokenOperator) {
    case eoSUM:
    case eoRUNSUM:
      CheckNumericTypes(a0, allowUnknownTypes);
      sumType();
      break;
    case eoCOUNT:
      // COUNT puts no condition on the operand's type, since the result does not depend on it.
      SetResult(n, dtInteger, 4);
      break;
    case eoMIN:
    case eoMAX:
      CheckStringNumericDateTimeTypes(a0, allowUnknownTypes);
      if (t == dtNone) {
        SetResult(n, dtFloat, 8);
      } else {
        TakeType(n, a0);
        // The smallest or largest value of an auto-increment column is a plain number, so the
        // subtype taken over from the operand is dropped.
        if (n->SubType == stAutoInc) n->SubType = stNoSubType;
      }
      break;
    case eoAVG:
      // Unlike SUM, AVG also admits dates and times. They pass through sumType's general branch
      // and keep their own type, while the average of an Integer operand becomes a LargeInt.
      CheckNumericDateTimeTypes(a0, allowUnknownTypes);
      sumType();
      break;
    case eoSTDDEV:
      CheckNumericTypes(a0, allowUnknownTypes);
      SetResult(n, dtFloat, 8);
      break;
    default: {  // eoLIST
      CheckStringTypes(a0, allowUnknownTypes);
      // The second argument of LIST is optional, but when present it must be verified before its
      // type can be checked.
      if (TExpToken* a1 = Argument(n, 1)) {
        VerifyToken(a1, n, transformBooleans, allowUnknownTypes);
        CheckStringTypes(a1, allowUnknownTypes);
      }
      n->DataType = dtBlob;
      n->SubType = stMemo;
      break;
    }
  }
}

// Expects the arguments to be verified already. The two lambdas check that an argument exists and
// has the right type and then return it, so a case can pass the result straight on as the model
// for the node's own type.
void TExpressionVerifier::VerifyTextFunction(TExpToken* n, bool allowUnknownTypes) {
  const bool au = allowUnknownTypes;
  auto text = [&](int32_t index) {
    TExpToken* a = Argument(n, index);
    if (a == nullptr) ExpectedExpressionError(n, "expression");
    CheckStringTypes(a, au);
    return a;
  };
  auto integer = [&](int32_t index) {
    TExpToken* a = Argument(n, index);
    if (a == nullptr) ExpectedExpressionError(n, "expression");
    CheckIntegerTypes(a, au);
    return a;
  };
  switch (n->TokenOperator) {
    case eoUPPER:
    case eoLOWER:
      TakeTextType(n, text(0));
      break;
    case eoSUBSTRING: {
      TExpToken* a0 = text(0);
      integer(1);
      if (Argument(n, 2) != nullptr) integer(2);
      TakeTextType(n, a0);
      break;
    }
    case eoREPLACE:
      text(0);
      text(1);
      // The result is modelled on argument 2, not on argument 0.
      TakeTextType(n, text(2));
      break;
    case eoPOS:
    case eoOCCURS:
      text(0);
      text(1);
      SetResult(n, dtInteger, 4);
      break;
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
      text(0);
      // The text to trim is argument 1, so the result follows that one rather than argument 0.
      TakeTextType(n, text(1));
      break;
    case eoLENGTH:
      text(0);
      SetResult(n, dtInteger, 4);
      break;
    case eoLEFT:
    case eoRIGHT: {
      TExpToken* a0 = text(0);
      integer(1);
      TakeTextType(n, a0);
      break;
    }
    case eoREPEAT: {
      TExpToken* a0 = text(0);
      TExpToken* a1 = integer(1);
      int64_t size = a0->DataSize();
      // Only a constant count is known at this point. With any other count the size stays that of
      // argument 0.
      if (a1->TokenType == etCONST) {
        // A negative count repeats nothing; the product is bounded before
        // any buffer is sized for it.
        int64_t count = GetIntegerValue(a1->DataType, a1->Value());
        if (count < 0) count = 0;
        // DataSize counts the terminator, which must not be repeated: a size of 11 repeated 3
        // times needs 10 * 3 + 1 = 31 bytes. A count of 0 leaves 1 byte, the terminator alone.
        size = (int64_t{a0->DataSize()} - 1) * count + 1;
      }
      const int32_t checked = CheckedStringSize(n, size);
      TakeTextType(n, a0);
      // The size is set after TakeTextType so that the checked value is the one that stands.
      n->SetDataSize(checked);
      break;
    }
    default: {  // eoCONCAT
      TExpToken* a0 = text(0);
      TExpToken* a1 = text(1);
      // Each size includes a terminator and the joined text needs just one: sizes 11 and 6 give
      // 16. The sum is formed in 64 bits, so it cannot overflow before CheckedStringSize sees it.
      const int32_t size = CheckedStringSize(n, int64_t{a0->DataSize()} + a1->DataSize() - 1);
      // CONCAT borrows the type rules of the + operator, which gives both ways of joining texts
      // the same result type and subtype.
      n->DataType = BinaryResultType(eoADD, a0->DataType, a1->DataType);
      n->SubType =
          BinaryResultSubType(eoADD, a0->DataType, a0->SubType, a1->DataType, a1->SubType);
      n->SetDataSize(size);
      n->DataDecimals = 0;
      break;
    }
  }
}

// A String argument is turned into a date-time value in its own buffer, and its node changes type
// with it. For '2024-02-29' the Date reading is tried first, and on success the argument becomes a
// 4-byte Date. An argument of another type goes straight to the check at the end.
void TExpressionVerifier::VerifyExtract(TExpToken* n, bool allowUnknownTypes) {
  TExpToken* a0 = Argument(n, 0);
  if (a0->DataType == dtString) {
    // Each reading starts from the original text: a failed one leaves the
    // stored form of date-time 0 in the buffer.
    const char* value = reinterpret_cast<const char*>(a0->Value());
    // Room is kept for the terminator written back after each attempt.
    const std::string original(value,
                               strnlen(value, static_cast<size_t>(a0->ValueBufferSize()) - 1));
    bool converted = false;
    // The first reading that succeeds wins, so the order decides the type of the argument.
    for (uint8_t type : {dtDate, dtTime, dtTimestamp}) {
      std::memcpy(a0->Value(), original.c_str(), original.size() + 1);
      if (CanonicalTextToDateTimeValue(a0->Value(), type)) {
        a0->DataType = type;
        a0->SubType = stNoSubType;
        // A Timestamp is a 64-bit float; Date and Time are 32-bit integers.
        a0->SetDataSize(type == dtTimestamp ? 8 : 4);
        a0->DataDecimals = 0;
        converted = true;
        break;
      }
    }
    if (!converted) {
      // The last failed attempt has overwritten the buffer, so the text is put back before the
      // error is reported on this argument.
      std::memcpy(a0->Value(), original.c_str(), original.size() + 1);
      ExpectedTypesError(a0, DateTimeTypes(), NoSubType());
    }
  }
  CheckDateTimeTypes(a0, allowUnknownTypes);
  SetResult(n, dtInteger, 4);
}

void TExpressionVerifier::VerifySourceTableFunction(TExpToken* n, bool allowUnknownTypes) {
  TExpToken* a0 = Argument(n, 0);
  CheckStringTypes(a0, allowUnknownTypes);
  // The table name is read from the node's value right here, during verification, so it has to be
  // a constant.
  CheckConstantTokenType(a0);
  // A node that already has its source is left alone, so verifying it again adds no second table.
  // Without a field query the source stays null and no error is raised here.
  if (n->DataSource == nullptr && field_query_ != nullptr) {
    const char* name = reinterpret_cast<const char*>(a0->Value());
    // The length is bounded by the buffer size, so a name that fills the whole buffer without a
    // terminator is still read within it.
    n->DataSource = field_query_->AddExtraTable(
        std::string(name, strnlen(name, static_cast<size_t>(a0->ValueBufferSize()))));
  }
  SetResult(n, dtInteger, 4);
}

// Checks the arguments against the declared parameters. Without an engine or a definition of that
// name, the arguments stay unverified and no error is reported here. The result type is not set
// here either; TransformBoolean works with the type the node already has.
void TExpressionVerifier::VerifyCustomFunction(TExpToken* n, bool transformBooleans,
                                               bool allowUnknownTypes) {
  const TFunctionDefinition* definition = nullptr;
  if (TDataEngine* engine = GetDataEngine())
    definition = engine->GetFunctionDefinitionByName(n->TokenLiteral.substr(0, 255));
  if (definition != nullptr) {
    uint32_t count = definition->ParamCount;
    // The declared count is capped at kMaxParams, so the loop never asks the definition for a
    // parameter beyond that limit.
    if (count > TFunctionDefinition::kMaxParams) count = TFunctionDefinition::kMaxParams;
    for (uint32_t j = 0; j < count; ++j) {
      TExpToken* a = Argument(n, static_cast<int32_t>(j));
      if (a == nullptr) ExpectedExpressionError(n, "expression");
      VerifyToken(a, n, transformBooleans, allowUnknownTypes);
      // CheckArgumentTypes compares two nodes, so the declared type and subtype are put into a
      // temporary one that lives for this check only. It carries the argument's line and column,
      // so either node gives the same position in the statement.
      TExpToken parameter;
      parameter.DataType = definition->ParamType(j);
      parameter.SubType = definition->ParamSubType(j);
      parameter.Line = a->Line;
      parameter.Column = a->Column;
      CheckArgumentTypes(&parameter, a, allowUnknownTypes);
    }
  }
  TransformBoolean(n, transformBooleans);
}

}  // namespace kormel
