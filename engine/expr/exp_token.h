// The node of every filter condition and SQL expression: TExpToken, its kinds
// and operators, the parse options, and the rules of the value buffer.
//
// The parser builds trees of nodes, the verifier gives every node its result
// type, size and decimals, the optimizers annotate conditions, and the
// evaluator writes each node's latest result into the node's own value
// buffer. So a tree is its own workspace: one thread evaluates it at a time.
//
// Shape of a node by kind (A0, A1, ... are indexes into ArgumentExpTokens):
//   etUNARY      operand in LeftExpToken (NOT, unary minus and plus)
//   etBINARY     operands in LeftExpToken and RightExpToken (AND, OR, the
//                comparisons, + - * / MOD and ||). IS NULL and IS NOT NULL
//                are eoEQ and eoNE against a NULL constant with an empty
//                literal.
//   etCOMPARE    an eoEQ or eoNE against a string constant, made only by the
//                filter preparation
//   etEXTBINARY  A0 the tested value. LIKE: A1 the pattern, A2 the escape
//                character when given. BETWEEN: A1 lower, A2 upper bound.
//                IN with a list: A1 ... An the items (at least one). IN with
//                a sub-select: A1 the sub-select node (an etFIELD whose
//                SourceObject is the sub-query and whose literal is the
//                sub-query's statement text).
//   etFUNC       arguments as each function defines them. A CAST node also
//                carries its target type: DataType and SubType are the
//                target, A1 the length or precision and A2 the scale.
//   etCONST      the value in the buffer, or IsNull set
//   etFIELD      FieldName ("*" for all columns) and SourceAlias
// The parser never makes etNULL or etTUPLE nodes.
//
// Ownership: whoever holds a tree's root owns the tree; a node owns the
// nodes in LeftExpToken, RightExpToken and ArgumentExpTokens, which hold
// them as unique_ptrs, so deleting a node frees its whole subtree (without
// recursing: a tree of any height is freed in a loop). A child that moves
// to another place is moved or released out of its link first.
// UpperExpToken, ParamExpToken, DataSource, SourceObject and
// FunctionDefinition never own. A sub-select node's sub-query belongs to
// its parent query's list of sub-queries.
//
// Value buffer: while a node has a buffer it holds at least 1,024 bytes:
// asking for 1 to 1,024 bytes makes it exactly 1,024 (shrinking a larger
// one), asking for more grows it to that size and never shrinks it, and
// asking for 0 or less frees it. New bytes are zero. DataSize is never
// larger than the buffer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ranges>
#include <string>
#include <vector>

#include "engine/lib/plan_texts.h"

namespace kormel {

struct TFunctionDefinition;
class TExpObject;  // expr_clients.h

// Node kinds, stored as one byte.
enum TExpTokenType : uint8_t {
  etNULL = 0,
  etUNARY = 1,
  etBINARY = 2,
  etCOMPARE = 3,
  etEXTBINARY = 4,
  etFIELD = 5,
  etCONST = 6,
  etTUPLE = 7,
  etFUNC = 8,
};

// A set of node kinds: bit n for kind n.
using TExpTokenTypeSet = uint16_t;
constexpr TExpTokenTypeSet ExpTokenTypeBit(TExpTokenType type) {
  return static_cast<TExpTokenTypeSet>(1u << type);
}
constexpr bool InExpTokenTypeSet(TExpTokenTypeSet set, TExpTokenType type) {
  return (set & ExpTokenTypeBit(type)) != 0;
}

// Operators and functions, stored as one byte. The comment names the syntax
// that produces each one.
enum TExpOperator : uint8_t {
  eoNOTDEFINED = 0,  // columns, constants
  eoISBLANK = 1,     // not produced by the parser
  eoNOTBLANK = 2,    // not produced by the parser
  eoEQ = 3,          // a = b; x IS NULL; CASE operand comparisons
  eoNE = 4,          // a <> b, a >< b; x IS NOT NULL
  eoGT = 5,
  eoLT = 6,
  eoGE = 7,
  eoLE = 8,
  eoNOT = 9,
  eoAND = 10,
  eoOR = 11,
  eoTUPLE = 12,  // not produced by the parser
  eoFIELD = 13,  // not produced by the parser
  eoCONST = 14,  // not produced by the parser
  eoMINUS = 15,  // unary -x
  eoPLUS = 16,   // unary +x
  eoADD = 17,    // a + b, a || b
  eoSUB = 18,
  eoMUL = 19,
  eoDIV = 20,
  eoSUM = 21,
  eoRUNSUM = 22,
  eoCOUNT = 23,  // COUNT(x | *)
  eoMIN = 24,
  eoMAX = 25,
  eoAVG = 26,
  eoSTDDEV = 27,
  eoLIKE = 28,    // x LIKE p [ESCAPE e]
  eoIN = 29,      // x IN (a, b, ...)
  eoSUBIN = 30,   // x IN (SELECT ...)
  eoUPPER = 31,   // UPPER(s) | UCASE(s)
  eoLOWER = 32,   // LOWER(s) | LCASE(s)
  eoBETWEEN = 33,
  eoNOTBETWEEN = 34,
  eoNOTLIKE = 35,
  eoNOTIN = 36,
  eoNOTSUBIN = 37,
  eoSUBSTRING = 38,    // SUBSTRING(s FROM|, start [FOR|, length])
  eoREPLACE = 39,      // REPLACE(old WITH|, new IN|, s)
  eoPOS = 40,          // POS | POSITION(sub IN|, s)
  eoOCCURS = 41,       // OCCURS(sub IN|, s)
  eoTRIMLEADING = 42,  // TRIM(LEADING c FROM|, s) | LTRIM(s)
  eoTRIMTRAILING = 43, // TRIM(TRAILING c FROM|, s) | RTRIM(s)
  eoTRIMBOTH = 44,     // TRIM(BOTH c FROM|, s) | ALLTRIM(s)
  eoLENGTH = 45,
  eoLEFT = 46,    // LEFT(s FOR|, n)
  eoRIGHT = 47,   // RIGHT(s FOR|, n)
  eoREPEAT = 48,  // REPEAT(s FOR|, n)
  eoCONCAT = 49,  // CONCAT(a WITH|, b)
  eoCAST = 50,    // CAST(x AS|, type)
  eoEXTRACTYEAR = 51,  // EXTRACT(part FROM|, x), 51 ... 60 by part
  eoEXTRACTMONTH = 52,
  eoEXTRACTWEEK = 53,
  eoEXTRACTDAY = 54,
  eoEXTRACTDAYOFWEEK = 55,
  eoEXTRACTDAYOFYEAR = 56,
  eoEXTRACTHOUR = 57,
  eoEXTRACTMINUTE = 58,
  eoEXTRACTSECOND = 59,
  eoEXTRACTMSECOND = 60,
  eoMSECSYEARS = 61,  // YEARSFROMMSECS(n)
  eoMSECSDAYS = 62,   // DAYSFROMMSECS(n)
  eoMSECSHOURS = 63,  // HOURSFROMMSECS(n)
  eoMSECSMINS = 64,   // MINSFROMMSECS(n)
  eoMSECSSECS = 65,   // SECSFROMMSECS(n)
  eoMSECSMSECS = 66,  // MSECSFROMMSECS(n)
  eoIF = 67,          // IF(c THEN|, a ELSE|, b)
  eoCOALESCE = 68,    // COALESCE(a, b, ...)
  eoIFNULL = 69,      // IFNULL(x THEN|, a ELSE|, b)
  eoABS = 70,
  eoROUND = 71,  // ROUND(x [TO|, n])
  eoMOD = 72,    // a MOD b; MOD(a, b)
  eoACOS = 73,
  eoASIN = 74,
  eoATAN = 75,
  eoATAN2 = 76,
  eoCEILING = 77,  // CEILING | CEIL
  eoCOS = 78,
  eoCOT = 79,
  eoDEGREES = 80,
  eoEXP = 81,
  eoFLOOR = 82,
  eoLOG = 83,
  eoLOG10 = 84,
  eoPI = 85,     // PI [()]
  eoPOWER = 86,  // POWER(x TO|, y)
  eoRADIANS = 87,
  eoRAND = 88,  // RAND [( [[RANGE] n] )]
  eoSIGN = 89,
  eoSIN = 90,
  eoSQRT = 91,
  eoTAN = 92,
  eoTRUNCATE = 93,      // TRUNCATE | TRUNC(x [TO|, n])
  eoTEXTSEARCH = 94,    // TEXTSEARCH(words IN|, column)
  eoTEXTOCCURS = 95,    // TEXTOCCURS(words IN|, column)
  eoLASTAUTOINC = 96,   // LASTAUTOINC(table)
  eoIDENTCURRENT = 97,  // IDENT_CURRENT(table)
  eoCUSTOMFUNC = 98,    // name(arguments) of a custom function
  eoCURDATE = 99,       // CURRENT_DATE [()]
  eoCURTIME = 100,      // CURRENT_TIME [()]
  eoCURTIMESTAMP = 101, // CURRENT_TIMESTAMP [()]
  eoCURGUID = 102,      // CURRENT_GUID [()]
  eoSUBEXISTS = 103,    // [NOT] EXISTS (SELECT ...), made by the SQL
  eoNOTSUBEXISTS = 104, // processor, which also sets their truth value
  eoNULLIF = 105,
  eoCASE = 106,         // CASE ... END
  eoCASEOPTION = 107,   // A0 of eoCASE: the WHEN conditions
  eoCASERESULT = 108,   // A1 of eoCASE: the THEN values and the ELSE value
  eoLIST = 109,         // LIST(s [, separator])
};
constexpr int kExpOperatorCount = 110;

// How far indexes can answer a condition: TOptimizeLevel (olNone, olPartial,
// olFull), declared with its plan text in engine/lib/plan_texts.h.

// What a parse accepts beyond plain expressions.
enum TParseModifiers : uint8_t {
  pmAllowAggregates = 0,      // SUM, RUNSUM, AVG, STDDEV, MIN, MAX, COUNT, LIST
  pmAllowAllFields = 1,       // "*" as a column, alone or after a qualifier
  pmAllowExtPredicates = 2,   // [NOT] LIKE, [NOT] BETWEEN, [NOT] IN, IS [NOT] NULL
  pmAllowParameters = 3,      // "?" parameters
  pmAllowSubSelects = 4,      // [NOT] IN (SELECT ...)
  pmAllowTableQualifier = 5,  // qualifier "." column
};

// A set of TParseModifiers, passed as one byte: bit 2^n for modifier n.
class TParseOptions {
 public:
  constexpr TParseOptions() = default;
  constexpr TParseOptions(std::initializer_list<TParseModifiers> modifiers) {
    for (TParseModifiers m : modifiers) bits_ = static_cast<uint8_t>(bits_ | (1u << m));
  }
  static constexpr TParseOptions FromByte(uint8_t bits) {
    TParseOptions options;
    options.bits_ = bits;
    return options;
  }
  constexpr uint8_t Byte() const { return bits_; }
  constexpr bool Has(TParseModifiers m) const { return (bits_ >> m) & 1u; }
  constexpr TParseOptions With(TParseModifiers m) const {
    return FromByte(static_cast<uint8_t>(bits_ | (1u << m)));
  }
  constexpr TParseOptions Without(TParseModifiers m) const {
    return FromByte(static_cast<uint8_t>(bits_ & ~(1u << m)));
  }
  constexpr bool operator==(const TParseOptions&) const = default;

 private:
  uint8_t bits_ = 0;
};

// The buffer size every node keeps at least while it has a buffer.
constexpr int32_t kMinValueBufferSize = 1024;
// Strings longer than this many characters go to a custom function as a
// Memo: a length and a handle id instead of the characters.
constexpr int32_t kMaxCustomFunctionStringLength = 512;
// Names (FieldName, SourceAlias) hold at most this many characters.
constexpr size_t kMaxExpNameLength = 255;

class TExpToken {
 public:
  // An empty node with a 1,024-byte value buffer.
  TExpToken();
  // Frees the value buffer and the subtree below the node.
  ~TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // ---- Fields ----
  // The node's text as written (operator, keyword, name, literal); for a
  // qualified column the text from the qualifier to the column name. Used
  // in messages and by the custom-function lookup.
  std::string TokenLiteral;
  TExpTokenType TokenType = etNULL;
  TExpOperator TokenOperator = eoNOTDEFINED;
  // Set by the optimizers: how far indexes answer the condition, the
  // records and bytes it is expected to read, and its ordering level.
  TOptimizeLevel OptimizeLevel = olNone;
  int32_t OptimizeCount = 0;
  int64_t OptimizeCost = 0;
  int32_t Level = 0;
  // Column name, trimmed, at most 255 characters; "*" for all columns.
  std::string FieldName;
  // Column number, filled in by the owner's column callback.
  uint16_t FieldNumber = 0;
  // Table qualifier of a column, at most 255 characters; empty when none.
  std::string SourceAlias;
  // The cursor or source table a column or function is bound to.
  TExpObject* DataSource = nullptr;
  // The parser's object context when the node was made (the statement-tree
  // node or the cursor); for a sub-select node, its sub-query.
  TExpObject* SourceObject = nullptr;
  bool IsNull = false;
  // A constant clamped when it was converted to a column's type; cleared
  // when the node is evaluated.
  bool InvalidValue = false;
  // Leading characters compared by a partial-match comparison.
  int32_t PartialLength = 0;
  bool CaseInsensitive = false;
  // Descending order of an ORDER BY item.
  bool Descending = false;
  // Data type and subtype codes (data_types.h); 0 while not yet known.
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t DataDecimals = 0;
  // Source position of the token the node was made at (for an operator
  // node, the operator).
  int32_t Line = 0;
  int32_t Column = 0;
  // Parent; a back-link set by the verifier.
  TExpToken* UpperExpToken = nullptr;
  std::unique_ptr<TExpToken> LeftExpToken;
  std::unique_ptr<TExpToken> RightExpToken;
  // The node this one takes its value from (join and sub-select bindings).
  TExpToken* ParamExpToken = nullptr;
  // Arguments by index from 0; an entry may be empty.
  std::vector<std::unique_ptr<TExpToken>> ArgumentExpTokens;
  // A custom function's definition, looked up at its first evaluation.
  const TFunctionDefinition* FunctionDefinition = nullptr;

  // ---- Value ----
  // The buffer for writing; null only while the node has none. A new or
  // cut-back buffer of 1,024 bytes is taken from the heap when it is first
  // asked for here (trees are built far more often than written to), which
  // raises the engine's out-of-memory error when memory runs out.
  uint8_t* Value();
  // The buffer for reading: its bytes as Value would show them.
  const uint8_t* Value() const;
  int32_t ValueBufferSize() const { return value_buffer_size_; }
  // The buffer rule above. Running out of memory raises the engine's
  // out-of-memory error and leaves the buffer as it was.
  void SetValueBufferSize(int32_t size);
  // Bytes of the value (strings: capacity with the terminating NUL).
  int32_t DataSize() const { return data_size_; }
  // A changed size first resizes the buffer by the rule, then is stored;
  // an unchanged one leaves the buffer alone.
  void SetDataSize(int32_t value);

  // ---- Node operations ----
  // Copies every attribute but Line, Column, ParamExpToken,
  // FunctionDefinition and the children, which stay as they were (a node
  // owns its children alone; CopyExpression makes a deep copy); the buffer
  // is copied whole.
  void Copy(const TExpToken& other);
  // The value part only: buffer, IsNull, InvalidValue, DataType, SubType,
  // DataSize and DataDecimals.
  void CopyValue(const TExpToken& other);
  // Same kind and operator, names equal without regard to case, same
  // partial length, case and order flags, type, size and decimals; for
  // constants also the same IsNull and the same first DataSize bytes.
  // Children are not compared.
  bool Compare(const TExpToken& other) const;
  // The argument at index, or null at or past the end of the list.
  TExpToken* GetArgument(int32_t index) const;
  // Stores node at index, growing the list with empty entries first; the
  // node then belongs to this one, and one stored there before is freed.
  void SetArgument(int32_t index, std::unique_ptr<TExpToken> node);
  // The same for a node the caller owned through a plain pointer.
  void SetArgument(int32_t index, TExpToken* node) {
    SetArgument(index, std::unique_ptr<TExpToken>(node));
  }
  int32_t ArgumentCount() const { return static_cast<int32_t>(ArgumentExpTokens.size()); }
  // The arguments in order as plain pointers that do not own (null for an
  // empty entry), for the walks that only look at them.
  auto Arguments() const {
    return std::views::transform(ArgumentExpTokens,
                                 [](const std::unique_ptr<TExpToken>& a) { return a.get(); });
  }

  // ---- Handle of the value buffer ----
  // A long string or BLOB goes to a custom function as a length and a
  // 32-bit id instead of a pointer. The id stays valid while the node lives
  // (it is taken the first time it is asked for and given back when the
  // node is destroyed); ids are not handed out again while the 32-bit
  // counter has not wrapped.
  uint32_t ValueHandleId() const;
  // The live node with this id, or null for an unknown or stale id.
  static const TExpToken* FromValueHandleId(uint32_t id);

 private:
  // Null with value_buffer_size_ 1,024: a zero buffer not yet allocated.
  uint8_t* value_ = nullptr;
  int32_t value_buffer_size_ = 0;
  int32_t data_size_ = 0;
  mutable uint32_t value_handle_id_ = 0;
};

// ---- Node predicates ----
// An etFUNC node of eoUPPER or eoLOWER.
bool IsCaseFunction(const TExpToken* node);
// Such a node with exactly one argument, which is a column.
bool IsCaseFunctionOfField(const TExpToken* node);
// An etFUNC node of eoTEXTSEARCH.
bool IsTextSearchFunction(const TExpToken* node);

// ---- A node's value as a custom function receives it ----
// A long string is a String node of more than 512 characters (DataSize - 1
// above 512); it goes over as a Memo BLOB.
bool IsLongStringValue(const TExpToken& node);
// 3 (BLOB) for a long string, else DataType.
uint8_t CustomFunctionDataType(const TExpToken& node);
// 22 (Memo) for a long string, else SubType.
uint8_t CustomFunctionSubType(const TExpToken& node);
// 8 for a long string or a BLOB node, else DataSize.
int32_t CustomFunctionDataSize(const TExpToken& node);
// Writes CustomFunctionDataSize bytes at dest: for a long string or a BLOB
// node a little-endian 32-bit length and the 32-bit ValueHandleId; for any
// other node the first DataSize bytes of the value. The length of a Memo is
// DataSize - 1, of another BLOB DataSize, and of a long string its text (up
// to its first NUL, at most DataSize - 1 characters).
void CopyCustomFunctionValue(const TExpToken& node, uint8_t* dest);

}  // namespace kormel
