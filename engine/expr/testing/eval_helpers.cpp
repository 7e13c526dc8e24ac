/*
 * Takes a filter text through parsing, verifying and evaluating against a record held as a map,
 * and gives the outcome back as text. One column table serves both callbacks: the verifier's
 * copies a column's type, size and number into the field token, the evaluator's fills the token
 * with the record's value. EvaluateText gets its tree from VerifiedTree, hands the record's
 * address through the evaluator to LoadTestColumn, reads the result from the root and then frees
 * the tree.
 */
#include "engine/expr/testing/eval_helpers.h"

#include <strings.h>

#include "classlib/exceptions.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/testing/parse_helpers.h"
#include "engine/expr/testing/value_texts.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel::testing {

namespace {

struct TColumn {
  const char* name;
  uint8_t type, subType;
  // In bytes; a text column counts its NUL, so String(20) has 21 and CHAR(4) has 5.
  int32_t size;
  uint8_t decimals;
};

// A row's position gives the column its field number, so a row put in the middle renumbers those
// after it.
const TColumn kColumns[] = {
    {"Name", dtString, stNoSubType, 21, 0},    {"Other", dtString, stNoSubType, 21, 0},
    {"Code", dtString, stFixedChar, 5, 0},     {"Qty", dtInteger, stNoSubType, 4, 0},
    {"Id", dtInteger, stNoSubType, 4, 0},      {"Small", dtSmallInt, stNoSubType, 2, 0},
    {"W", dtWord, stNoSubType, 2, 0},          {"Big", dtLargeInt, stNoSubType, 8, 0},
    {"Active", dtBoolean, stNoSubType, 2, 0},  {"Price", dtFloat, stNoSubType, 8, 0},
    {"Cost", dtBCD, stNoSubType, 34, 2},       {"Rate", dtBCD, stNoSubType, 34, 4},
    {"OrderDate", dtDate, stNoSubType, 4, 0},  {"At", dtTime, stNoSubType, 4, 0},
    {"Stamp", dtTimestamp, stNoSubType, 8, 0}, {"Notes", dtBlob, stMemo, 8, 0},
    {"Raw", dtBytes, stNoSubType, 4, 0},
};

const TColumn* FindColumn(const std::string& name) {
  for (const TColumn& c : kColumns)
    if (strcasecmp(c.name, name.c_str()) == 0) return &c;
  return nullptr;
}

}  // namespace

bool LookUpTestColumn(intptr_t, TExpToken* field) {
  const TColumn* c = FindColumn(field->FieldName);
  if (c == nullptr) return false;
  field->DataType = c->type;
  field->SubType = c->subType;
  field->SetDataSize(c->size);
  field->DataDecimals = c->decimals;
  // Numbers start at 1: Name is 1, Other 2 and Raw, the last row, 17.
  field->FieldNumber = static_cast<uint16_t>(c - kColumns + 1);
  return true;
}

bool LoadTestColumn(intptr_t clientData, uint8_t*, TExpToken* field) {
  const auto* record = reinterpret_cast<const TTestRecord*>(clientData);
  ++record->Loads;
  const TColumn* c = FindColumn(field->FieldName);
  // The map is searched with the table's spelling and not the filter's. A filter on "qty" finds
  // the record's "Qty", but a record key written "qty" is not found and the column reads as NULL.
  const auto found = record->Values.find(c->name);
  const std::string value = found == record->Values.end() ? "NULL" : found->second;
  SetNodeValue(*field, c->type, c->decimals, value, c->subType);
  // A text column loads as the cursor loads it: its length and the NUL.
  return true;
}

TExpToken* VerifiedTree(const std::string& text, bool transformBooleans) {
  TExpToken* tree = ParseTree(text, kAllOptions);
  if (tree == nullptr) return nullptr;
  TExpressionVerifier verifier(nullptr);
  verifier.SetErrorCode(KORMEL_INVALIDFILTER);
  verifier.SetErrorContext("filter expression");
  verifier.SetFieldCallback(0, LookUpTestColumn);
  try {
    verifier.VerifyExpression(tree, transformBooleans, /*allowUnknownTypes=*/true);
  } catch (const EKORMELEngineError&) {
    // The null result after an error rests on FreeExpression clearing the pointer passed to it,
    // since the same variable is returned below.
    FreeExpression(tree);
  }
  return tree;
}

std::string ValueText(const TExpToken& node) {
  // The flag comes first because a NULL node still has bytes: SetNodeValue stores 0 in a NULL
  // Integer, which would otherwise read as a value.
  if (node.IsNull) return "NULL";
  // GetValue would write a Boolean as a number, 1 instead of TRUE.
  if (node.DataType == dtBoolean) return GetLE16(node.Value()) != 0 ? "TRUE" : "FALSE";
  if (node.DataType == dtNone) return "?";
  return GetValue(node.DataType, node.Value());
}

std::string EvaluateText(const std::string& text, const TTestRecord& record, uint32_t localeID) {
  TExpToken* tree = VerifiedTree(text, /*transformBooleans=*/false);
  if (tree == nullptr) return "not verified";
  std::string result;
  try {
    EvaluateExpression(tree, nullptr, reinterpret_cast<intptr_t>(&record), LoadTestColumn,
                       localeID);
    result = ValueText(*tree);
  } catch (const EKORMELEngineError& e) {
    result = "error " + std::to_string(e.ErrorCode);
  } catch (const classlib::EInvalidOp&) {
    result = "EInvalidOp";
  } catch (const classlib::EOverflow&) {
    result = "EOverflow";
  } catch (const classlib::EConvertError&) {
    result = "EConvertError";
  }
  // The handlers above end here too, so the tree is freed after a caught error as well as after a
  // value.
  FreeExpression(tree);
  return result;
}

}  // namespace kormel::testing
