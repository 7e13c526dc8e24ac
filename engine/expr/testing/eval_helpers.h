// Evaluating expression texts against one record in a call, for the tests
// of the evaluator, the functions and the filter preparation.
//
// The record is a map of column name to value text in the forms of
// value_texts.h ("NULL", or a column left out, is NULL). The columns and
// their types:
//   Name, Other String(20)   Code CHAR(4)      Qty, Id Integer
//   Small SmallInt           W Word             Big LargeInt
//   Active Boolean           Price Float        Cost BCD(2)   Rate BCD(4)
//   OrderDate Date           At Time            Stamp Timestamp
//   Notes Memo               Raw Bytes(4)
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/expr/exp_token.h"

namespace kormel::testing {

struct TTestRecord {
  std::map<std::string, std::string> Values;
  // Columns loaded so far, counted by the field callback.
  mutable int Loads = 0;
};

// The column callback of the verifier for the columns above.
bool LookUpTestColumn(intptr_t, TExpToken* field);
// The evaluator's field callback; clientData is a TTestRecord*.
bool LoadTestColumn(intptr_t clientData, uint8_t* recordData, TExpToken* field);

// Parses (every option) and verifies a filter text; null after an error.
// The caller frees the tree.
TExpToken* VerifiedTree(const std::string& text, bool transformBooleans = true);

// A node's value as text: "NULL", TRUE or FALSE, else the value_texts.h
// form of its type.
std::string ValueText(const TExpToken& node);

// The root's value after parsing, verifying and evaluating text against the
// record, or "error <code>" for an engine error and the exception's class
// for another ("EInvalidOp", "EOverflow", "EConvertError").
std::string EvaluateText(const std::string& text, const TTestRecord& record = {},
                         uint32_t localeID = 0);

}  // namespace kormel::testing
