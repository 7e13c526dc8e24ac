// Levels 1 to 7 of the expression grammar: OR, AND, NOT, one comparison or
// predicate, addition, multiplication and signs; the public entries with the
// height check.
//
// Every level holds the tree it is building in a variable under a guard, so
// an error anywhere below frees exactly what was built. An operator node is
// attached over its left operand before the right operand is parsed, so the
// partial tree is always reachable from that one variable.
#include <memory>

#include "engine/expr/expr_clients.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"

namespace kormel {

TExpToken* TExpressionParser::CheckedHeight(TExpToken* tree) {
  if (tree == nullptr) return tree;
  const TExpToken* deep = NodeDeeperThan(tree, kMaxExpressionHeight);
  if (deep == nullptr) return tree;
  // Copies made for CASE carry no position of their own.
  const TExpToken* at = deep->Line != 0 ? deep : tree;
  const int32_t line = at->Line;
  const int32_t column = at->Column;
  FreeExpression(tree);
  NestingTooDeepError(kMaxExpressionHeight, line, column);
}

TExpToken* TExpressionParser::ParseExpression1(TParseOptions options) {
  return CheckedHeight(Expr1(options));
}
TExpToken* TExpressionParser::ParseExpression2(TParseOptions options) {
  return CheckedHeight(Expr2(options));
}
TExpToken* TExpressionParser::ParseExpression3(TParseOptions options) {
  return CheckedHeight(Expr3(options));
}
TExpToken* TExpressionParser::ParseExpression4(TParseOptions options) {
  return CheckedHeight(Expr4(options));
}
TExpToken* TExpressionParser::ParseExpression5(TParseOptions options) {
  return CheckedHeight(Expr5(options));
}
TExpToken* TExpressionParser::ParseExpression6(TParseOptions options) {
  return CheckedHeight(Expr6(options));
}
TExpToken* TExpressionParser::ParseExpression7(TParseOptions options) {
  return CheckedHeight(Expr7(options));
}
TExpToken* TExpressionParser::ParseExpression8(TParseOptions options) {
  return CheckedHeight(Expr8(options));
}

TExpToken* TExpressionParser::ParseWholeExpression(TParseOptions options) {
  TExpToken* tree = ParseExpression1(options);
  if (token_ != kTokenEnd) {
    // Text after a complete expression is never dropped unseen: a typo
    // such as "Name = 'x' ANDD Qty > 3" must not filter by Name alone.
    FreeExpression(tree);
    InvalidExpressionError(/*saved=*/false);
  }
  return tree;
}

void TExpressionParser::CheckLeftOperand(const TExpToken* left) {
  // The saved token is still the "*" column's first token, so the found
  // text runs from it through the operator.
  if (left != nullptr && left->TokenType == etFIELD && left->FieldName == "*")
    InvalidExpressionError(/*saved=*/true);
}

TExpToken* TExpressionParser::NewNode(TExpTokenType type, TExpOperator op) {
  MarkSaveToken();
  TExpToken* node = GetNewExpToken();
  node->TokenType = type;
  node->TokenOperator = op;
  return node;
}

// e1 and e2: operands of the next level joined left to right by OR or AND.
TExpToken* TExpressionParser::ParseBooleanChain(const char* keyword, TExpOperator op,
                                                TExpToken* (TExpressionParser::*operand)(
                                                    TParseOptions),
                                                TParseOptions options) {
  TExpToken* tree = (this->*operand)(options);
  TScopeGuard drop([&] { FreeExpression(tree); });
  while (CheckTokenSymbol(keyword)) {
    CheckLeftOperand(tree);
    TExpToken* node = NewNode(etBINARY, op);
    node->DataType = dtBoolean;
    node->LeftExpToken.reset(tree);
    tree = node;
    NextToken();
    node->RightExpToken.reset((this->*operand)(options.Without(pmAllowAllFields)));
  }
  drop.Dismiss();
  return tree;
}

TExpToken* TExpressionParser::Expr1(TParseOptions options) {
  return ParseBooleanChain("OR", eoOR, &TExpressionParser::Expr2, options);
}

TExpToken* TExpressionParser::Expr2(TParseOptions options) {
  return ParseBooleanChain("AND", eoAND, &TExpressionParser::Expr3, options);
}

TExpToken* TExpressionParser::Expr3(TParseOptions options) {
  if (!CheckTokenSymbol("NOT")) return Expr4(options);
  TExpToken* tree = NewNode(etUNARY, eoNOT);
  TScopeGuard drop([&] { FreeExpression(tree); });
  tree->DataType = dtBoolean;
  NextToken();
  // A second NOT here is no operator: level 8 takes it for a column.
  tree->LeftExpToken.reset(Expr4(options.Without(pmAllowAllFields)));
  drop.Dismiss();
  return tree;
}

TExpToken* TExpressionParser::Expr4(TParseOptions options) {
  TExpToken* tree = Expr5(options);
  TScopeGuard drop([&] { FreeExpression(tree); });
  const TParseOptions rest = options.Without(pmAllowAllFields);
  if (CheckToken('=') || CheckToken('<') || CheckToken('>')) {
    CheckLeftOperand(tree);
    const char first = static_cast<char>(token_);
    TExpToken* node = NewNode(etBINARY, first == '=' ? eoEQ : (first == '<' ? eoLT : eoGT));
    node->DataType = dtBoolean;
    node->LeftExpToken.reset(tree);
    tree = node;
    NextToken();
    TExpOperator pair = eoNOTDEFINED;
    if (first == '<') pair = CheckToken('>') ? eoNE : (CheckToken('=') ? eoLE : eoNOTDEFINED);
    if (first == '>') pair = CheckToken('<') ? eoNE : (CheckToken('=') ? eoGE : eoNOTDEFINED);
    if (pair != eoNOTDEFINED) {
      // Blanks between the two characters belong to the literal.
      node->TokenOperator = pair;
      node->TokenLiteral = SaveTokenLiteralString();
      NextToken();
    }
    node->RightExpToken.reset(Expr5(rest));
  } else if (token_ == kTokenIdentifier) {
    ParsePredicate(tree, options);
  }
  drop.Dismiss();
  return tree;
}

// [NOT] BETWEEN, [NOT] LIKE, [NOT] IN and IS [NOT] NULL after the left
// operand held in left, which becomes the predicate's node.
void TExpressionParser::ParsePredicate(TExpToken*& left, TParseOptions options) {
  const TParseOptions rest = options.Without(pmAllowAllFields);
  const bool allowed = options.Has(pmAllowExtPredicates);
  TExpToken* node;
  if (CheckTokenSymbol("IS")) {
    CheckLeftOperand(left);
    node = NewNode(etBINARY, eoEQ);
    node->DataType = dtBoolean;
    node->LeftExpToken.reset(left);
    left = node;
    NextToken();
    if (CheckTokenSymbol("NOT")) {
      NextToken();
      if (!CheckTokenSymbol("NULL")) ExpectedExpressionError("NULL", /*saved=*/false);
      node->TokenOperator = eoNE;
    } else if (!CheckTokenSymbol("NULL")) {
      ExpectedExpressionError("NULL or NOT", /*saved=*/false);
    }
    node->TokenLiteral = SaveTokenLiteralString();
    if (!allowed) InvalidExpressionError(/*saved=*/true);
    // The NULL constant stands at the position of IS, with no text.
    TExpToken* null_value = GetNewExpToken();
    null_value->TokenLiteral.clear();
    null_value->TokenType = etCONST;
    null_value->IsNull = true;
    node->RightExpToken.reset(null_value);
    NextToken();
    return;
  }

  TExpOperator op;
  if (CheckTokenSymbol("NOT")) {
    CheckLeftOperand(left);
    node = NewNode(etEXTBINARY, eoNOTDEFINED);
    node->DataType = dtBoolean;
    node->SetArgument(0, left);
    left = node;
    NextToken();
    if (CheckTokenSymbol("BETWEEN"))
      op = eoNOTBETWEEN;
    else if (CheckTokenSymbol("LIKE"))
      op = eoNOTLIKE;
    else if (CheckTokenSymbol("IN"))
      op = eoNOTIN;
    else
      ExpectedExpressionError("expression", /*saved=*/false);
    node->TokenLiteral = SaveTokenLiteralString();
    if (!allowed) InvalidExpressionError(/*saved=*/true);
    node->TokenOperator = op;
  } else {
    if (CheckTokenSymbol("BETWEEN"))
      op = eoBETWEEN;
    else if (CheckTokenSymbol("LIKE"))
      op = eoLIKE;
    else if (CheckTokenSymbol("IN"))
      op = eoIN;
    else
      return;  // no predicate: the caller goes on from this token
    CheckLeftOperand(left);
    if (!allowed) InvalidExpressionError(/*saved=*/false);
    node = NewNode(etEXTBINARY, op);
    node->DataType = dtBoolean;
    node->SetArgument(0, left);
    left = node;
  }
  NextToken();

  switch (op) {
    case eoLIKE:
    case eoNOTLIKE:
      node->SetArgument(1, Expr5(rest));
      if (CheckTokenSymbol("ESCAPE")) {
        NextToken();
        node->SetArgument(2, Expr8(rest));
      }
      break;
    case eoBETWEEN:
    case eoNOTBETWEEN:
      node->SetArgument(1, Expr5(rest));
      ErrorIfNotSymbol("AND");
      NextToken();
      node->SetArgument(2, Expr5(rest));
      break;
    default:
      ErrorIfNotSkipToken('(');
      if (CheckTokenSymbol("SELECT")) {
        if (!options.Has(pmAllowSubSelects)) InvalidExpressionError(/*saved=*/false);
        ParseSubSelect(node);
      } else {
        ParseInList(node, rest);
      }
      ErrorIfNotSkipToken(')');
      break;
  }
}

void TExpressionParser::ParseInList(TExpToken* node, TParseOptions options) {
  int32_t index = 1;
  do {
    node->SetArgument(index++, Expr5(options));
  } while (SkipToken(','));
}

void TExpressionParser::ParseSubSelect(TExpToken* node) {
  // Only an SQL statement parsing one of its statement-tree nodes can hold
  // a sub-query; anywhere else SELECT has no place.
  auto* statement = dynamic_cast<TExpStatementClient*>(owner_);
  auto* context = dynamic_cast<TExpQueryClient*>(object_context_);
  if (statement == nullptr || context == nullptr) InvalidExpressionError(/*saved=*/false);
  if (nesting_ >= kMaxExpressionNesting)
    NestingTooDeepError(kMaxExpressionNesting, CurLine(), CurColumn());

  MarkSaveToken();
  node->TokenOperator = node->TokenOperator == eoNOTIN ? eoNOTSUBIN : eoSUBIN;
  TExpToken* sub_select = GetNewExpToken();
  sub_select->TokenType = etFIELD;
  node->SetArgument(1, sub_select);

  std::unique_ptr<TExpQueryClient> created = statement->CreateQuery();
  TExpQueryClient* query = created.get();
  sub_select->SourceObject = query;
  context->AddSubQuery(std::move(created));
  query->SetWantLiveResult(true);
  query->SetSubSelectType(stSubSelect);

  // The enclosing statement's context and statement mark are its own again
  // afterwards, also when the sub-query fails.
  TExpObject* previous = object_context_;
  const size_t statement_mark = statement_pos_;
  object_context_ = query;
  ++nesting_;
  TScopeGuard restore([&] {
    object_context_ = previous;
    statement_pos_ = statement_mark;
    --nesting_;
  });
  query->ParseQuery(context);
  restore.Release();
  sub_select->TokenLiteral = query->StatementText();
}

TExpToken* TExpressionParser::Expr5(TParseOptions options) {
  TExpToken* tree = Expr6(options);
  TScopeGuard drop([&] { FreeExpression(tree); });
  while (CheckToken('+') || CheckToken('-') || CheckToken('|')) {
    CheckLeftOperand(tree);
    const bool bar = CheckToken('|');
    TExpToken* node = NewNode(etBINARY, CheckToken('-') ? eoSUB : eoADD);
    node->DataType = tree->DataType;
    node->LeftExpToken.reset(tree);
    tree = node;
    NextToken();
    if (bar) {
      // Concatenation is two bars; the node's literal keeps the first.
      if (!CheckToken('|')) ExpectedTokenError('|');
      NextToken();
    }
    node->RightExpToken.reset(Expr6(options.Without(pmAllowAllFields)));
  }
  drop.Dismiss();
  return tree;
}

TExpToken* TExpressionParser::Expr6(TParseOptions options) {
  TExpToken* tree = Expr7(options);
  TScopeGuard drop([&] { FreeExpression(tree); });
  for (;;) {
    TExpOperator op;
    if (CheckToken('*'))
      op = eoMUL;
    else if (CheckToken('/'))
      op = eoDIV;
    else if (CheckTokenSymbol("MOD"))
      op = eoMOD;
    else
      break;
    CheckLeftOperand(tree);
    TExpToken* node = NewNode(etBINARY, op);
    node->DataType = tree->DataType;
    node->LeftExpToken.reset(tree);
    tree = node;
    NextToken();
    node->RightExpToken.reset(Expr7(options.Without(pmAllowAllFields)));
  }
  drop.Dismiss();
  return tree;
}

TExpToken* TExpressionParser::Expr7(TParseOptions options) {
  if (!CheckToken('+') && !CheckToken('-')) return Expr8(options);
  TExpToken* tree = NewNode(etUNARY, CheckToken('-') ? eoMINUS : eoPLUS);
  TScopeGuard drop([&] { FreeExpression(tree); });
  NextToken();
  TExpToken* operand = Expr8(options.Without(pmAllowAllFields));
  tree->LeftExpToken.reset(operand);
  tree->TokenLiteral += operand->TokenLiteral;
  tree->DataType = operand->DataType;
  drop.Dismiss();
  return tree;
}

}  // namespace kormel
