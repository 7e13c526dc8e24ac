/*
 * Writes an expression tree as one line of text by walking it from the root and appending to a
 * single string. Fields and constants are leaves written by name or value; other nodes write their
 * operator's name and then their operands and arguments, each through the same walk.
 */
#include "engine/expr/testing/tree_dump.h"

#include <cstdio>

#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel::testing {

namespace {

// Indexed by the operator's numeric value, so the order must follow TExpOperator. A name missing
// from the list would still compile: those after it would shift by one and the last entry would be
// a null pointer.
constexpr const char* kOperatorNames[kExpOperatorCount] = {
    "NOTDEFINED", "ISBLANK", "NOTBLANK", "EQ", "NE", "GT", "LT", "GE", "LE", "NOT",
    "AND", "OR", "TUPLE", "FIELD", "CONST", "MINUS", "PLUS", "ADD", "SUB", "MUL",
    "DIV", "SUM", "RUNSUM", "COUNT", "MIN", "MAX", "AVG", "STDDEV", "LIKE", "IN",
    "SUBIN", "UPPER", "LOWER", "BETWEEN", "NOTBETWEEN", "NOTLIKE", "NOTIN", "NOTSUBIN",
    "SUBSTRING", "REPLACE", "POS", "OCCURS", "TRIMLEADING", "TRIMTRAILING", "TRIMBOTH",
    "LENGTH", "LEFT", "RIGHT", "REPEAT", "CONCAT", "CAST", "EXTRACTYEAR", "EXTRACTMONTH",
    "EXTRACTWEEK", "EXTRACTDAY", "EXTRACTDAYOFWEEK", "EXTRACTDAYOFYEAR", "EXTRACTHOUR",
    "EXTRACTMINUTE", "EXTRACTSECOND", "EXTRACTMSECOND", "MSECSYEARS", "MSECSDAYS",
    "MSECSHOURS", "MSECSMINS", "MSECSSECS", "MSECSMSECS", "IF", "COALESCE", "IFNULL", "ABS",
    "ROUND", "MOD", "ACOS", "ASIN", "ATAN", "ATAN2", "CEILING", "COS", "COT", "DEGREES",
    "EXP", "FLOOR", "LOG", "LOG10", "PI", "POWER", "RADIANS", "RAND", "SIGN", "SIN", "SQRT",
    "TAN", "TRUNCATE", "TEXTSEARCH", "TEXTOCCURS", "LASTAUTOINC", "IDENTCURRENT",
    "CUSTOMFUNC", "CURDATE", "CURTIME", "CURTIMESTAMP", "CURGUID", "SUBEXISTS",
    "NOTSUBEXISTS", "NULLIF", "CASE", "CASEOPTION", "CASERESULT", "LIST",
};

std::string ConstantText(const TExpToken& node) {
  // Tested before the type, so a NULL of whatever type reads the same.
  if (node.IsNull) return "NULL";
  const uint8_t* v = node.Value();
  switch (node.DataType) {
    case dtString:
      return "'" + std::string(reinterpret_cast<const char*>(v)) + "'";
    case dtInteger:
      return std::to_string(GetLE32(v));
    case dtLargeInt:
      return std::to_string(GetLE64(v)) + "L";
    case dtFloat: {
      char text[40];
      // Seventeen digits tell apart two doubles that differ at all: 1.5 gives 1.5F, but 0.1 gives
      // 0.10000000000000001F.
      std::snprintf(text, sizeof text, "%.17gF", GetLEDouble(v));
      return text;
    }
    case dtBoolean:
      return GetLE16(v) ? "TRUE" : "FALSE";
    default:
      return "?" + std::to_string(node.DataType);
  }
}

void Dump(const TExpToken* node, std::string& out) {
  // Reached for a null root or a null argument entry; null operands are left out below and never
  // get here.
  if (node == nullptr) {
    out += "-";
    return;
  }
  switch (node->TokenType) {
    case etFIELD:
      if (node->FieldName.empty()) {
        out += "{" + node->TokenLiteral + "}";
      } else {
        if (!node->SourceAlias.empty()) out += node->SourceAlias + ".";
        out += node->FieldName;
      }
      return;
    case etCONST:
      out += ConstantText(*node);
      return;
    default:
      break;
  }
  out += OperatorName(node->TokenOperator);
  if (node->TokenOperator == eoCAST)
    out += "<" + std::to_string(node->DataType) + "," + std::to_string(node->SubType) + ">";
  out += "(";
  // Shared by operands and arguments, so the commas run on across both lists.
  bool first = true;
  auto child = [&](const TExpToken* c) {
    if (!first) out += ",";
    first = false;
    Dump(c, out);
  };
  // An absent operand leaves no mark, so a node with just a right operand looks the same as one
  // with just a left operand.
  if (node->LeftExpToken) child(node->LeftExpToken.get());
  if (node->RightExpToken) child(node->RightExpToken.get());
  for (const TExpToken* argument : node->Arguments()) child(argument);
  out += ")";
}

}  // namespace

const char* OperatorName(TExpOperator op) {
  // The bound keeps an operator value past the table from reading beyond its end.
  return op < kExpOperatorCount ? kOperatorNames[op] : "?";
}

std::string DumpTree(const TExpToken* tree) {
  std::string out;
  Dump(tree, out);
  return out;
}

}  // namespace kormel::testing
