// The text of an expression tree, for plan texts, messages and generated
// column names: the literals the parser recorded, joined as written.
//
// The parser keeps no parentheses, so the text puts them back where an
// operand or a function's argument binds more weakly than its place needs,
// ((a OR b) AND c rather than a OR b AND c), and it spells the forms whose literal alone would not
// read back (the || of a concatenation, a sign before a function, IS NULL,
// the short TRIM forms and CASE). The text of a parsed tree therefore
// parses to the same tree.
#include <string>

#include "engine/expr/expression_tree.h"
#include "engine/expr/operators_by_type.h"
#include "engine/lib/data_types.h"
#include "engine/lib/plan_texts.h"

namespace kormel {

namespace {

// Binding strength by grammar level: OR 1, AND 2, NOT 3, comparisons and
// predicates 4, + - || 5, * / MOD 6, signs 7, everything else 8.
int BindingOf(const TExpToken* n) {
  switch (n->TokenType) {
    case etBINARY:
      switch (n->TokenOperator) {
        case eoOR:
          return 1;
        case eoAND:
          return 2;
        case eoADD:
        case eoSUB:
          return 5;
        case eoMUL:
        case eoDIV:
        case eoMOD:
          return 6;
        default:
          return 4;
      }
    case etCOMPARE:
    case etEXTBINARY:
      return 4;
    case etUNARY:
      return n->TokenOperator == eoNOT ? 3 : 7;
    default:
      return 8;
  }
}

std::string Text(const TExpToken* n);

// The operand's text, in parentheses when it binds more weakly than
// `needed`.
std::string Operand(const TExpToken* n, int needed) {
  if (n == nullptr) return std::string();
  std::string text = Text(n);
  return BindingOf(n) < needed ? "(" + text + ")" : text;
}

const char* ExtractPartName(TExpOperator op) {
  static const char* const kParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                       "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};
  return kParts[op - eoEXTRACTYEAR];
}

std::string BinaryText(const TExpToken* n) {
  const int level = BindingOf(n);
  // The chains are built to the left: the right operand must bind harder.
  const int leftNeeded = level == 4 ? 5 : level;
  const int rightNeeded = level == 4 ? 5 : level + 1;
  // Concatenation keeps only the first of its two bars as its literal.
  const std::string literal = n->TokenLiteral == "|" ? "||" : n->TokenLiteral;
  // IS [NOT] NULL: the literal says it all; its NULL constant has no text.
  const TExpToken* r = n->RightExpToken.get();
  if (r != nullptr && r->TokenType == etCONST && r->IsNull && r->TokenLiteral.empty())
    return Operand(n->LeftExpToken.get(), leftNeeded) + " " + literal;
  return Operand(n->LeftExpToken.get(), leftNeeded) + " " + literal + " " + Operand(r, rightNeeded);
}

std::string ExtendedText(const TExpToken* n) {
  std::string text = Operand(n->GetArgument(0), 5) + " " + n->TokenLiteral;
  switch (n->TokenOperator) {
    case eoBETWEEN:
    case eoNOTBETWEEN:
      text += " " + Operand(n->GetArgument(1), 5);
      for (int32_t i = 2; i < n->ArgumentCount(); ++i)
        text += " AND " + Operand(n->GetArgument(i), 5);
      break;
    case eoIN:
    case eoNOTIN:
      text += " (" + Operand(n->GetArgument(1), 5);
      for (int32_t i = 2; i < n->ArgumentCount(); ++i)
        text += " , " + Operand(n->GetArgument(i), 5);
      text += ")";
      break;
    case eoSUBIN:
    case eoNOTSUBIN:
      text += " (" + Text(n->GetArgument(1)) + ")";
      break;
    default:  // LIKE, NOT LIKE: the escape is a primary
      text += " " + Operand(n->GetArgument(1), 5);
      for (int32_t i = 2; i < n->ArgumentCount(); ++i)
        text += " ESCAPE " + Operand(n->GetArgument(i), 8);
      break;
  }
  return text;
}

// The binding an argument needs in its function's syntax: most arguments
// are sums (level 5), the values of CAST, the conditional and custom
// functions whole expressions, and a few single primaries.
int ArgumentBinding(const TExpToken* n, int32_t index) {
  switch (n->TokenOperator) {
    case eoCAST:
    case eoIF:
    case eoIFNULL:
    case eoNULLIF:
    case eoCOALESCE:
    case eoCUSTOMFUNC:
    case eoCASE:
    case eoCASEOPTION:
    case eoCASERESULT:
      return 1;
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
      return index == 0 ? 8 : 5;
    case eoROUND:
    case eoTRUNCATE:
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
      return index == 1 ? 8 : 5;
    default:
      return 5;
  }
}

std::string Argument(const TExpToken* n, int32_t index) {
  return Operand(n->GetArgument(index), ArgumentBinding(n, index));
}

std::string ArgumentsText(const TExpToken* n, int32_t first) {
  std::string text;
  for (int32_t i = first; i < n->ArgumentCount(); ++i) {
    if (i > first) text += ",";
    text += Argument(n, i);
  }
  return text;
}

std::string CaseText(const TExpToken* n) {
  const TExpToken* conditions = n->GetArgument(0);
  const TExpToken* results = n->GetArgument(1);
  if (conditions == nullptr || results == nullptr) return n->TokenLiteral + "()";
  std::string text = n->TokenLiteral;
  const int32_t count = conditions->ArgumentCount();
  for (int32_t i = 0; i < count; ++i)
    text += " WHEN " + Text(conditions->GetArgument(i)) + " THEN " + Text(results->GetArgument(i));
  const TExpToken* otherwise = results->GetArgument(count);
  const bool bareNull =
      otherwise == nullptr ||
      (otherwise->TokenType == etCONST && otherwise->IsNull && otherwise->TokenLiteral.empty());
  return text + " ELSE " + (bareNull ? std::string("NULL") : Text(otherwise)) + " END";
}

// The target of a CAST: the SQL type text of the node's type, with the
// length, precision and scale as written when the node carries them.
std::string CastTypeText(const TExpToken* n) {
  const TExpToken* length = n->GetArgument(1);
  const TExpToken* scale = n->GetArgument(2);
  if (length == nullptr)
    return FieldTypeSQLText(n->DataType, n->SubType, static_cast<uint16_t>(n->DataSize()),
                            n->DataDecimals);
  const int32_t l = GetIntegerValue(length->DataType, length->Value());
  const int32_t s = scale != nullptr ? GetIntegerValue(scale->DataType, scale->Value()) : 0;
  switch (n->DataType) {
    case dtString:
      return FieldTypeSQLText(n->DataType, n->SubType, static_cast<uint16_t>(l + 1), 0);
    case dtBCD:
      return "DECIMAL(" + std::to_string(l) + "," + std::to_string(s) + ")";
    default:
      return FieldTypeSQLText(n->DataType, n->SubType, static_cast<uint16_t>(l), 0);
  }
}

std::string FunctionText(const TExpToken* n) {
  const TExpOperator op = n->TokenOperator;
  if (op == eoCASE) return CaseText(n);
  std::string inner;
  if (op == eoTRIMLEADING || op == eoTRIMTRAILING || op == eoTRIMBOTH) {
    if (n->TokenLiteral.size() == 4) {  // TRIM; LTRIM, RTRIM and ALLTRIM take the text alone
      inner = std::string(op == eoTRIMLEADING    ? "LEADING"
                          : op == eoTRIMTRAILING ? "TRAILING"
                                                 : "BOTH") +
              " " + Argument(n, 0) + "," + Argument(n, 1);
    } else {
      inner = Argument(n, 1);
    }
  } else if (op == eoCAST) {
    inner = Argument(n, 0) + "," + CastTypeText(n);
  } else if (op >= eoEXTRACTYEAR && op <= eoEXTRACTMSECOND) {
    inner = std::string(ExtractPartName(op)) + "," + Argument(n, 0);
  } else if (op == eoNULLIF) {
    // The verifier's work node is no argument of the text.
    inner = Argument(n, 0) + "," + Argument(n, 1);
  } else {
    inner = ArgumentsText(n, 0);
  }
  return n->TokenLiteral + "(" + inner + ")";
}

std::string Text(const TExpToken* n) {
  if (n == nullptr) return std::string();
  switch (n->TokenType) {
    case etUNARY:
      if (n->TokenOperator == eoNOT)
        return n->TokenLiteral + " " + Operand(n->LeftExpToken.get(), 4);
      // The sign's literal holds the operand's literal too, which is the
      // operand's whole text only for a column or a constant.
      return std::string(n->TokenOperator == eoMINUS ? "-" : "+") +
             Operand(n->LeftExpToken.get(), 8);
    case etBINARY:
    case etCOMPARE:
      return BinaryText(n);
    case etEXTBINARY:
      return ExtendedText(n);
    case etFUNC:
      return FunctionText(n);
    default:  // etFIELD, etCONST, etTUPLE, etNULL
      return n->TokenLiteral;
  }
}

}  // namespace

std::string ExpressionToText(const TExpToken* tree) { return Text(tree); }

}  // namespace kormel
