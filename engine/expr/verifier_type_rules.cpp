// The type sets of operators, functions and comparisons, the checks that
// apply them, the result types of binary operations and the text that names
// a set in an error message.
#include <initializer_list>

#include "engine/expr/expression_verifier.h"
#include "engine/lib/data_types.h"

namespace kormel {

namespace {

// A code is its own index in the bitset. 256 places cover the range of uint8_t, so set() cannot be
// handed a position out of range.
std::bitset<256> Codes(std::initializer_list<uint8_t> codes) {
  std::bitset<256> set;
  for (uint8_t c : codes) set.set(c);
  return set;
}

// dtNone is left out, so an untyped node gets past a check against this set only through
// allowUnknownTypes.
const TDataTypeSet kAllTypes =
    Codes({dtString, dtDate, dtBlob, dtBoolean, dtSmallInt, dtInteger, dtFloat, dtBCD, dtBytes,
           dtTime, dtTimestamp, dtWord, dtVarBytes, dtLargeInt});
// Several sets below are combined from earlier ones. Constants of one source file are initialized
// in the order they stand in, so a set must stay below those it is built from, or it would be
// combined from bits that are still zero.
const TDataTypeSet kIntegerTypes = Codes({dtSmallInt, dtInteger, dtWord, dtLargeInt});
const TDataTypeSet kNumericTypes = kIntegerTypes | Codes({dtFloat, dtBCD});
const TDataTypeSet kDateTimeTypes = Codes({dtDate, dtTime, dtTimestamp});
const TDataTypeSet kBooleanTypes = kIntegerTypes | Codes({dtBoolean});
const TDataTypeSet kBooleanNumericTypes = kNumericTypes | Codes({dtBoolean});
const TDataTypeSet kBytesTypes = Codes({dtBytes, dtVarBytes});
const TDataTypeSet kDateStampTypes = Codes({dtDate, dtTimestamp});
const TDataTypeSet kNoTypes;

const TSubTypeSet kKnownSubTypes =
    Codes({stNoSubType, stCurrency, stMemo, stGraphic, stAutoInc, stFixedChar, stGUID});
// Types and subtypes are tested as two separate sets, so a list of mixed types needs the subtypes
// of each: stCurrency goes with Float, stAutoInc with Integer, stNoSubType with the rest.
const TSubTypeSet kNumberSubTypes = Codes({stNoSubType, stCurrency, stAutoInc});
const TSubTypeSet kIntegerSubTypes = Codes({stNoSubType, stAutoInc});
const TSubTypeSet kTextSubTypes = Codes({stNoSubType, stFixedChar, stGUID});
const TSubTypeSet kTextOrMemoSubTypes = kTextSubTypes | Codes({stMemo});
const TSubTypeSet kNoSubType = Codes({stNoSubType});
const TSubTypeSet kNoSubTypes;

bool IsIntegerType(uint8_t t) { return kIntegerTypes.test(t); }
bool IsNumericType(uint8_t t) { return kNumericTypes.test(t); }
bool IsMemo(const TExpToken* n) { return n->DataType == dtBlob && n->SubType == stMemo; }

// What the right operand of a row may be; Checked false means "no row".
struct TRightRule {
  // False by default, so that an empty `return {}` skips the check of the right operand. A rule
  // with Checked true and empty sets does the opposite and refuses any typed operand.
  bool Checked = false;
  TDataTypeSet Types;
  TSubTypeSet SubTypes;
};

TRightRule Rule(const TDataTypeSet& types, const TSubTypeSet& subTypes) {
  return {true, types, subTypes};
}

// The right side of a comparison with a text: a String right node must be a
// plain text, any other a String or a Memo.
TRightRule TextRule(const TExpToken* right) {
  if (right->DataType == dtString) return Rule(Codes({dtString}), kTextSubTypes);
  return Rule(Codes({dtString, dtBlob}), kTextOrMemoSubTypes);
}

// The eoEQ row, also of the other comparisons and of text addition.
TRightRule EqualityRule(const TExpToken* left, const TExpToken* right) {
  // The Memo test has to come before the one for dtBlob, as a Memo is a dtBlob too and would
  // otherwise end in the rule that refuses everything.
  const uint8_t t = left->DataType;
  if (t == dtString || IsMemo(left)) return TextRule(right);
  // LeftRule lets such a BLOB pass for eoEQ and eoADD, and it is this row that stops the
  // operation: with empty sets only a right node of dtNone gets through, and only under
  // allowUnknownTypes.
  if (t == dtBlob) return Rule(kNoTypes, kNoSubTypes);
  if (t == dtDate || t == dtTimestamp) return Rule(kDateStampTypes, kNoSubType);
  if (t == dtTime) return Rule(Codes({dtTime}), kNoSubType);
  if (t == dtBoolean) return Rule(kBooleanTypes, kIntegerSubTypes);
  // An integer may be compared with a Boolean and, by the row above, a Boolean with an integer.
  // Float and BCD have no such pairing, hence their separate row.
  if (IsIntegerType(t)) return Rule(kBooleanNumericTypes, kNumberSubTypes);
  if (t == dtFloat || t == dtBCD) return Rule(kNumericTypes, kNumberSubTypes);
  if (kBytesTypes.test(t)) return Rule(kBytesTypes, kNoSubType);
  // Reached for a left node of dtNone: its type says nothing about the right one, which then goes
  // unchecked.
  return {};
}

// The left node's sets and the row for its type, by operator.
struct TBinaryRule {
  bool Checked = false;
  TDataTypeSet LeftTypes;
  TSubTypeSet LeftSubTypes;
};

// Operators without a row here, the unary ones among them, come back with Checked false, and
// CheckBinaryTypes then looks at neither operand.
TBinaryRule LeftRule(TExpOperator op) {
  switch (op) {
    case eoEQ:
    case eoNE:
      return {true, kAllTypes, kKnownSubTypes};
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE:
      return {true, kAllTypes & ~Codes({dtBoolean}), kKnownSubTypes & ~Codes({stGraphic})};
    case eoAND:
    case eoOR:
      return {true, Codes({dtBoolean}), kNoSubType};
    case eoADD:
      // A BLOB that is neither Memo nor Graphic passes this set; the right operand's rule then
      // refuses the addition.
      return {true, kAllTypes & ~Codes({dtBoolean, dtBytes, dtVarBytes}),
              kKnownSubTypes & ~Codes({stGraphic})};
    case eoSUB:
      return {true, kDateTimeTypes | kNumericTypes, kNumberSubTypes};
    case eoMUL:
    case eoDIV:
      return {true, kNumericTypes, kNumberSubTypes};
    case eoMOD:
      return {true, kIntegerTypes, kIntegerSubTypes};
    default:
      return {};
  }
}

// The row depends on the left operand's type, so the two sides are not interchangeable: Timestamp
// - Date has a row that admits it, Date - Timestamp does not. These rows must agree with
// BinaryResultType, which gives dtNone for pairs it does not know.
TRightRule RightRule(TExpOperator op, const TExpToken* left, const TExpToken* right) {
  const uint8_t t = left->DataType;
  switch (op) {
    case eoEQ:
    case eoNE:
      return EqualityRule(left, right);
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE:
      // Taken before EqualityRule to keep Boolean out: an integer may be equal to a Boolean, but
      // not greater or less than one.
      if (IsNumericType(t)) return Rule(kNumericTypes, kNumberSubTypes);
      if (kBytesTypes.test(t)) return {};
      return EqualityRule(left, right);
    case eoAND:
    case eoOR:
      if (t == dtBoolean) return Rule(Codes({dtBoolean}), kNoSubType);
      return {};
    case eoADD:
      // A date or time can be moved by a whole number only; adding two dates, or a Float to a
      // date, is refused.
      if (kDateTimeTypes.test(t)) return Rule(kIntegerTypes, kIntegerSubTypes);
      if (t == dtString || t == dtBlob) return EqualityRule(left, right);
      // The mirror of the row above: with the integer on the left, the date or time may stand on
      // the right.
      if (IsIntegerType(t)) return Rule(kDateTimeTypes | kNumericTypes, kNumberSubTypes);
      if (t == dtFloat || t == dtBCD) return Rule(kNumericTypes, kNumberSubTypes);
      return {};
    case eoSUB:
      if (t == dtDate) return Rule(Codes({dtDate}) | kIntegerTypes, kIntegerSubTypes);
      if (t == dtTime) return Rule(Codes({dtTime}) | kIntegerTypes, kIntegerSubTypes);
      // A Timestamp may have a Date, a Time or another Timestamp subtracted, while Date and Time
      // accept only their own type besides integers.
      if (t == dtTimestamp) return Rule(kDateTimeTypes | kIntegerTypes, kIntegerSubTypes);
      if (IsNumericType(t)) return Rule(kNumericTypes, kNumberSubTypes);
      return {};
    case eoMUL:
    case eoDIV:
      if (IsNumericType(t)) return Rule(kNumericTypes, kNumberSubTypes);
      return {};
    case eoMOD:
      if (IsIntegerType(t)) return Rule(kIntegerTypes, kIntegerSubTypes);
      return {};
    default:
      return {};
  }
}

// Differs from EqualityRule in its treatment of BLOBs: two arguments may both be BLOBs that are
// not Memos, which a comparison refuses. Other types follow the equality row, so an integer still
// pairs with a Boolean.
TRightRule ArgumentRule(const TExpToken* left, const TExpToken* right) {
  const uint8_t t = left->DataType;
  if (t == dtString) return TextRule(right);
  if (IsMemo(left)) {
    if (right->DataType == dtString) return Rule(Codes({dtString}), kTextSubTypes);
    // The set names Memo alone, so a BLOB of another subtype does not pair with a Memo on the
    // left.
    return Rule(Codes({dtBlob}), Codes({stMemo}));
  }
  if (t == dtBlob) return Rule(Codes({dtBlob}), Codes({stNoSubType, stMemo, stGraphic}));
  return EqualityRule(left, right);
}

// Takes the target type and returns what may be cast to it. String, BLOB, Bytes and VarBytes have
// no row, so the source of a cast to one of them is not checked here.
TRightRule CastRule(uint8_t target) {
  // Without stGUID, so a GUID text cannot be cast to a date, a time, a number or a Boolean.
  const TSubTypeSet plainText = Codes({stNoSubType, stFixedChar});
  switch (target) {
    case dtDate:
      // dtTime is missing here and dtDate in the next row: neither converts to the other, though a
      // Timestamp converts to both and can be made from both.
      return Rule(Codes({dtString, dtDate, dtBytes, dtTimestamp, dtVarBytes}), plainText);
    case dtTime:
      return Rule(Codes({dtString, dtBytes, dtTime, dtTimestamp, dtVarBytes}), plainText);
    case dtTimestamp:
      return Rule(Codes({dtString, dtDate, dtBytes, dtTime, dtTimestamp, dtVarBytes}), plainText);
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtFloat:
    case dtBCD:
    case dtWord:
    case dtLargeInt:
      return Rule(Codes({dtString, dtBoolean, dtSmallInt, dtInteger, dtFloat, dtBCD, dtBytes,
                         dtWord, dtVarBytes, dtLargeInt}),
                  Codes({stNoSubType, stCurrency, stAutoInc, stFixedChar}));
    default:
      return {};
  }
}

// Result classes of numeric operands: I (SmallInt, Integer, Word), L, F, B.
enum TNumericClass { nI, nL, nF, nB, nNone };

// The first four classes serve as row and column of kNumericResult. nNone lies outside the table,
// so a caller must rule it out before indexing.
TNumericClass NumericClassOf(uint8_t t) {
  switch (t) {
    case dtSmallInt:
    case dtInteger:
    case dtWord:
      return nI;
    case dtLargeInt:
      return nL;
    case dtFloat:
      return nF;
    case dtBCD:
      return nB;
    default:
      return nNone;
  }
}

// Rows: the left operand's class; columns: the right one's.
constexpr uint8_t kNumericResult[4][4] = {
    {dtInteger, dtLargeInt, dtFloat, dtBCD},
    {dtLargeInt, dtLargeInt, dtFloat, dtBCD},
    {dtFloat, dtFloat, dtFloat, dtFloat},
    {dtBCD, dtBCD, dtFloat, dtBCD},
};

}  // namespace

// The check that the others in this file come down to. Type and subtype each have to be in their
// own set; the pair as such is not examined, so callers choose sets whose mixtures they can
// accept.
void TExpressionVerifier::CheckTypes(const TExpToken* expToken, const TDataTypeSet& validDataTypes,
                                     const TSubTypeSet& validSubTypes, bool allowUnknownTypes) {
  // dtNone marks a node whose type is not known yet. It passes whatever its subtype, but only if
  // the caller allows it.
  if (allowUnknownTypes && expToken->DataType == dtNone) return;
  if (validDataTypes.test(expToken->DataType) && validSubTypes.test(expToken->SubType)) return;
  ExpectedTypesError(expToken, validDataTypes, validSubTypes);
}

// The sets are chosen by the token's own type. A single check with both types and their subtypes
// together would let through a BLOB with stNoSubType, which is not a text.
void TExpressionVerifier::CheckStringTypes(const TExpToken* expToken, bool allowUnknownTypes) {
  if (expToken->DataType == dtString)
    CheckTypes(expToken, Codes({dtString}), kTextSubTypes, allowUnknownTypes);
  else
    CheckTypes(expToken, Codes({dtBlob}), Codes({stMemo}), allowUnknownTypes);
}

void TExpressionVerifier::CheckBlobTypes(const TExpToken* expToken, bool allowUnknownTypes) {
  CheckTypes(expToken, Codes({dtBlob}), Codes({stNoSubType, stMemo, stGraphic}),
             allowUnknownTypes);
}

void TExpressionVerifier::CheckStringNumericDateTimeTypes(const TExpToken* expToken,
                                                          bool allowUnknownTypes) {
  CheckTypes(expToken, kNumericTypes | kDateTimeTypes | Codes({dtString}),
             kNumberSubTypes | Codes({stFixedChar, stGUID}), allowUnknownTypes);
}

// Wider than the name suggests: integers pass as well. The operand of eoNOT is held to dtBoolean
// alone, which is why CheckUnaryTypes does not call this method.
void TExpressionVerifier::CheckBooleanTypes(const TExpToken* expToken, bool allowUnknownTypes) {
  CheckTypes(expToken, kBooleanTypes, kIntegerSubTypes, allowUnknownTypes);
}

void TExpressionVerifier::CheckNumericTypes(const TExpToken* expToken, bool allowUnknownTypes) {
  CheckTypes(expToken, kNumericTypes, kNumberSubTypes, allowUnknownTypes);
}

void TExpressionVerifier::CheckNumericDateTimeTypes(const TExpToken* expToken,
                                                    bool allowUnknownTypes) {
  CheckTypes(expToken, kNumericTypes | kDateTimeTypes, kNumberSubTypes, allowUnknownTypes);
}

void TExpressionVerifier::CheckIntegerTypes(const TExpToken* expToken, bool allowUnknownTypes) {
  CheckTypes(expToken, kIntegerTypes, kIntegerSubTypes, allowUnknownTypes);
}

void TExpressionVerifier::CheckDateTimeTypes(const TExpToken* expToken, bool allowUnknownTypes) {
  CheckTypes(expToken, kDateTimeTypes, kNoSubType, allowUnknownTypes);
}

// An operator other than eoNOT, eoMINUS and eoPLUS is let through without a check.
void TExpressionVerifier::CheckUnaryTypes(TExpOperator op, const TExpToken* leftExpToken,
                                          bool allowUnknownTypes) {
  if (op == eoNOT)
    CheckTypes(leftExpToken, Codes({dtBoolean}), kNoSubType, allowUnknownTypes);
  else if (op == eoMINUS || op == eoPLUS)
    CheckNumericTypes(leftExpToken, allowUnknownTypes);
}

// Checks the left operand first, against the operator's sets, then uses its type to pick the rule
// for the right one. If the left is dtNone and allowed, no rule is found and the right operand
// passes whatever its type.
void TExpressionVerifier::CheckBinaryTypes(TExpOperator op, const TExpToken* leftExpToken,
                                           const TExpToken* rightExpToken,
                                           bool allowUnknownTypes) {
  const TBinaryRule left = LeftRule(op);
  if (!left.Checked) return;
  CheckTypes(leftExpToken, left.LeftTypes, left.LeftSubTypes, allowUnknownTypes);
  const TRightRule right = RightRule(op, leftExpToken, rightExpToken);
  if (right.Checked) CheckTypes(rightExpToken, right.Types, right.SubTypes, allowUnknownTypes);
}

void TExpressionVerifier::CheckArgumentTypes(const TExpToken* leftExpToken,
                                             const TExpToken* rightExpToken,
                                             bool allowUnknownTypes) {
  CheckTypes(leftExpToken, kAllTypes, kKnownSubTypes, allowUnknownTypes);
  const TRightRule right = ArgumentRule(leftExpToken, rightExpToken);
  if (right.Checked) CheckTypes(rightExpToken, right.Types, right.SubTypes, allowUnknownTypes);
}

// destToken supplies the target type and is checked first, since the rule for the source is looked
// up by it.
void TExpressionVerifier::CheckCastTypes(const TExpToken* sourceToken, const TExpToken* destToken,
                                         bool allowUnknownTypes) {
  CheckTypes(destToken, kAllTypes, kKnownSubTypes, allowUnknownTypes);
  const TRightRule source = CastRule(destToken->DataType);
  if (source.Checked) CheckTypes(sourceToken, source.Types, source.SubTypes, allowUnknownTypes);
}

void TExpressionVerifier::CheckFieldTokenType(const TExpToken* expToken) {
  if (expToken->TokenType != etFIELD) ExpectedTokenTypesError(expToken, ExpTokenTypeBit(etFIELD));
}

void TExpressionVerifier::CheckConstantTokenType(const TExpToken* expToken) {
  if (expToken->TokenType != etCONST) ExpectedTokenTypesError(expToken, ExpTokenTypeBit(etCONST));
}

void TExpressionVerifier::CheckFieldConstantTokenType(const TExpToken* expToken) {
  // The two bits are joined into one mask, so the error can name both permitted token types.
  if (expToken->TokenType != etFIELD && expToken->TokenType != etCONST)
    ExpectedTokenTypesError(expToken, ExpTokenTypeBit(etFIELD) | ExpTokenTypeBit(etCONST));
}

uint8_t TExpressionVerifier::BinaryResultType(TExpOperator op, uint8_t leftType,
                                              uint8_t rightType) {
  // Relies on the comparison operators standing together in TExpOperator from eoEQ to eoLE; an
  // operator inserted between them would be given a Boolean result.
  if (op >= eoEQ && op <= eoLE) return dtBoolean;
  if (op == eoAND || op == eoOR) return dtBoolean;
  // Stands after the comparisons and eoAND/eoOR because those are Boolean even when an operand's
  // type is unknown. For the rest an unknown operand makes the result unknown.
  if (leftType == dtNone || rightType == dtNone) return dtNone;

  const TNumericClass l = NumericClassOf(leftType), r = NumericClassOf(rightType);
  if (l != nNone && r != nNone) {
    switch (op) {
      case eoADD:
      case eoSUB:
      case eoMUL:
        // SmallInt + LargeInt is row nI, column nL: LargeInt. BCD * Float is row nB, column nF:
        // Float, as Float wins over BCD on either side.
        return kNumericResult[l][r];
      case eoDIV:
        // Two integers divide to a Float, where the table would give an integer type and lose the
        // fraction. Other pairs use the table: BCD / Integer stays BCD.
        return (l == nI || l == nL) && (r == nI || r == nL) ? dtFloat : kNumericResult[l][r];
      case eoMOD:
        // Only integer classes have a remainder: Word MOD Integer gives Integer, and a LargeInt on
        // either side gives LargeInt. With Float or BCD the result is dtNone.
        if ((l == nI || l == nL) && (r == nI || r == nL))
          return l == nL || r == nL ? dtLargeInt : dtInteger;
        return dtNone;
      default:
        return dtNone;
    }
  }

  const bool leftText = leftType == dtString || leftType == dtBlob;
  const bool rightText = rightType == dtString || rightType == dtBlob;
  const bool leftInteger = l == nI || l == nL, rightInteger = r == nI || r == nL;
  if (op == eoADD) {
    // Two Strings stay a String; one BLOB among them makes the sum a BLOB, for which
    // BinaryResultSubType supplies stMemo.
    if (leftText && rightText)
      return leftType == dtString && rightType == dtString ? dtString : dtBlob;
    if (kDateTimeTypes.test(leftType) && rightInteger) return leftType;
    if (leftInteger && kDateTimeTypes.test(rightType)) return rightType;
    return dtNone;
  }
  if (op == eoSUB) {
    // The difference of two Dates or two Times is an Integer, but one taken from a Timestamp is a
    // Float. Date - Time and Date - Timestamp fall through to dtNone.
    if (leftType == dtDate && rightType == dtDate) return dtInteger;
    if (leftType == dtTime && rightType == dtTime) return dtInteger;
    if (kDateTimeTypes.test(leftType) && rightInteger) return leftType;
    if (leftType == dtTimestamp && kDateTimeTypes.test(rightType)) return dtFloat;
    return dtNone;
  }
  return dtNone;
}

// Goes with BinaryResultType and must be given the same operands, as neither result is complete
// alone. Currency carries over from either side: a Currency value times an Integer is a Float with
// stCurrency. stAutoInc and stFixedChar are dropped, since a computed value is neither.
uint8_t TExpressionVerifier::BinaryResultSubType(TExpOperator op, uint8_t leftType,
                                                 uint8_t leftSubType, uint8_t rightType,
                                                 uint8_t rightSubType) {
  const bool currency = leftSubType == stCurrency || rightSubType == stCurrency;
  switch (op) {
    case eoADD:
      if (leftType == dtBlob || (leftType == dtString && rightType == dtBlob)) return stMemo;
      return currency ? stCurrency : stNoSubType;
    case eoSUB:
    case eoMUL:
    case eoDIV:
      return currency ? stCurrency : stNoSubType;
    default:
      return stNoSubType;
  }
}

// Turns the two sets into a list for the message. For Date and Timestamp the text grows to "NULL,
// Date, Timestamp", and the last blank then becomes " or ", giving "NULL, Date, or Timestamp
// expression".
std::string TExpressionVerifier::ExpectedTypesText(const TDataTypeSet& types,
                                                   const TSubTypeSet& subTypes) {
  std::string text = "NULL";
  int names = 0;
  auto add = [&](bool condition, const char* name) {
    if (!condition) return;
    text += ", ";
    text += name;
    ++names;
  };
  // These four types have names that depend on the subtype, so they are listed only together with
  // a matching one. The other types are named whatever subTypes holds.
  const bool s = types.test(dtString), i = types.test(dtInteger), f = types.test(dtFloat),
             b = types.test(dtBlob);
  add(s && subTypes.test(stFixedChar), "FixedChar");
  add(s && subTypes.test(stGUID), "GUID");
  add(s && subTypes.test(stNoSubType), "String");
  add(types.test(dtBytes), "Bytes");
  add(types.test(dtVarBytes), "VarBytes");
  add(types.test(dtBoolean), "Boolean");
  add(types.test(dtSmallInt), "SmallInt");
  add(types.test(dtWord), "Word");
  add(i && subTypes.test(stAutoInc), "AutoInc");
  add(i && subTypes.test(stNoSubType), "Integer");
  add(types.test(dtLargeInt), "LargeInt");
  add(f && subTypes.test(stCurrency), "Currency");
  add(f && subTypes.test(stNoSubType), "Float");
  add(types.test(dtBCD), "BCD");
  add(types.test(dtDate), "Date");
  add(types.test(dtTime), "Time");
  add(types.test(dtTimestamp), "Timestamp");
  add(b && subTypes.test(stMemo), "Memo");
  add(b && subTypes.test(stGraphic), "Graphic");
  add(b && subTypes.test(stNoSubType), "BLOB");
  if (names > 1) {
    // Finds the start of the last name by its blank, so the names given to add must not contain
    // blanks themselves.
    const size_t blank = text.rfind(' ');
    text.replace(blank, 1, " or ");
  }
  return text + " expression";
}

}  // namespace kormel
