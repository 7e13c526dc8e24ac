// The evaluator of expression trees: computes a verified tree (exp_token.h,
// expression_verifier.h) for one record, writing every node's result into
// the node itself: its value buffer, IsNull, type and size. The root holds
// the answer; inner nodes keep theirs until the tree is evaluated again (the
// SQL processor reads aggregate arguments there). A tree is therefore
// evaluated by one thread at a time; the evaluator keeps no state of its own.
//
// Walk by node kind:
//   etNULL, etCONST, etTUPLE  nothing: a constant keeps what the parser,
//                verifier or parameter binding gave it
//   etFIELD      loaded by the owner's field callback
//   etUNARY      operand, then the operator (operators_by_type.h)
//   etBINARY     AND with a false left operand and OR with a true one take
//                the left operand's value and skip the right one; otherwise
//                both operands, then the operator. + of two texts is sized
//                to both capacities first (concatenation).
//   etCOMPARE    both operands; texts by CompareStringOperands, anything
//                else by the operator
//   etEXTBINARY  LIKE (MatchLike; a NULL operand: LIKE false, NOT LIKE
//                true), IN with a list (stops at the first element equal by
//                the = rule), IN with a sub-select (the sub-query filters its
//                result to the outer value: true when rows remain), BETWEEN
//                (>= then <=); every result normalized, NOT forms negated
//   etFUNC       the function of the operator (builtin_functions.cpp)
// Truth values are the 16-bit value of a Boolean node: non-zero is true.
// A comparison or predicate is never NULL.
//
// Failures: a column evaluated without a field callback raises engine error
// 11949 ("Internal error: Column "<name>" specified illegally", line 0,
// column 0). Errors of operators, functions, the field callback and the SQL
// processor end the evaluation and pass to the caller; nodes evaluated
// before keep their new values. Division and MOD by zero, the guarded
// mathematical functions, conversions that do not convert and failing
// custom functions give NULL instead.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"

namespace kormel {

// The owner of a tree loads the column named by fieldToken (FieldNumber,
// FieldName, SourceAlias) from recordData into the node: Value, IsNull and,
// for a String, DataSize = length + 1; a BLOB its contents and size. It may
// set the node's DataSource to itself when empty. The answer is ignored.
using pEvaluateFieldCallback = bool (*)(intptr_t clientData, uint8_t* recordData,
                                        TExpToken* fieldToken);

// Evaluates tree and every node below it that the rules reach. recordBuffer,
// clientData and fieldCallback go unchanged to the field callback;
// recordBuffer may be null for a tree without columns. localeID orders
// texts, matches LIKE and maps case (0: bytes).
void EvaluateExpression(TExpToken* tree, uint8_t* recordBuffer, intptr_t clientData,
                        pEvaluateFieldCallback fieldCallback, uint32_t localeID);

// The text = and <> of a compare node (any other operator leaves result
// alone): exactly one NULL operand makes them unequal and two NULLs equal;
// a non-NULL operand of type 0 is unequal to everything; two texts compare
// under the locale, over at most partialLength characters each when it is
// not 0 (a prefix match), without regard to case when caseInsensitive.
void CompareStringOperands(TExpOperator op, uint16_t partialLength, bool caseInsensitive,
                           const TExpToken& left, const TExpToken& right, TExpToken& result,
                           uint32_t localeID);

// ---- builtin_functions.cpp ----

// Gives target the value of source converted to target's type, size and
// decimals (CAST and the conditional functions):
//   - a NULL source makes target NULL, zero-filled (a BLOB target of size 1);
//   - with a BLOB on either side the bytes are copied: a String target takes
//     what fits and a NUL at its last position, any other takes source's size;
//   - otherwise the value is converted (value_conversion.h) in a work area
//     that holds both values whole, so a text is never cut below target's
//     size; a value that does not convert makes target NULL.
// A Boolean target is normalized.
void AssignExpressionResult(TExpToken& target, const TExpToken& source);

// The EXTRACT part of target's operator from source into target, an
// Integer: NULL for a NULL source; DAYOFWEEK (1 Monday .. 7 Sunday),
// DAYOFYEAR and WEEK of a Date or Timestamp; YEAR .. MSECOND of a Date,
// Time or Timestamp, 0 for a part the type does not have.
void EvaluateExtract(const TExpToken& source, TExpToken& target);

// An application-defined function through the engine's hook: looks up the
// definition by the node's literal (kept in the node), evaluates its
// arguments, hands them over as parameter descriptions and a value block,
// and stores the answer. No definition, no answer, or any error of the
// hook makes the node NULL.
void CallCustomFunction(TExpToken* node, uint8_t* recordBuffer, intptr_t clientData,
                        pEvaluateFieldCallback fieldCallback, uint32_t localeID);

}  // namespace kormel
