/*
 * Walks an expression tree and settles the type, size and decimals of its operators from their
 * operands, raising an error with a source position where operands do not fit. VerifyToken is the
 * centre: it links a node to its parent, verifies the operands first and hands most operators and
 * the functions to a method for their kind. String constants that meet a date or time become such
 * values, and on request bare values standing as conditions are rewritten into comparisons with
 * TRUE. The tree is changed in place, so an error can leave it partly changed.
 */
#include "engine/expr/expression_verifier.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/expr/expression_tree.h"
#include "engine/expr/operators_by_type.h"
#include "engine/expr/verifier_internal.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

using namespace verifier_internal;

// Counts the whole error text, including the context that GeneralError appends; what goes beyond
// is cut off.
constexpr size_t kMaxMessageLength = 255;
// Largest length a type may be given, for strings and byte values alike; wide strings count two
// bytes per character.
constexpr int64_t kMaxTypeLength = 512;
const char* const kLengthMessage =
    "Length argument must be greater than 0 and less than or equal to 512";
const char* const kScaleMessage =
    "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0";

}  // namespace

TExpressionVerifier::TExpressionVerifier(TExpObject* owner) : owner_(owner) {}

void TExpressionVerifier::SetFieldCallback(intptr_t clientData, pVerifyFieldCallback fieldCallback,
                                           TExpQueryClient* fieldQuery) {
  // The client data is handed back unchanged as the callback's first argument. Without a callback
  // VerifyToken accepts columns with the type they already have.
  field_client_data_ = clientData;
  field_callback_ = fieldCallback;
  field_query_ = fieldQuery;
}

void TExpressionVerifier::VerifyExpression(TExpToken* expression, bool transformBooleans,
                                           bool allowUnknownTypes) {
  // The total of long results starts afresh, so its limit applies to one expression and not to the
  // verifier's lifetime.
  long_result_bytes_ = 0;
  if (expression != nullptr) VerifyToken(expression, nullptr, transformBooleans, allowUnknownTypes);
}

void TExpressionVerifier::VerifyToken(TExpToken* n, TExpToken* parent, bool transformBooleans,
                                      bool allowUnknownTypes) {
  // Set before anything else, because TransformBoolean reads the parent's operator to decide
  // whether n stands as a condition.
  n->UpperExpToken = parent;
  switch (n->TokenType) {
    case etUNARY: {
      TExpToken* operand = n->LeftExpToken.get();
      // The raiser must not return: operand is dereferenced right after.
      if (operand == nullptr) ExpectedExpressionError(n, "expression");
      VerifyToken(operand, n, transformBooleans, allowUnknownTypes);
      // operand still points to the right node even if the call above rewrote it, because
      // TransformBoolean changes a node in place. The type checked here is therefore the final
      // one.
      CheckUnaryTypes(n->TokenOperator, operand, allowUnknownTypes);
      const bool isNot = n->TokenOperator == eoNOT;
      n->DataType = isNot ? dtBoolean : operand->DataType;
      n->SubType = isNot ? stNoSubType : operand->SubType;
      n->SetDataSize(operand->DataSize());
      n->DataDecimals = operand->DataDecimals;
      break;
    }
    case etBINARY:
      if (n->LeftExpToken == nullptr || n->RightExpToken == nullptr)
        ExpectedExpressionError(n, "expression");
      VerifyToken(n->LeftExpToken.get(), n, transformBooleans, allowUnknownTypes);
      VerifyToken(n->RightExpToken.get(), n, transformBooleans, allowUnknownTypes);
      VerifyBinary(n, allowUnknownTypes);
      break;
    case etEXTBINARY:
      VerifyExtendedBinary(n, transformBooleans, allowUnknownTypes);
      break;
    case etFIELD:
      // A field named "*" goes neither to the callback nor to TransformBoolean and keeps the type
      // it came with.
      if (n->FieldName == "*") break;
      if (field_callback_ != nullptr && !field_callback_(field_client_data_, n))
        ExpectedTokenTypesError(n, ExpTokenTypeBit(etFIELD));
      // Runs after the callback, which may fill in the column's type, since TransformBoolean
      // decides by DataType.
      TransformBoolean(n, transformBooleans);
      break;
    case etCONST:
      TransformBoolean(n, transformBooleans);
      break;
    case etFUNC:
      VerifyFunction(n, transformBooleans, allowUnknownTypes);
      break;
    default:
      break;
  }
  // Results that fit the smallest value buffer are not counted. Operands were added by their own
  // calls, so intermediate results pile up: in (a || b) || c both concatenations count when they
  // are long. A node turned into a comparison counts with its Boolean size.
  if (n->DataSize() > kMinValueBufferSize) {
    long_result_bytes_ += n->DataSize();
    if (long_result_bytes_ > kMaxExpressionStringTotal)
      GeneralError(n, "String results must not hold more than " +
                          std::to_string(kMaxExpressionStringTotal) + " characters together");
  }
}

// Needs both operands verified, as the result's type and size come from theirs.
void TExpressionVerifier::VerifyBinary(TExpToken* n, bool allowUnknownTypes) {
  TExpToken* l = n->LeftExpToken.get();
  TExpToken* r = n->RightExpToken.get();
  const TExpOperator op = n->TokenOperator;
  // Tried in both directions, as the literal may stand on either side, and before the type check,
  // which then sees two date or time values instead of a date and a String. Once one side is
  // converted, the other call finds no String constant and does nothing.
  VerifyDateTimeLiteral(l, r);
  VerifyDateTimeLiteral(r, l);
  CheckBinaryTypes(op, l, r, allowUnknownTypes);
  n->DataType = BinaryResultType(op, l->DataType, r->DataType);
  n->SubType = BinaryResultSubType(op, l->DataType, l->SubType, r->DataType, r->SubType);
  if (op == eoADD && IsStringOrBlob(l) && IsStringOrBlob(r)) {
    // Both sizes include a terminating NUL and the result needs only one: 11 and 6 bytes give 16,
    // for 10 and 5 characters. The sum is formed in 64 bits so that it cannot overflow before it
    // is checked.
    n->SetDataSize(CheckedStringSize(n, int64_t{l->DataSize()} + r->DataSize() - 1));
    n->DataDecimals = 0;
    return;
  }
  if (n->DataType == dtString) {
    const uint16_t ls = static_cast<uint16_t>(l->DataSize());
    const uint16_t rs = static_cast<uint16_t>(r->DataSize());
    n->SetDataSize(CheckedStringSize(n, ls > rs ? ls : rs));
    n->DataDecimals = 0;
  } else if (const int32_t size = SizeOfType(n->DataType); size != 0) {
    // Types without a fixed size skip this branch and keep the node's size. A BCD result keeps the
    // finer scale, so operands with 2 and 4 decimals give 4; other types have none.
    n->SetDataSize(size);
    n->DataDecimals =
        n->DataType == dtBCD ? std::max(l->DataDecimals, r->DataDecimals) : uint8_t{0};
  }
}

void TExpressionVerifier::VerifyExtendedBinary(TExpToken* n, bool transformBooleans,
                                               bool allowUnknownTypes) {
  const int32_t count = n->ArgumentCount();
  TExpToken* a0 = n->GetArgument(0);
  // Argument 0 is the value being tested, and at least one more is needed to test it against.
  if (a0 == nullptr || count < 2) ExpectedExpressionError(n, "expression");
  switch (n->TokenOperator) {
    case eoLIKE:
    case eoNOTLIKE:
      VerifyArguments(n, 0, transformBooleans, allowUnknownTypes);
      // At most three arguments count here: the value, the pattern and the optional escape
      // character.
      for (int32_t i = 0; i < count && i < 3; ++i)
        if (TExpToken* a = n->GetArgument(i)) CheckStringTypes(a, allowUnknownTypes);
      break;
    case eoIN:
    case eoNOTIN:
    case eoBETWEEN:
    case eoNOTBETWEEN:
    case eoSUBIN:
    case eoNOTSUBIN:
      VerifyToken(a0, n, transformBooleans, allowUnknownTypes);
      // Each entry is checked as if it were compared with argument 0 by equality, for the bounds
      // of BETWEEN as well as for the entries of a list. Empty entries are passed over.
      for (int32_t i = 1; i < count; ++i) {
        TExpToken* a = n->GetArgument(i);
        if (a == nullptr) continue;
        VerifyToken(a, n, transformBooleans, allowUnknownTypes);
        VerifyDateTimeLiteral(a0, a);
        VerifyDateTimeLiteral(a, a0);
        CheckBinaryTypes(eoEQ, a0, a, allowUnknownTypes);
      }
      break;
    default:
      break;
  }
  // The result is a two-byte Boolean whatever the operands were.
  SetResult(n, dtBoolean, 2);
}

// Arguments before first are left untouched, so a caller can handle leading ones itself. Empty
// entries are skipped.
void TExpressionVerifier::VerifyArguments(TExpToken* n, int32_t first, bool transformBooleans,
                                          bool allowUnknownTypes) {
  for (int32_t i = first; i < n->ArgumentCount(); ++i)
    if (TExpToken* a = n->GetArgument(i)) VerifyToken(a, n, transformBooleans, allowUnknownTypes);
}

// Sizes include the terminating NUL, which is why the message names one character less than the
// limit. The size arrives in 64 bits and is narrowed only after the check.
int32_t TExpressionVerifier::CheckedStringSize(const TExpToken* n, int64_t size) {
  if (size > kMaxExpressionStringSize)
    GeneralError(n, "String result must not be longer than " +
                        std::to_string(kMaxExpressionStringSize - 1) + " characters");
  // A node keeps its buffer: no capacity below the terminating NUL.
  return size < 1 ? 1 : static_cast<int32_t>(size);
}

// left supplies the type and right is the candidate for conversion: in d = '2024-03-03' with a
// Date column d, the literal becomes a Date constant. Anything but a String constant on the right
// is left alone, and text that does not convert raises an error.
void TExpressionVerifier::VerifyDateTimeLiteral(TExpToken* left, TExpToken* right) {
  if (left == nullptr || right == nullptr) return;
  if (left->DataType != dtDate && left->DataType != dtTime && left->DataType != dtTimestamp)
    return;
  if (right->TokenType != etCONST || right->DataType != dtString) return;
  if (!CanonicalTextToDateTimeValue(right->Value(), left->DataType))
    ExpectedTypesError(right, DateTimeTypes(), NoSubType());
  // The node's type and size change only once the conversion has accepted the text, which it reads
  // while the node is still a String.
  right->DataType = left->DataType;
  right->SetDataSize(left->DataSize());
  right->DataDecimals = left->DataDecimals;
}

// Sizes a node whose DataType already names the target type, as a CAST does. Argument 0 is the
// operand, argument 1 a length and argument 2 a scale; the last two may be absent.
void TExpressionVerifier::VerifyDataTypeToken(TExpToken* expToken) {
  TExpToken* n = expToken;
  const TExpToken* a0 = n->GetArgument(0);
  const TExpToken* a1 = n->GetArgument(1);
  const TExpToken* a2 = n->GetArgument(2);
  // The type check must come first, because the value's bytes are read according to the argument's
  // type.
  auto integerArgument = [&](const TExpToken* a) -> int64_t {
    CheckIntegerTypes(a, /*allowUnknownTypes=*/false);
    return GetIntegerValue(a->DataType, a->Value());
  };
  auto operandSize = [&]() -> int64_t { return a0 != nullptr ? a0->DataSize() : 10; };
  switch (n->DataType) {
    case dtString:
      if (n->SubType == stGUID) {
        n->SetDataSize(39);
      } else if (a1 != nullptr) {
        const int64_t length = integerArgument(a1);
        // The limit is on bytes: a wide string of 256 characters makes 512 and passes, one of 257
        // makes 514 and is refused.
        const int64_t bytes = n->SubType == stWideChar ? length * 2 : length;
        if (bytes < 1 || bytes > kMaxTypeLength) GeneralError(n, kLengthMessage);
        n->SetDataSize(static_cast<int32_t>(length + 1));
      } else {
        n->SetDataSize(CheckedStringSize(n, operandSize()));
      }
      break;
    case dtBytes:
    case dtVarBytes: {
      // No room for a NUL is added here. Without a length the operand's size is used, and it has
      // to keep to the same limit.
      const int64_t size = a1 != nullptr ? integerArgument(a1) : operandSize();
      if (size < 1 || size > kMaxTypeLength) GeneralError(n, kLengthMessage);
      n->SetDataSize(static_cast<int32_t>(size));
      break;
    }
    case dtBCD:
      n->SetDataSize(34);
      // The scale is read only when both arguments are given; otherwise DataDecimals stays as it
      // was.
      if (a1 != nullptr && a2 != nullptr) {
        const int64_t scale = integerArgument(a2);
        if (scale < 0 || scale > 4) GeneralError(a2, kScaleMessage);
        n->DataDecimals = static_cast<uint8_t>(scale);
      }
      break;
    case dtBlob:
      if (a0 != nullptr && a0->DataSize() > 0) n->SetDataSize(a0->DataSize());
      break;
    default:
      if (const int32_t size = SizeOfType(n->DataType); size != 0) n->SetDataSize(size);
      break;
  }
}

// Finds one result type for arguments that are alternatives to each other. count is the end index,
// not a number from first on: with first 1 and count 3, arguments 1 and 2 are looked at.
void TExpressionVerifier::SetFunctionResultType(const std::string& name, int32_t first,
                                                int32_t count, TExpToken* n,
                                                bool transformBooleans) {
  bool anyValue = false;
  for (int32_t i = first; i < count; ++i) {
    const TExpToken* a = n->GetArgument(i);
    if (a != nullptr && !IsNullConstant(a)) anyValue = true;
  }
  // NULL constants alone give no type to choose, so at least one argument must be something else.
  if (!anyValue) {
    const TExpToken* at = n->GetArgument(first);
    GeneralError(at != nullptr ? at : n, "At least one of the " + name +
                                             " expression arguments must be a non-NULL value");
  }
  // Comparing neighbours lets a date type travel along: in '2024-03-03', d, '2024-04-04' with a
  // Date column d, the first pair converts the left literal and the second pair the right one.
  for (int32_t i = first; i + 1 < count; ++i) {
    TExpToken* a = n->GetArgument(i);
    TExpToken* b = n->GetArgument(i + 1);
    if (a == nullptr || b == nullptr) continue;
    VerifyDateTimeLiteral(a, b);
    VerifyDateTimeLiteral(b, a);
    CheckArgumentTypes(a, b, /*allowUnknownTypes=*/true);
  }
  bool taken = false;
  for (int32_t i = first; i < count; ++i) {
    const TExpToken* a = n->GetArgument(i);
    if (a == nullptr) continue;
    // The first argument present always sets the type; a later one replaces it only with a larger
    // size or more decimals. An 8-byte value after a 2-byte one wins, while on equal size and
    // decimals the earlier type stays.
    if (!taken || n->DataSize() < a->DataSize() || n->DataDecimals < a->DataDecimals)
      TakeType(n, a);
    taken = true;
  }
  TransformBoolean(n, transformBooleans);
}

// Finds the node that now carries a constant's value, for a caller whose constant may have been
// rewritten during verification. A constant that was left alone is returned itself.
TExpToken& TExpressionVerifier::ValueNode(TExpToken& constant) {
  // TransformBoolean leaves the node an equality whose left operand took
  // over everything the constant held; no constant is ever a binary node.
  if (constant.TokenType == etBINARY && constant.TokenOperator == eoEQ &&
      constant.LeftExpToken != nullptr && constant.LeftExpToken->TokenType == etCONST)
    return *constant.LeftExpToken;
  return constant;
}

// Makes a bare value that stands as a condition into a comparison: in a AND b = 1 the node a
// becomes a = TRUE. The node itself turns into the equality and its old contents move into a new
// left operand, so the parent's link to it stays valid.
void TExpressionVerifier::TransformBoolean(TExpToken* n, bool transformBooleans) {
  if (!transformBooleans) return;
  switch (n->DataType) {
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
      break;
    default:
      return;
  }
  // A root counts as a condition, as does an operand of NOT, AND or OR. Under any other operator,
  // as with a in a = 1, the plain value is wanted.
  const TExpToken* parent = n->UpperExpToken;
  if (parent != nullptr && parent->TokenOperator != eoNOT && parent->TokenOperator != eoAND &&
      parent->TokenOperator != eoOR)
    return;

  // Both new nodes exist before n changes, so a failure leaves n whole.
  auto copy = std::make_unique<TExpToken>();
  auto truth = std::make_unique<TExpToken>();
  copy->Copy(*n);
  // Set separately from Copy, so that errors about the operand still point to its place in the
  // text.
  copy->Line = n->Line;
  copy->Column = n->Column;
  copy->ParamExpToken = n->ParamExpToken;
  copy->FunctionDefinition = n->FunctionDefinition;
  copy->UpperExpToken = n;
  // The children are moved, not copied, so their parent links must be turned to the new node;
  // otherwise they would still lead to n, which becomes the equality.
  copy->LeftExpToken = std::move(n->LeftExpToken);
  copy->RightExpToken = std::move(n->RightExpToken);
  copy->ArgumentExpTokens = std::move(n->ArgumentExpTokens);
  for (TExpToken* child : copy->Arguments())
    if (child != nullptr) child->UpperExpToken = copy.get();
  if (copy->LeftExpToken != nullptr) copy->LeftExpToken->UpperExpToken = copy.get();
  if (copy->RightExpToken != nullptr) copy->RightExpToken->UpperExpToken = copy.get();

  truth->TokenType = etCONST;
  truth->TokenLiteral = "TRUE";
  SetResult(truth.get(), dtBoolean, 2);
  PutLE16(truth->Value(), 1);
  // The made-up constant takes the position of the value it is compared with, so an error reported
  // at it leads to a place in the text.
  truth->Line = n->Line;
  truth->Column = n->Column;
  truth->UpperExpToken = n;

  n->TokenType = etBINARY;
  n->TokenOperator = eoEQ;
  n->TokenLiteral = "=";
  // n may have been a NULL constant; as an operator it must not carry that mark on.
  n->IsNull = false;
  SetResult(n, dtBoolean, 2);
  // A moved-from vector is valid but its contents are unspecified, so it is emptied explicitly.
  n->ArgumentExpTokens.clear();
  n->LeftExpToken = std::move(copy);
  n->RightExpToken = std::move(truth);
}

// ---- Raisers ----

void TExpressionVerifier::GeneralError(int32_t line, int32_t column, const std::string& message) {
  // The context goes at the end, so it is what a long message loses first.
  std::string text = message + " in " + error_context_;
  if (text.size() > kMaxMessageLength) text.resize(kMaxMessageLength);
  TErrorContext context;
  context.DatabaseName = error_db_name_;
  context.TableName = error_table_name_;
  context.Message = text;
  context.Line = line;
  context.Column = column;
  RaiseEngineError(error_code_, context);
}

namespace {

// The latest source position in the tree, arguments included; null when no
// node has one.
const TExpToken* LatestPositionIn(const TExpToken* tree) {
  const TExpToken* best = nullptr;
  // An explicit list instead of recursion, so a tall tree does not use up the stack. Null children
  // are pushed too and dropped when popped.
  std::vector<const TExpToken*> pending{tree};
  while (!pending.empty()) {
    const TExpToken* n = pending.back();
    pending.pop_back();
    if (n == nullptr) continue;
    if (n->Line > 0 && (best == nullptr || n->Line > best->Line ||
                        (n->Line == best->Line && n->Column > best->Column)))
      best = n;
    pending.push_back(n->LeftExpToken.get());
    pending.push_back(n->RightExpToken.get());
    for (const TExpToken* argument : n->Arguments()) pending.push_back(argument);
  }
  return best;
}

// Where an error about the node is reported. A node the processor made
// itself carries no position; a positioned node of its tree stands in for
// it, so that the caller can still find the fault in the text.
const TExpToken* ReportedAt(const TExpToken* node, bool preferLast) {
  // Without preferLast the node's own position wins. Otherwise the search widens step by step: the
  // last operand's position, then the latest one anywhere below, and at last the node itself, even
  // without a position.
  if (!preferLast && node->Line > 0) return node;
  const TExpToken* at = FindLastPositionedToken(node);
  if (at->Line > 0) return at;
  const TExpToken* any = LatestPositionIn(node);
  return any != nullptr ? any : node;
}

}  // namespace

void TExpressionVerifier::GeneralError(const TExpToken* expToken, const std::string& message) {
  const TExpToken* at = ReportedAt(expToken, /*preferLast=*/true);
  GeneralError(at->Line, at->Column, message);
}

void TExpressionVerifier::ExpectedExpressionError(const TExpToken* expToken,
                                                  const std::string& text) {
  // The position may come from another node of the tree, but the text quoted is always expToken's
  // own.
  const TExpToken* at = ReportedAt(expToken, /*preferLast=*/false);
  GeneralError(at->Line, at->Column,
               "Expected " + text + " but instead found " + expToken->TokenLiteral);
}

void TExpressionVerifier::ExpectedTypesError(const TExpToken* expToken, const TDataTypeSet& types,
                                             const TSubTypeSet& subTypes) {
  ExpectedExpressionError(expToken, ExpectedTypesText(types, subTypes));
}

void TExpressionVerifier::ExpectedTokenTypesError(const TExpToken* expToken,
                                                  TExpTokenTypeSet kinds) {
  static const struct {
    TExpTokenType kind;
    const char* name;
  } kNames[] = {
      {etUNARY, "unary operator"},   {etBINARY, "binary operator"},
      {etCOMPARE, "compare operator"}, {etEXTBINARY, "extended binary operator"},
      {etFIELD, "column name"},      {etCONST, "constant value"},
      {etFUNC, "function name"},
  };
  std::string list;
  int names = 0;
  // Remembers where the latest name begins, so that "or " can be put before the last one after the
  // loop. Two kinds read "column name, or constant value"; a single name stays without it.
  size_t lastStart = 0;
  for (const auto& entry : kNames) {
    if (!InExpTokenTypeSet(kinds, entry.kind)) continue;
    if (names > 0) list += ", ";
    lastStart = list.size();
    list += entry.name;
    ++names;
  }
  if (names > 1) list.insert(lastStart, "or ");
  ExpectedExpressionError(expToken, list);
}

}  // namespace kormel
