// WHERE analysis and the preparation of join trees: the FROM chain and
// JOIN clauses linked into joins,
// RIGHT OUTER joins turned around, two-table comparisons of the WHERE made
// INNER joins, the rest split between table filters and per-row scans; and
// the column resolvers the statement's verifier uses.
#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

#include "engine/core/data_format.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/data_types.h"
#include "engine/lib/locale_compare.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace kormel {
namespace {

// Turns the WHERE and JOIN conditions of a query into joins owned by its source tables. Tables are
// first numbered and chained by jtNone links; typed joins from the JOIN clauses and from two-table
// WHERE comparisons are then added, and RemoveRedundantJoins drops the plain links they replace.
// FJoinOrder is the state these steps share: a join leads from a lower number to a higher one, so
// code that changes the tree must renumber or sort afterwards. What cannot become a join moves to
// FScanExpressionTokens or stays in the WHERE.
bool IsComparison(const TExpToken* node) {
  // Relies on the comparison operators lying side by side in the enum from eoEQ to eoLE; an
  // operator inserted between them would count as a comparison too.
  return node != nullptr && node->TokenType == etBINARY && node->TokenOperator >= eoEQ &&
         node->TokenOperator <= eoLE;
}

TSourceTable* FieldTable(TExpToken* tree) {
  // Only the first column found decides the table. The answer is null when the tree has no column,
  // or when the column's DataSource is no source table, as with a sub-select's result column.
  TExpToken* field = FindFirstFieldToken(tree);
  return field != nullptr ? dynamic_cast<TSourceTable*>(field->DataSource) : nullptr;
}

}  // namespace

// ---- Verification and resolvers ----

void TDataQuery::VerifyCondition(TExpToken* Token, pVerifyFieldCallback Resolver,
                                 bool AllowUnknownTypes) {
  TExpressionVerifier& verifier = *FQueryStatement->ExpressionVerifier();
  // The query goes in as an integer as well, because the resolvers are static and cast ClientData
  // back to reach it.
  verifier.SetFieldCallback(reinterpret_cast<intptr_t>(this), Resolver, this);
  // The tree may have been cut out of a larger one; as a root it must not point to a former
  // parent, which resolvers such as the HAVING one read.
  Token->UpperExpToken = nullptr;
  verifier.VerifyExpression(Token, /*transformBooleans=*/true, AllowUnknownTypes);
  verifier.CheckBooleanTypes(Token, AllowUnknownTypes);
}

bool TDataQuery::ResolveConditionColumn(intptr_t ClientData, TExpToken* FieldToken) {
  // The column of an IN sub-select is the sub-select's one result column
  // (prepared before its enclosing query); other columns of a sub-select
  // are its own node's, with its own resolver.
  const auto* sub = dynamic_cast<const TDataQuery*>(FieldToken->SourceObject);
  // All three tests are needed: a sub-select of this very query, of the IN kind, and a column
  // without a name. Anything else resolves as an ordinary column below.
  if (sub != nullptr && sub->FParentQuery == reinterpret_cast<TDataQuery*>(ClientData) &&
      sub->Shape().SubSelectType == stSubSelect && FieldToken->FieldName.empty()) {
    if (sub->Clauses().ResultFields.empty()) return false;
    const TResultField& column = *sub->Clauses().ResultFields.front();
    FieldToken->FieldNumber = 1;
    // With no DataSource the column belongs to no table, so FieldTable answers null for it and
    // ExtractNode makes no join from it.
    FieldToken->DataSource = nullptr;
    FieldToken->DataType = column.FResultDataType;
    FieldToken->SubType = column.FResultSubType;
    FieldToken->SetDataSize(column.FResultDataSize);
    FieldToken->DataDecimals = column.FResultDataDecimals;
    return true;
  }
  return ResolveSelectColumn(ClientData, FieldToken);
}

bool TDataQuery::ResolveHavingAggregateColumn(intptr_t ClientData, TExpToken* FieldToken) {
  // This first HAVING pass resolves only a column standing directly under an aggregate; the others
  // are accepted untouched, since ReplaceHavingAggregates verifies the tree again with
  // ResolveHavingResultColumn.
  const TExpToken* parent = FieldToken->UpperExpToken;
  const bool insideAggregate = parent != nullptr && parent->TokenType == etFUNC &&
                               IsAggregateOperator(parent->TokenOperator);
  if (!insideAggregate) return true;  // resolved against the result later
  return ResolveSelectColumn(ClientData, FieldToken);
}

bool TDataQuery::ResolveHavingResultColumn(intptr_t ClientData, TExpToken* FieldToken) {
  auto& query = *reinterpret_cast<TDataQuery*>(ClientData);
  uint16_t number = 0;
  TResultField* field =
      query.FindResultField(true, FieldToken->FieldName, FieldToken->SourceAlias, number);
  if (field == nullptr) return false;
  FieldToken->FieldNumber = number;
  FieldToken->DataType = field->FResultDataType;
  FieldToken->SubType = field->FResultSubType;
  FieldToken->SetDataSize(field->FResultDataSize);
  FieldToken->DataDecimals = field->FResultDataDecimals;
  return true;
}

void TDataQuery::VerifyWhereExpression(bool AllowUnknownTypes) {
  if (FWhereExpressionTokens != nullptr)
    VerifyCondition(FWhereExpressionTokens, &ResolveConditionColumn, AllowUnknownTypes);
}

void TDataQuery::VerifyScanExpression(bool AllowUnknownTypes) {
  if (FScanExpressionTokens != nullptr)
    VerifyCondition(FScanExpressionTokens, &ResolveConditionColumn, AllowUnknownTypes);
}

void TDataQuery::VerifyHavingExpression(bool AllowUnknownTypes) {
  if (FHavingExpressionTokens != nullptr)
    VerifyCondition(FHavingExpressionTokens, &ResolveHavingAggregateColumn, AllowUnknownTypes);
}

void TDataQuery::ReplaceHavingAggregates() {
  if (FHavingExpressionTokens == nullptr) return;
  // Each aggregate is rewritten in place into a reference to the result column that computes it,
  // so its parent's link stays valid. With SUM(x) as result column 2, HAVING SUM(x) > 10 becomes
  // column 2 > 10.
  std::vector<TExpToken*> work{FHavingExpressionTokens};
  while (!work.empty()) {
    TExpToken* node = work.back();
    work.pop_back();
    if (node->TokenType == etFUNC && IsAggregateOperator(node->TokenOperator)) {
      TResultField* field = FindResultFieldByExpression(node);
      if (field == nullptr)
        VerifierError(node->Line, node->Column,
                      "Expression in HAVING clause not found in source columns");
      // The arguments refer to source columns, which mean nothing against the result row. They are
      // freed here, and the node is not descended into.
      for (std::unique_ptr<TExpToken>& argument : node->ArgumentExpTokens) argument.reset();
      node->ArgumentExpTokens.clear();
      node->TokenType = etFIELD;
      node->TokenOperator = eoNOTDEFINED;
      node->FieldName = field->FResultName;
      node->TokenLiteral = field->FResultName;
      node->SourceAlias.clear();
      node->FieldNumber = field->FResultNum;
      node->DataType = field->FResultDataType;
      node->SubType = field->FResultSubType;
      node->SetDataSize(field->FResultDataSize);
      node->DataDecimals = field->FResultDataDecimals;
      continue;
    }
    if (node->LeftExpToken != nullptr) work.push_back(node->LeftExpToken.get());
    if (node->RightExpToken != nullptr) work.push_back(node->RightExpToken.get());
    for (TExpToken* argument : node->Arguments())
      if (argument != nullptr) work.push_back(argument);
  }
  // Every aggregate is a column by now, so all columns are looked up among the result fields, and
  // types left unknown are no longer allowed.
  VerifyCondition(FHavingExpressionTokens, &ResolveHavingResultColumn, false);
}

// ---- Linking and JOIN clauses ----

void TDataQuery::RenumberJoinOrders() {
  FRun.JoinOrder().Renumber();
}

void TDataQuery::LinkSourceTables() {
  RenumberJoinOrders();
  const std::vector<TSourceTable*>& tables = JoinOrder().Tables();
  // Tables A, B and C give the links A to B and B to C. Writing the bound as n + 1 keeps an empty
  // list from wrapping around below zero.
  for (size_t n = 0; n + 1 < tables.size(); ++n) tables[n]->AddJoin(jtNone, nullptr, tables[n + 1]);
}

namespace {

// The table a JOIN clause's condition leads from; comparisons are turned so
// that the target's column stands on the right.
TSourceTable* FindJoinSourceTable(TExpToken* node, const TSourceTable* target) {
  if (node == nullptr) return nullptr;
  if (IsComparison(node)) {
    // A comparison with columns on one side only, such as b.x = 5, links no tables. It names no
    // source, but another branch of an AND or OR still may.
    if (!ExpressionContainsField(node->LeftExpToken.get()) ||
        !ExpressionContainsField(node->RightExpToken.get()))
      return nullptr;
    TSourceTable* left = FieldTable(node->LeftExpToken.get());
    TSourceTable* right = FieldTable(node->RightExpToken.get());
    // For target b, the condition b.x = a.x is turned into a.x = b.x and a is the answer. When
    // both sides belong to the target, the answer is null.
    if (left == target) {
      MirrorComparison(node);
      std::swap(left, right);
    }
    return left != target ? left : nullptr;
  }
  if (node->TokenType == etBINARY &&
      (node->TokenOperator == eoAND || node->TokenOperator == eoOR)) {
    TSourceTable* left = FindJoinSourceTable(node->LeftExpToken.get(), target);
    TSourceTable* right = FindJoinSourceTable(node->RightExpToken.get(), target);
    if (left == nullptr) return right;
    if (right == nullptr) return left;
    // The later of the two tables wins. For a.x = c.x AND b.y = c.y with target c, a numbered 1
    // and b numbered 2, the join hangs from b, by which point a comes earlier too.
    return left->FJoinOrder > right->FJoinOrder ? left : right;
  }
  if (node->TokenType == etUNARY) return FindJoinSourceTable(node->LeftExpToken.get(), target);
  if (node->TokenType == etEXTBINARY || node->TokenType == etFUNC) {
    // Functions and extended operators have no two sides to turn, so the first column of a table
    // other than the target names the source.
    for (TExpToken* argument : node->Arguments()) {
      std::vector<TExpToken*> work{argument};
      while (!work.empty()) {
        TExpToken* n = work.back();
        work.pop_back();
        if (n == nullptr) continue;
        if (n->TokenType == etFIELD) {
          auto* table = dynamic_cast<TSourceTable*>(n->DataSource);
          if (table != nullptr && table != target) return table;
        }
        // The stack reverses the order of pushing: a node's arguments are visited first, from
        // first to last, then its left and its right operand.
        work.push_back(n->RightExpToken.get());
        work.push_back(n->LeftExpToken.get());
        for (auto it = n->ArgumentExpTokens.rbegin(); it != n->ArgumentExpTokens.rend(); ++it)
          work.push_back(it->get());
      }
    }
  }
  return nullptr;
}

}  // namespace

bool TDataQuery::RefersOnlyToEarlierTables(const TExpToken* tree, const TSourceTable* target) {
  std::vector<const TExpToken*> work{tree};
  while (!work.empty()) {
    const TExpToken* n = work.back();
    work.pop_back();
    if (n == nullptr) continue;
    if (n->TokenType == etFIELD) {
      auto* table = dynamic_cast<TSourceTable*>(n->DataSource);
      // Columns of the target itself pass, since only a higher number is refused. Columns without
      // a source table are ignored.
      if (table != nullptr && table->FJoinOrder > target->FJoinOrder) return false;
    }
    work.push_back(n->LeftExpToken.get());
    work.push_back(n->RightExpToken.get());
    for (const TExpToken* argument : n->Arguments()) work.push_back(argument);
  }
  return true;
}

void TDataQuery::AddJoinExpressions() {
  for (auto& clause : FClauses.JoinExpressions) {
    TExpToken* condition = clause->FJoinTokens;
    if (condition == nullptr) continue;
    // Runs before the source is looked for, because that search reads the DataSource of the
    // columns.
    VerifyCondition(condition, &ResolveConditionColumn, /*AllowUnknownTypes=*/true);
    TSourceTable* target = clause->FTargetTable;
    TSourceTable* source = FindJoinSourceTable(condition, target);
    if (source == nullptr)
      VerifierError(condition->Line, condition->Column,
                    "JOIN clause expression for table " + target->FAliasName + " is invalid");
    // Finding a source is not enough: a condition may name a valid earlier table and also one that
    // comes after the target, so the whole tree is checked.
    if (source->FJoinOrder >= target->FJoinOrder || !RefersOnlyToEarlierTables(condition, target))
      VerifierError(condition->Line, condition->Column,
                    "Table correlation name " + source->FAliasName + " in JOIN clause " +
                        "expression is invalid");
    source->AddJoin(clause->FJoinType, condition, target);
    // The join has taken the condition, so the clause lets go of it; a repeated run would skip
    // this clause at the null test above.
    clause->FJoinTokens = nullptr;
  }
}

// ---- Join-tree surgery ----

void TDataQuery::MoveSourceTable(TSourceTable* Table, TSourceTable* Before) {
  if (!FRun.JoinOrder().MoveBefore(Table, Before))
    ExecuteError("Internal error: join optimization error");
}

void TDataQuery::RerootJoinTree(TSourceTable* Table, TJoinType JoinType) {
  // Looks for the parent by the strongest link first: the requested type, then INNER when a RIGHT
  // OUTER join is being turned, then a plain link.
  TSourceTable* parent = FindJoinParent(JoinType, Table);
  if (parent == nullptr && JoinType == jtRightOuter) parent = FindJoinParent(jtInner, Table);
  if (parent == nullptr) parent = FindJoinParent(jtNone, Table);
  if (parent == nullptr) return;  // already a root
  // The parent is made a root first, so that turning one link is enough here. For A to B to C
  // rerooted at C, A to B becomes B to A, then B to C becomes C to B, giving C to B to A.
  RerootJoinTree(parent, JoinType);

  auto& parentJoins = parent->FJoins;
  auto it = std::find_if(parentJoins.begin(), parentJoins.end(),
                         [&](const auto& j) { return j->FTargetTable == Table; });
  if (it == parentJoins.end()) ExecuteError("Internal error: join optimization error");
  // Counted before the erase, so it includes the link being turned; more than one means the parent
  // has other children as well.
  const size_t parentJoinCount = parentJoins.size();
  std::unique_ptr<TJoin> join = std::move(*it);
  parentJoins.erase(it);
  // The join now hangs under Table: its owner moves with it, or whatever
  // walks up from a join (the join hash's reach) starts at its own target.
  join->FSourceTable = Table;
  join->FTargetTable = parent;
  // Keeps the rule that the target's column stands on the right, now that source and target have
  // changed places.
  join->FlipJoinTokens();
  // A RIGHT OUTER JOIN B keeps all rows of B, which is what B LEFT OUTER JOIN A does.
  if (join->FJoinType == jtRightOuter) join->FJoinType = jtLeftOuter;
  const int32_t position = Table->GetJoinPosition(join.get());
  Table->FJoins.insert(Table->FJoins.begin() + position, std::move(join));

  if (parentJoinCount > 1) {
    // Other children of the parent must still come after it, so Table and its own other targets
    // move ahead of the parent. Without such children the two can simply trade places.
    MoveSourceTable(Table, parent);
    for (auto& other : Table->FJoins)
      if (other->FTargetTable != parent) MoveSourceTable(other->FTargetTable, parent);
  } else {
    if (!FRun.JoinOrder().Exchange(Table, parent))
      ExecuteError("Internal error: join optimization error");
  }
}

void TDataQuery::ConvertRightOuterJoins() {
  // The search starts afresh after each turn, because rerooting reorders the very list being
  // walked and renumbering changes the numbers.
  for (;;) {
    TSourceTable* table = nullptr;
    for (auto& t : JoinOrder().Tables())
      if (InnerChainHasJoinOfType(jtRightOuter, t)) {
        table = t;
        break;
      }
    if (table == nullptr) return;
    // In a statement other than a SELECT the master table must stay the root, and rerooting would
    // put another table above it.
    if (FQueryType != qtSelect && FindJoinRoot(table) == MasterSourceTable())
      VerifierError(table->FLine, table->FColumn,
                    table->FTableName + " table cannot be the " +
                        "target of a RIGHT OUTER JOIN");
    RerootJoinTree(table, jtRightOuter);
    RenumberJoinOrders();
  }
}

// ---- WHERE to joins ----

namespace {

// A slot is the WHERE's root (a plain pointer the query owns through) or
// an operand link of an AND or OR node.
TExpToken* NodeIn(TExpToken* slot) { return slot; }
TExpToken* NodeIn(const std::unique_ptr<TExpToken>& slot) { return slot.get(); }
// Empties the slot without freeing its node, which the caller then owns.
TExpToken* Release(TExpToken*& slot) { return std::exchange(slot, nullptr); }
TExpToken* Release(std::unique_ptr<TExpToken>& slot) { return slot.release(); }
// Puts an owned node into an empty slot.
void Place(TExpToken*& slot, TExpToken* node) { slot = node; }
void Place(std::unique_ptr<TExpToken>& slot, TExpToken* node) { slot.reset(node); }

// Removes the node from its slot, handing it to sink.
template <class Slot, class Sink>
void TakeOut(Slot& slot, Sink sink) {
  // The slot is emptied before the sink runs, so the node has one owner at a time, and its parent
  // link is cleared because it starts or joins another tree.
  TExpToken* node = Release(slot);
  node->UpperExpToken = nullptr;
  sink(node);
}

bool Reachable(const TSourceTable* from, const TSourceTable* to, int depth = 0) {
  // Bounds the recursion should the links ever form a ring; a table deeper than that counts as not
  // reached.
  if (depth > 1024) return false;
  for (const auto& join : from->FJoins)
    if (join->FTargetTable == to || Reachable(join->FTargetTable, to, depth + 1)) return true;
  return false;
}

}  // namespace

// Answers true when the node left the WHERE (slot emptied).
template <class Slot>
bool TDataQuery::ExtractNode(TDataQuery& q, Slot& slot) {
  TExpToken* node = NodeIn(slot);
  // Conditions on the scan list are tested per row, whatever the shape of the join tree.
  auto toScan = [&](TExpToken* n) {
    q.AppendCondition(q.FScanExpressionTokens, n);
    q.FPlan.SetHasScanExpressions(true);
  };
  bool many = false;
  const std::string names = q.GetReferencedAliases(node, many);
  const bool isAnd = node->TokenType == etBINARY && node->TokenOperator == eoAND;
  const bool isOr = node->TokenType == etBINARY && node->TokenOperator == eoOR;
  const bool isNot = node->TokenType == etUNARY && node->TokenOperator == eoNOT;
  if (isNot) {
    // Nothing below a NOT can be taken out by itself: NOT (a.x = b.x) made a join on a.x = b.x
    // would keep just the rows it should drop. The whole node moves or stays.
    if (many || q.ContainsJoinComparison(node)) {
      TakeOut(slot, toScan);
      return true;
    }
    return false;
  }
  // An OR also moves as a whole. Taking a.x = b.x out of (a.x = b.x OR a.y = 1) would require both
  // conditions instead of either.
  if (isOr && (many || q.ContainsJoinComparison(node->LeftExpToken.get()) ||
               q.ContainsJoinComparison(node->RightExpToken.get()))) {
    TakeOut(slot, toScan);
    return true;
  }
  if (isAnd || isOr) {
    const bool leftGone = ExtractNode(q, node->LeftExpToken);
    const bool rightGone = ExtractNode(q, node->RightExpToken);
    // The node's operands have left it or stay behind it: it goes alone.
    if (leftGone && rightGone) {
      delete Release(slot);
      return true;
    }
    if (leftGone || rightGone) {
      // In a.x = b.x AND a.y = 1 the left side may leave as a join, and a.y = 1 then takes the
      // place of the AND. The survivor is released and given its new parent before the AND is
      // deleted, which would otherwise free it as well.
      TExpToken* rest = (leftGone ? node->RightExpToken : node->LeftExpToken).release();
      rest->UpperExpToken = node->UpperExpToken;
      delete Release(slot);
      Place(slot, rest);
    }
    return false;
  }
  if (IsComparison(node) && ExpressionContainsField(node->LeftExpToken.get()) &&
      ExpressionContainsField(node->RightExpToken.get())) {
    if (many) {
      TakeOut(slot, toScan);
      return true;
    }
    // A comparison such as t.a = t.b concerns one table and stays in the WHERE.
    if (names.find(';') == std::string::npos) return false;  // one table
    TSourceTable* a = FieldTable(node->LeftExpToken.get());
    TSourceTable* b = FieldTable(node->RightExpToken.get());
    if (a == nullptr || b == nullptr) return false;
    // The table with the lower number becomes the source. With a numbered 1 and c numbered 3, c.x
    // = a.x is turned into a.x = c.x, so that a and b always match the left and the right side.
    if (a->FJoinOrder > b->FJoinOrder) {
      std::swap(a, b);
      MirrorComparison(node);
    }
    auto exchange = [&] {
      std::swap(a, b);
      MirrorComparison(node);
    };
    if (a->IsJoinedTo(jtInner, b)) {
      // joins the existing INNER join
    } else if (a->IsJoinedTo(jtLeftOuter, b) || b->IsJoinedTo(jtLeftOuter, a)) {
      // A WHERE condition applies after an outer join has added its NULL rows. As part of the join
      // it would only decide which rows match, and the unmatched rows would stay.
      TakeOut(slot, toScan);
      return true;
    } else if (b->IsJoinedTo(jtInner, a)) {
      // An INNER join already leads the other way, so the comparison is turned to follow it.
      exchange();
    } else if (q.HasInnerJoinParent(b)) {
      // The target already has an INNER parent, and a second would break the tree. Turning the
      // comparison helps only if the source has no such parent and does not lead to the target
      // already, which would close a ring.
      if (Reachable(a, b) || q.HasInnerJoinParent(a)) {
        TakeOut(slot, toScan);
        return true;
      }
      if (q.FQueryType != qtSelect && a == q.MasterSourceTable()) {
        // The master table must remain the source, so the other table's tree is turned until that
        // table is its root and can hang below the master.
        q.RerootJoinTree(b, jtInner);
        q.RenumberJoinOrders();
        if (a->FJoinOrder > b->FJoinOrder) exchange();
      } else {
        exchange();
        // After the exchange b is the former source and must come right behind its new one. With
        // numbers 1 and 3 before the exchange, the table numbered 1 becomes 4.
        b->FJoinOrder = static_cast<uint16_t>(a->FJoinOrder + 1);
        b->BumpJoinOrders();
      }
    }
    // A target side computed from a constant cannot be looked up in the
    // target's indexes; a table an outer join already reaches cannot be the
    // target of a second typed join; and below an outer join's target a
    // join would keep that target's NULL rows the WHERE must drop: all stay
    // per-row conditions.
    TExpToken* targetSide = node->RightExpToken.get();
    // For example, a.id = b.id + 1 stays a per-row condition, while a.id + 1 = b.id may become a
    // join, since only the target side is looked up.
    if ((targetSide->TokenType != etCONST && ExpressionContainsConstant(targetSide)) ||
        q.IsTargetOfOtherJoin(a->GetJoin(jtInner, b), b) ||
        q.InnerChainHasJoinOfType(jtLeftOuter, a)) {
      TakeOut(slot, toScan);
      return true;
    }
    TakeOut(slot, [&](TExpToken* n) { a->AddJoin(jtInner, n, b); });
    q.FShape.JoinedResult = true;
    return true;
  }
  // Turns 5 < a.x into a.x > 5, so that the column stands on the left. The node itself stays where
  // it is unless the test below moves it.
  if (IsComparison(node) && !ExpressionContainsField(node->LeftExpToken.get()) &&
      ExpressionContainsField(node->RightExpToken.get()))
    MirrorComparison(node);
  if (many) {
    TakeOut(slot, toScan);
    return true;
  }
  return false;
}

void TDataQuery::ExtractJoinsFromWhere() {
  if (FWhereExpressionTokens == nullptr) return;
  FWhereExpressionTokens->UpperExpToken = nullptr;
  // The slot passed is the member itself, so the walk can replace the root or leave it null; the
  // flag below then records whether any condition is left.
  ExtractNode(*this, FWhereExpressionTokens);
  FShape.HasWhereExpression = FWhereExpressionTokens != nullptr;
}

// ---- Ordering and redundant links ----

void TDataQuery::SortSourceTables() {
  // ExtractNode may change a table's number without moving it in the list; sorting brings the list
  // back in line with the numbers.
  FRun.JoinOrder().SortByNumbers();
}

void TDataQuery::RemoveRedundantJoins() {
  for (auto& table : JoinOrder().Tables()) {
    auto& joins = table->FJoins;
    // Walks backwards, so that an erase shifts only links already looked at.
    for (size_t n = joins.size(); n-- > 0;) {
      TJoin* join = joins[n].get();
      if (IsTargetOfOtherJoin(join, join->FTargetTable)) {
        // A plain link is merely surplus when another join reaches the same table and goes
        // quietly. A typed join carries a condition that would be lost, so it raises an error
        // instead.
        if (join->FJoinType != jtNone) {
          const TExpToken* at = join->FJoinTokens;
          VerifierError(at != nullptr ? at->Line : join->FTargetTable->FLine,
                        at != nullptr ? at->Column : join->FTargetTable->FColumn,
                        "Table correlation name " + join->FTargetTable->FAliasName +
                            " is the target of multiple " +
                            "join conditions in the WHERE or JOIN clause");
        }
        joins.erase(joins.begin() + static_cast<ptrdiff_t>(n));
      } else if (join->FJoinType == jtNone && join->FTargetTable->FJoinOrder == 1) {
        joins.erase(joins.begin() + static_cast<ptrdiff_t>(n));
      }
    }
  }
  // A cartesian link below an outer join's target would share that
  // target's missing rows (its table read as NULL, its emptiness ignored):
  // it hangs from the root of the tree instead.
  for (auto& table : JoinOrder().Tables()) {
    if (!InnerChainHasJoinOfType(jtLeftOuter, table)) continue;
    TSourceTable* root = FindJoinRoot(table);
    auto& joins = table->FJoins;
    for (size_t n = 0; n < joins.size();) {
      // A root keeps its own plain links: moving them to itself would append each one again at the
      // end, and the loop would never finish.
      if (joins[n]->FJoinType != jtNone || root == table) {
        ++n;
        continue;
      }
      root->FJoins.push_back(std::move(joins[n]));
      // Erases the slot the move left empty. The index stays, since the next link has slid into
      // its place.
      joins.erase(joins.begin() + static_cast<ptrdiff_t>(n));
    }
  }
}

void TDataQuery::VerifyAllJoins(bool AllowUnknownTypes) {
  for (auto& table : JoinOrder().Tables()) table->VerifyJoins(AllowUnknownTypes);
}

void TDataQuery::ReduceAllJoins() {
  for (auto& table : JoinOrder().Tables()) table->ReduceJoins();
}

// A RIGHT OUTER join turned around compares its sides the other way.
void TJoin::FlipJoinTokens() {
  std::vector<TExpToken*> work;
  if (FJoinTokens != nullptr) work.push_back(FJoinTokens);
  while (!work.empty()) {
    TExpToken* node = work.back();
    work.pop_back();
    // Tested before the general binary case, because a comparison is a binary node too. Its
    // operands are not entered: a.x = b.x AND a.y < b.y becomes b.x = a.x AND b.y > a.y, with the
    // AND left alone.
    if (IsComparison(node)) {
      MirrorComparison(node);
    } else if (node->TokenType == etUNARY && node->TokenOperator == eoNOT) {
      if (node->LeftExpToken != nullptr) work.push_back(node->LeftExpToken.get());
    } else if (node->TokenType == etBINARY) {
      if (node->LeftExpToken != nullptr) work.push_back(node->LeftExpToken.get());
      if (node->RightExpToken != nullptr) work.push_back(node->RightExpToken.get());
    }
  }
}

void TSourceTable::VerifyJoins(bool AllowUnknownTypes) {
  // Plain links carry no condition and are passed over.
  for (auto& join : FJoins)
    if (join->FJoinTokens != nullptr)
      FDataQuery->VerifyCondition(join->FJoinTokens, &TDataQuery::ResolveConditionColumn,
                                  AllowUnknownTypes);
}

}  // namespace kormel
