// The grammar of SELECT: select items and their aggregates, table
// references and joins, the clauses, trailing options and set operations.
#include "engine/sql/sql_parser.h"

#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/locale_compare.h"
#include "engine/sql/query_statement.h"

namespace kormel {

// ---- SELECT ----

void TSqlParser::ParseSelect() {
  // SELECT @@IDENTITY arrives as two '@' tokens and a word. It has no select list and no FROM, so
  // it must end the statement right here.
  if (parser_.CheckToken('@')) {
    parser_.NextToken();
    parser_.ErrorIfNotSkipToken('@');
    ExpectWord("IDENTITY");
    node_.FShape.IdentityOnly = true;
    CheckEndOfStatement();
    return;
  }
  // ALL is the default and leaves no trace on the node.
  if (AtWord("ALL")) parser_.NextToken();
  if (AtWord("DISTINCT")) {
    node_.FShape.DistinctResult = true;
    parser_.NextToken();
  }
  do ParseSelectColumn();
  while (parser_.SkipToken(','));
  // True when "*" is the sole item. SELECT *, a has two result fields and so leaves it false.
  node_.FShape.SelectAllColumns =
      node_.FClauses.ResultFields.size() == 1 && node_.FClauses.ResultFields[0]->FFieldName == "*";
  if (AtWord("INTO")) {
    // INTO names a table for the statement's result, so a nested SELECT may not have one.
    if (!IsRoot()) parser_.InvalidExpressionError(false);
    parser_.NextToken();
    node_.FShape.WantLiveResult = false;
    node_.FDdlClauses.ResultTableName = ReadTableName();
  }
  ExpectWord("FROM");
  // A copy, because the shared list must not change. In INSERT ... SELECT a COMMIT after the table
  // belongs to the INSERT, and without the extra word FROM t COMMIT would read it as the
  // correlation name of t.
  TWordList reserved = kSelectReserved;
  if (InInsertSelect()) reserved.push_back("COMMIT");
  ParseTableList(reserved);
  ParseWhere();
  ParseGroupBy();
  if (AtWord("HAVING")) {
    parser_.NextToken();
    node_.FShape.HasHavingExpression = true;
    node_.FShape.HavingResult = true;
    node_.FHavingExpressionTokens = parser_.ParseExpression1(kHavingOptions);
  }
  // Remembers whether an ORDER BY was written here, as opposed to the one added below; the set
  // operations further down depend on the difference.
  const bool ordered = ParseOrderBy();
  // A sub-select without ORDER BY is ordered by its first column, built just as if ORDER BY 1 had
  // been written. AutoOrderedResult marks the item as added, so that a written ORDER BY after set
  // operations can replace it.
  if (!ordered && node_.FShape.SubSelectType == stSubSelect && !node_.FShape.OrderedResult) {
    auto item = std::make_unique<TOrderByField>(&node_);
    item->FFieldNum = 1;
    item->FExpressionLiteral = "1";
    node_.FClauses.OrderByFields.push_back(std::move(item));
    node_.FShape.OrderedResult = true;
    node_.FShape.AutoOrderedResult = true;
  }
  ParseTrailingClauses();
  // Closed before the set operations are looked for, so (SELECT ...) UNION (SELECT ...) reads each
  // pair of parentheses with its own SELECT.
  if (node_.FShape.UsingParentheses) parser_.ErrorIfNotSkipToken(')');
  // A partner stops here and leaves any further set operation to the SELECT that owns it. In A
  // UNION B EXCEPT C, both B and C therefore become partners of A, in written order.
  if (node_.FShape.MergeType != mtNone) return;
  // A written ORDER BY closes the query to set operations. Without one, an ORDER BY after the last
  // partner is read here and stored on the first SELECT.
  if (!ordered && ParseMergeQueries()) {
    ParseOrderBy();
    ParseTrailingClauses();
  }
  // A nested SELECT leaves the tokens after it to its caller; one that is not nested must have
  // used up the text.
  if (node_.FShape.SubSelectType == stNone) CheckEndOfStatement();
}

void TSqlParser::ParseSelectColumn() {
  // The field joins the node before its expression is read, so an error halfway leaves it owned by
  // the tree.
  node_.FClauses.ResultFields.push_back(std::make_unique<TResultField>(&node_));
  TResultField& field = *node_.FClauses.ResultFields.back();
  parser_.MarkExpression();
  field.FExpressionTokens = parser_.ParseExpression1(kSelectItemOptions);
  field.FExpressionLiteral = CutShortString(parser_.ExpressionAsString());
  const bool as = AtWord("AS");
  // AS is optional: in SELECT price cost FROM t, the symbol cost becomes the result name. INTO and
  // FROM are excluded because they start the next clause.
  if (as || (parser_.TokenIsSymbol() && !AtAnyWord({"INTO", "FROM"}))) {
    if (as) parser_.NextToken();
    parser_.MarkExpression();
    field.FResultExpressionTokens = parser_.ParseExpression8(kQualifiedName);
    field.FResultExpressionLiteral = CutShortString(parser_.ExpressionAsString());
    verifier_.CheckFieldTokenType(field.FResultExpressionTokens);
    field.FResultName = CutShortString(field.FResultExpressionTokens->FieldName);
    field.FAutoResultName = false;
  }
  ClassifySelectColumn(field);
}

// Sorts an item into one of four cases: a plain column, an expression without aggregates, a single
// aggregate call, or an expression around aggregates. For SUM(a) / COUNT(b) the last case applies,
// and each call gets a hidden result field of its own.
void TSqlParser::ClassifySelectColumn(TResultField& field) {
  TExpToken* tree = field.FExpressionTokens;
  if (tree->TokenType == etFIELD) {
    field.FAliasName = CutShortString(tree->SourceAlias);
    field.SetFieldName(tree->FieldName);
    return;
  }
  if (!ContainsAggregate(tree)) {
    field.FIsExpression = true;
    node_.FShape.HasExpressions = true;
    return;
  }
  if (tree->TokenType == etFUNC && IsAggregateOperator(tree->TokenOperator)) {
    ClassifyAggregate(field, tree);
    return;
  }
  field.FIsExpression = true;
  field.FIsAggregateExpression = true;
  node_.FShape.HasExpressions = true;
  node_.FShape.HasAggregateCalcs = true;
  CollectHiddenAggregates(tree);
}

// Walks an expression that mixes aggregates with other operations. The walk stops at each
// aggregate call, so a column reached here stands outside any aggregate: SUM(qty) + price fails at
// price, while qty is not visited.
void TSqlParser::CollectHiddenAggregates(TExpToken* node) {
  if (node == nullptr) return;
  switch (node->TokenType) {
    case etFIELD:
      verifier_.GeneralError(node->Line, node->Column,
                             "Invalid use of non-aggregated column in expression");
    case etUNARY:
      CollectHiddenAggregates(node->LeftExpToken.get());
      return;
    case etBINARY:
      CollectHiddenAggregates(node->LeftExpToken.get());
      CollectHiddenAggregates(node->RightExpToken.get());
      return;
    case etEXTBINARY:
    case etFUNC:
      break;
    default:
      return;
  }
  if (node->TokenType == etFUNC && IsAggregateOperator(node->TokenOperator)) {
    // Each call gets its own hidden field; equal calls are not merged, so SUM(a) + SUM(a) adds
    // two.
    auto* hidden = new TResultField(&node_);
    node_.FClauses.HiddenResultFields.push_back(hidden);  // the node frees it from here on
    hidden->FIsHidden = true;
    // The hidden field gets a copy because the call itself stays in the visible item's tree.
    // DataSource then ties that original call to the field that computes it.
    hidden->FExpressionTokens = CopyExpression(node);
    hidden->FExpressionLiteral = CutShortString(ExpressionToText(node));
    ClassifyAggregate(*hidden, hidden->FExpressionTokens);
    node->DataSource = hidden;
    return;
  }
  for (TExpToken* argument : node->Arguments()) CollectHiddenAggregates(argument);
}

// Serves visible and hidden fields alike. The argument is searched for another aggregate first, so
// SUM(MAX(a)) is refused before the field is given a calculation type.
void TSqlParser::ClassifyAggregate(TResultField& field, TExpToken* call) {
  TExpToken* argument = call->GetArgument(0);
  if (const TExpToken* nested = FirstAggregate(argument))
    verifier_.GeneralError(nested->Line, nested->Column, "Invalid nesting of aggregate functions");
  node_.FShape.HasAggregateCalcs = true;
  switch (call->TokenOperator) {
    case eoSUM:
      field.FCalculationType = rcSum;
      break;
    case eoRUNSUM:
      field.FCalculationType = rcRunSum;
      node_.FShape.HasRunSums = true;
      break;
    case eoCOUNT:
      field.FCalculationType = rcCount;
      break;
    case eoMIN:
      field.FCalculationType = rcMin;
      break;
    case eoMAX:
      field.FCalculationType = rcMax;
      break;
    case eoAVG:
      field.FCalculationType = rcAvg;
      node_.FShape.HasAvgs = true;
      break;
    case eoSTDDEV:
      field.FCalculationType = rcStdDev;
      node_.FShape.HasStdDevs = true;
      break;
    default:
      field.FCalculationType = rcList;
      // The comma stands unless the call has a second argument, which must evaluate as a constant.
      field.FListSeparator = ",";
      if (TExpToken* separator = call->GetArgument(1))
        field.FListSeparator = EvaluateConstantText(separator);
      break;
  }
  // SUM(a) records the column directly; SUM(a * b), or a call without an argument, is marked as an
  // expression instead.
  if (argument != nullptr && argument->TokenType == etFIELD) {
    // The result name stays empty: preparation names aggregate columns.
    field.FFieldName = CutShortString(argument->FieldName);
    field.FAliasName = CutShortString(argument->SourceAlias);
  } else {
    field.FIsExpression = true;
    node_.FShape.HasExpressions = true;
  }
}

void TSqlParser::ParseTableList(const TWordList& reserved) {
  ParseTableReference(reserved, /*positioned=*/true);
  while (parser_.SkipToken(',')) {
    node_.FShape.JoinedResult = true;
    ParseTableReference(reserved, /*positioned=*/true);
  }
}

// Opening parentheses are counted here and closed in ParseJoinClauses, since they may group
// several joins that start with the same table.
void TSqlParser::ParseTableReference(const TWordList& reserved, bool positioned) {
  int32_t parentheses = 0;
  while (parser_.SkipToken('(')) ++parentheses;
  TSourceTable& table = ReadSourceTable(reserved, positioned);
  node_.CheckDuplicateCorrelationName(&table);
  if (AtAnyWord({"JOIN", "INNER", "LEFT", "RIGHT"})) ParseJoinClauses(parentheses);
}

// Reads joins until no join word follows. After each ON it takes closing parentheses up to the
// number still open: for ((a JOIN b ON x) JOIN c ON y) the count goes from 2 to 1 after x and to 0
// after y. The limit leaves a parenthesis that closes an enclosing SELECT to its own reader.
void TSqlParser::ParseJoinClauses(int32_t& parentheses) {
  for (;;) {
    TJoinType type = jtInner;
    if (AtWord("JOIN")) {
      parser_.NextToken();
    } else if (AtWord("INNER")) {
      parser_.NextToken();
      ExpectWord("JOIN");
    } else if (AtAnyWord({"LEFT", "RIGHT"})) {
      type = AtWord("LEFT") ? jtLeftOuter : jtRightOuter;
      parser_.NextToken();
      if (AtWord("OUTER")) parser_.NextToken();
      ExpectWord("JOIN");
    } else {
      break;
    }
    TSourceTable& target = ReadSourceTable(kJoinReserved, /*positioned=*/true);
    node_.CheckDuplicateCorrelationName(&target);
    ExpectWord("ON");
    // The target is known at this point but the other side is not, so it is passed as null. The
    // join is stored before its condition is read, which keeps it on the node if the condition
    // fails.
    node_.FClauses.JoinExpressions.push_back(
        std::make_unique<TJoinExpression>(&node_, type, nullptr, &target));
    node_.FClauses.JoinExpressions.back()->FJoinTokens = parser_.ParseExpression1(kJoinOptions);
    node_.FShape.JoinedResult = true;
    while (parentheses > 0 && parser_.SkipToken(')')) --parentheses;
  }
  if (AtWord("FULL")) parser_.InvalidExpressionError(false);
  if (parentheses > 0) parser_.ExpectedTokenError(')');
}

// Called after each table is added, so a clash shows up at the second of two equal names. The
// table itself is skipped by address, and the error carries the position of the earlier one.
void TDataQuery::CheckDuplicateCorrelationName(const TSourceTable* table) {
  for (const auto& other : FClauses.SourceTables) {
    if (other.get() == table) continue;
    if (CompareNamesText(other->FAliasName, table->FAliasName) == 0)
      FQueryStatement->ExpressionVerifier()->GeneralError(
          other->FLine, other->FColumn,
          "Duplicate table or table correlation name " + table->FAliasName);
  }
}

void TSqlParser::ParseWhere() {
  if (!AtWord("WHERE")) return;
  parser_.NextToken();
  node_.FShape.HasWhereExpression = true;
  node_.FWhereExpressionTokens = parser_.ParseExpression1(kWhereOptions);
}

namespace {

// Reads one GROUP BY or ORDER BY item into item: a column, or an integer
// constant naming a select-list position.
template <class Item>
void ReadPositionOrColumn(TExpressionParser& parser, TExpressionVerifier& verifier, Item& item) {
  // A position is clamped to 16 bits instead of wrapping: 70000 becomes 65535, not 4464. Whether
  // the select list has that many items is not checked here.
  parser.MarkExpression();
  item.FExpressionTokens = parser.ParseExpression8(kQualifiedName);
  item.FExpressionLiteral = CutShortString(parser.ExpressionAsString());
  const TExpToken* tree = item.FExpressionTokens;
  verifier.CheckFieldConstantTokenType(tree);
  if (tree->TokenType == etCONST) {
    verifier.CheckIntegerTypes(tree, /*allowUnknownTypes=*/false);
    item.FFieldNum =
        static_cast<uint16_t>(std::clamp<int64_t>(IntegerConstantValue(*tree), 0, 65535));
  } else {
    item.FFieldName = CutShortString(tree->FieldName);
    item.FAliasName = CutShortString(tree->SourceAlias);
  }
}

}  // namespace

void TSqlParser::ParseGroupBy() {
  if (!AtWord("GROUP")) return;
  parser_.NextToken();
  ExpectWord("BY");
  node_.FShape.GroupedResult = true;
  do {
    node_.FClauses.GroupByFields.push_back(std::make_unique<TGroupByField>(&node_));
    ReadPositionOrColumn(parser_, verifier_, *node_.FClauses.GroupByFields.back());
  } while (parser_.SkipToken(','));
}

bool TSqlParser::ParseOrderBy() {
  // A partner does not take an ORDER BY, so one written after the last partner stays in the text
  // for the first SELECT.
  if (node_.FShape.MergeType != mtNone || !AtWord("ORDER")) return false;
  parser_.NextToken();
  ExpectWord("BY");
  // Drops the item that ParseSelect added to a sub-select, or the written columns would sort after
  // column 1.
  if (node_.FShape.AutoOrderedResult) {
    node_.FClauses.OrderByFields.clear();
    node_.FShape.AutoOrderedResult = false;
  }
  node_.FShape.OrderedResult = true;
  do {
    node_.FClauses.OrderByFields.push_back(std::make_unique<TOrderByField>(&node_));
    TOrderByField& item = *node_.FClauses.OrderByFields.back();
    ReadPositionOrColumn(parser_, verifier_, item);
    if (AtAnyWord({"ASC", "ASCENDING"})) {
      parser_.NextToken();
    } else if (AtAnyWord({"DESC", "DESCENDING"})) {
      item.FDescending = true;
      parser_.NextToken();
    }
  } while (parser_.SkipToken(','));
  // NOCASE follows the whole list and applies to all its items, unlike ASC and DESC, which belong
  // to one.
  if (AtWord("NOCASE")) {
    node_.FShape.OrderByCaseInsensitive = true;
    parser_.NextToken();
  }
  return true;
}

// The clauses are optional but their order is fixed: TOP, LOCALE, ENCRYPTED, then the join
// options. ParseSelect calls this before and again after the set operations, so a TOP after the
// partners replaces an earlier one.
void TSqlParser::ParseTrailingClauses() {
  if (AtWord("TOP")) {
    parser_.NextToken();
    node_.FTopRows = ReadInteger("Integer", 0, INT32_MAX);
  }
  ParseLocaleOption();
  ParseEncryptedOption();
  ParseJoinOptions();
}

void TSqlParser::ParseJoinOptions() {
  if (AtWord("NOJOINOPTIMIZE")) {
    node_.FShape.NoJoinOptimizations = true;
    parser_.NextToken();
  }
  if (AtWord("JOINOPTIMIZECOSTS")) {
    node_.FShape.JoinOptimizeCosts = true;
    parser_.NextToken();
  }
}

bool TSqlParser::ParseMergeQueries() {
  bool any = false;
  while (AtAnyWord({"UNION", "INTERSECT", "EXCEPT"})) {
    // The kind picks the row of kTypes and ALL picks the column: EXCEPT ALL is row 2, column 1,
    // hence mtExceptAll. DISTINCT is the default and is just skipped.
    const int kind = AtWord("UNION") ? 0 : AtWord("INTERSECT") ? 1 : 2;
    parser_.NextToken();
    bool all = false;
    if (AtWord("ALL")) {
      all = true;
      parser_.NextToken();
    } else if (AtWord("DISTINCT")) {
      parser_.NextToken();
    }
    static const TMergeType kTypes[3][2] = {
        {mtUnion, mtUnionAll}, {mtIntersect, mtIntersectAll}, {mtExcept, mtExceptAll}};
    auto partner = std::make_unique<TDataQuery>(node_.FQueryStatement);
    TDataQuery* p = partner.get();
    p->FShape.WantLiveResult = true;
    // Must be set before the partner is parsed, because ParseSelect and ParseOrderBy test it to
    // decide what they leave to this node.
    p->FShape.MergeType = kTypes[kind][all ? 1 : 0];
    // Ownership passes to the node before parsing; p stays usable because the move does not
    // relocate the query itself.
    node_.AddMergeQuery(std::move(partner));
    ParseChildNode(*p);
    any = true;
  }
  return any;
}

}  // namespace kormel
