// The verifier of expression trees: after parsing it walks a tree once,
// asks its owner for the type of every column, checks that every operand has
// a type its operator accepts, and fills in every node's DataType, SubType,
// DataSize and DataDecimals, which the evaluator relies on. On the way it
// converts date and time literals written as strings, makes the source
// tables LASTAUTOINC and IDENT_CURRENT need, sizes CAST targets and, when
// asked, turns a bare Boolean or integer condition into a comparison with
// TRUE. Each table cursor owns one verifier for its filters (error code
// 10051, context "filter expression") and each SQL statement one for its text
// (11949, "SQL statement").
//
// Type rules (verifier_type_rules.cpp):
//   integer types   SmallInt, Integer, Word, LargeInt; subtypes 0, AutoInc
//   numeric types   the integer types, Float and BCD; subtypes 0, Currency,
//                   AutoInc
//   string          a String of subtype 0, FixedChar or GUID, or a Memo BLOB
// A check passes a node whose type is still unknown (0: NULL, "?", a column
// left untyped) only when it is told to allow unknown types. No set holds
// the WIDECHAR subtype, so such a node fails every subtype check.
//
// Errors: every verification error is an engine error with the verifier's
// ErrorCode, ErrorDBName and ErrorTableName, the line and column of the
// offending node (of the latest positioned node of its tree when the node
// itself has none) and a message (cut to 255 characters) ending in
// " in " + ErrorContext:
//   "Expected <list> but instead found <literal>"  types, node kinds or text
//   <message>                                       general errors
// The tree stays as far as it was verified; its owner frees it.
//
// Sizes a verified String node can reach are bounded by
// kMaxExpressionStringSize, checked before a node's buffer grows, and the
// long results of one tree together by kMaxExpressionStringTotal.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/expr/expr_clients.h"

namespace kormel {

// Sets of data type and subtype codes: bit n for code n.
using TDataTypeSet = std::bitset<256>;
using TSubTypeSet = std::bitset<256>;

// The owner looks the column up by the node's FieldName and SourceAlias,
// fills in its DataType, SubType, DataSize, DataDecimals and whatever it
// needs later (FieldNumber, DataSource), and answers false when there is no
// such column.
using pVerifyFieldCallback = bool (*)(intptr_t clientData, TExpToken* fieldToken);

// The largest capacity (characters and the NUL) of a String result the
// verifier gives a node: a REPEAT or a concatenation beyond it is refused
// before any buffer is sized for it.
constexpr int64_t kMaxExpressionStringSize = 16 * 1024 * 1024;
// Every node a long text passes through keeps a buffer of its size, so the
// buffers beyond the minimum that one tree's results hold together are
// bounded too: a short text of many such terms is refused before it can
// exhaust memory.
constexpr int64_t kMaxExpressionStringTotal = 4 * kMaxExpressionStringSize;

class TExpressionVerifier {
 public:
  explicit TExpressionVerifier(TExpObject* owner);
  virtual ~TExpressionVerifier() = default;
  TExpressionVerifier(const TExpressionVerifier&) = delete;
  TExpressionVerifier& operator=(const TExpressionVerifier&) = delete;

  TExpObject* Owner() const { return owner_; }

  // Engine error code of every verification error, and the names and the
  // context every error carries; each name is cut to 255 characters.
  uint16_t ErrorCode() const { return error_code_; }
  void SetErrorCode(uint16_t code) { error_code_ = code; }
  const std::string& ErrorDBName() const { return error_db_name_; }
  void SetErrorDBName(std::string_view name) { error_db_name_ = CutName(name); }
  const std::string& ErrorTableName() const { return error_table_name_; }
  void SetErrorTableName(std::string_view name) { error_table_name_ = CutName(name); }
  const std::string& ErrorContext() const { return error_context_; }
  void SetErrorContext(std::string_view context) { error_context_ = CutName(context); }

  // Installs the column callback. The SQL processor also names the
  // statement-tree node whose columns the callback resolves: LASTAUTOINC and
  // IDENT_CURRENT add their source tables to it.
  void SetFieldCallback(intptr_t clientData, pVerifyFieldCallback fieldCallback,
                        TExpQueryClient* fieldQuery = nullptr);

  // Verifies the whole tree; raises on the first error. allowUnknownTypes
  // lets a node of unknown type pass every check that receives the flag;
  // transformBooleans enables the rewrite of bare conditions into = TRUE.
  void VerifyExpression(TExpToken* expression, bool transformBooleans, bool allowUnknownTypes);

  // Sizes a data-type node: a CAST (A0 the operand, A1 the length or
  // precision, A2 the scale) or a column definition of the SQL processor.
  void VerifyDataTypeToken(TExpToken* expToken);

  // When left is a Date, Time or Timestamp and right a String constant,
  // converts right in place from the canonical text of left's type (an
  // empty literal fails too) and gives it left's type, size and decimals.
  void VerifyDateTimeLiteral(TExpToken* left, TExpToken* right);

  // The node a constant's value is read from once verified: the constant
  // itself, or, where verification rewrote it into "= TRUE" in place (a
  // Boolean or integer alone, or right under NOT, AND or OR), that
  // comparison's left operand. A caller that keeps the constant's node to
  // give it new values (a parameter) writes them here.
  static TExpToken& ValueNode(TExpToken& constant);

  // ---- Checks (verifier_type_rules.cpp); each raises on failure. ----
  void CheckTypes(const TExpToken* expToken, const TDataTypeSet& validDataTypes,
                  const TSubTypeSet& validSubTypes, bool allowUnknownTypes);
  void CheckStringTypes(const TExpToken* expToken, bool allowUnknownTypes);
  void CheckBlobTypes(const TExpToken* expToken, bool allowUnknownTypes);
  void CheckStringNumericDateTimeTypes(const TExpToken* expToken, bool allowUnknownTypes);
  void CheckBooleanTypes(const TExpToken* expToken, bool allowUnknownTypes);
  void CheckNumericTypes(const TExpToken* expToken, bool allowUnknownTypes);
  void CheckNumericDateTimeTypes(const TExpToken* expToken, bool allowUnknownTypes);
  void CheckIntegerTypes(const TExpToken* expToken, bool allowUnknownTypes);
  void CheckDateTimeTypes(const TExpToken* expToken, bool allowUnknownTypes);
  // NOT needs a Boolean; unary minus and plus a numeric type.
  void CheckUnaryTypes(TExpOperator op, const TExpToken* leftExpToken, bool allowUnknownTypes);
  // The left node first, then the right node against what the left node's
  // type allows; a left node of unknown type or without a row leaves the
  // right node unchecked.
  void CheckBinaryTypes(TExpOperator op, const TExpToken* leftExpToken,
                        const TExpToken* rightExpToken, bool allowUnknownTypes);
  // Values that must be compatible with each other: custom-function
  // parameters, the neighbouring values of IF, IFNULL, NULLIF, COALESCE and
  // CASE.
  void CheckArgumentTypes(const TExpToken* leftExpToken, const TExpToken* rightExpToken,
                          bool allowUnknownTypes);
  // destToken carries the CAST's target type.
  void CheckCastTypes(const TExpToken* sourceToken, const TExpToken* destToken,
                      bool allowUnknownTypes);
  void CheckFieldTokenType(const TExpToken* expToken);          // a column
  void CheckConstantTokenType(const TExpToken* expToken);       // a constant
  void CheckFieldConstantTokenType(const TExpToken* expToken);  // either

  // Result type and subtype of a binary operation the checks let through;
  // 0 for any other pair and for an operand of unknown type (comparisons,
  // AND and OR are Boolean all the same).
  static uint8_t BinaryResultType(TExpOperator op, uint8_t leftType, uint8_t rightType);
  static uint8_t BinaryResultSubType(TExpOperator op, uint8_t leftType, uint8_t leftSubType,
                                     uint8_t rightType, uint8_t rightSubType);
  // "NULL, <names> expression", the names in a fixed order, " or " before
  // the last of two or more.
  static std::string ExpectedTypesText(const TDataTypeSet& types, const TSubTypeSet& subTypes);

  // ---- Raisers; none returns. ----
  [[noreturn]] void ExpectedTypesError(const TExpToken* expToken, const TDataTypeSet& types,
                                       const TSubTypeSet& subTypes);
  [[noreturn]] void ExpectedTokenTypesError(const TExpToken* expToken, TExpTokenTypeSet kinds);
  [[noreturn]] void ExpectedExpressionError(const TExpToken* expToken, const std::string& text);
  [[noreturn]] void GeneralError(int32_t line, int32_t column, const std::string& message);
  // At the line and column of the last-positioned node of the expression.
  [[noreturn]] void GeneralError(const TExpToken* expToken, const std::string& message);

 private:
  void VerifyToken(TExpToken* n, TExpToken* parent, bool transformBooleans,
                   bool allowUnknownTypes);
  void VerifyBinary(TExpToken* n, bool allowUnknownTypes);
  void VerifyExtendedBinary(TExpToken* n, bool transformBooleans, bool allowUnknownTypes);
  void VerifyFunction(TExpToken* n, bool transformBooleans, bool allowUnknownTypes);
  // The function groups VerifyFunction hands over to; the first two answer
  // false for an operator not of their group.
  bool VerifyConditionalFunction(TExpToken* n, bool transformBooleans, bool allowUnknownTypes);
  bool VerifyNumericFunction(TExpToken* n, bool transformBooleans, bool allowUnknownTypes);
  void VerifyOtherFunction(TExpToken* n, bool transformBooleans, bool allowUnknownTypes);
  // Verifies the arguments at `indexes`, which must all be there.
  void VerifyListedArguments(TExpToken* n, std::initializer_list<int32_t> indexes,
                             bool transformBooleans, bool allowUnknownTypes);
  // Verifies argument `index` when it is there; returns it or nullptr.
  TExpToken* VerifyOptionalArgument(TExpToken* n, int32_t index, bool transformBooleans,
                                    bool allowUnknownTypes);
  void VerifyAggregate(TExpToken* n, bool transformBooleans, bool allowUnknownTypes);
  void VerifyTextFunction(TExpToken* n, bool allowUnknownTypes);
  void VerifyExtract(TExpToken* n, bool allowUnknownTypes);
  void VerifyCustomFunction(TExpToken* n, bool transformBooleans, bool allowUnknownTypes);
  void VerifySourceTableFunction(TExpToken* n, bool allowUnknownTypes);
  // Verifies the arguments from index `first` to the end.
  void VerifyArguments(TExpToken* n, int32_t first, bool transformBooleans,
                       bool allowUnknownTypes);
  // The value arguments first .. count - 1 of IF, IFNULL, NULLIF, COALESCE
  // and the CASE values: one must not be a NULL constant; neighbours must
  // be compatible; n takes the widest one's type.
  void SetFunctionResultType(const std::string& name, int32_t first, int32_t count,
                             TExpToken* n, bool transformBooleans);
  // When enabled, rewrites a Boolean or integer n without a parent or under
  // NOT, AND or OR into n = TRUE, in place.
  void TransformBoolean(TExpToken* n, bool transformBooleans);
  // A String result capacity, refused beyond kMaxExpressionStringSize.
  int32_t CheckedStringSize(const TExpToken* n, int64_t size);

  static std::string CutName(std::string_view name) {
    return std::string(name.substr(0, 255));
  }

  TExpObject* owner_;
  uint16_t error_code_ = 0;
  std::string error_db_name_;
  std::string error_table_name_;
  std::string error_context_;
  intptr_t field_client_data_ = 0;
  pVerifyFieldCallback field_callback_ = nullptr;
  TExpQueryClient* field_query_ = nullptr;
  // Bytes of the buffers beyond the minimum given to the nodes verified so
  // far by VerifyExpression.
  int64_t long_result_bytes_ = 0;
};

}  // namespace kormel
