// Which tables a condition of the statement refers to (its correlation
// names, and whether it mixes tables other than as the two sides of one
// comparison), and ANDing a condition onto one of the statement's chains:
// what reducing a join's condition, optimizing the WHERE and ordering the
// joins all stand on.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/locale_compare.h"
#include "engine/sql/data_query.h"

namespace kormel {
namespace {

// Finds out which source tables an expression draws on and lengthens condition chains within a
// height limit. GetReferencedAliases climbs from the leaves, passing correlation names up as one
// text parted by semicolons, and MergeAliases joins the texts of two operands.
// ContainsJoinComparison builds on both to find a comparison whose sides belong to different
// tables. The walk also writes to the tree: each column it resolves is bound to its source table,
// so asking about a condition changes its tokens.
bool IsComparison(const TExpToken* node) {
  return node != nullptr && node->TokenType == etBINARY && node->TokenOperator >= eoEQ &&
         node->TokenOperator <= eoLE;
}

// Cuts a list such as o;c at the semicolons and sorts the parts by name, giving c and o. An empty
// text gives no parts.
std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> parts;
  std::stringstream stream(names);
  std::string part;
  while (std::getline(stream, part, ';')) parts.push_back(part);
  std::sort(parts.begin(), parts.end(),
            [](const std::string& a, const std::string& b) { return CompareNamesText(a, b) < 0; });
  return parts;
}

// Whether every name of small is in large.
bool ContainsNames(const std::vector<std::string>& large, const std::vector<std::string>& small) {
  // The lists are compared as sets: order and repeats don't matter, and an empty small is
  // contained in any large.
  for (const std::string& name : small) {
    bool found = false;
    for (const std::string& other : large) found = found || CompareNamesText(name, other) == 0;
    if (!found) return false;
  }
  return true;
}

}  // namespace

// ---- Alias analysis ----

std::string TDataQuery::MergeAliases(const std::string& Left, const std::string& Right,
                                     bool& Different) {
  Different = false;
  // An operand that names no table, such as a column of an enclosing query, never makes the two
  // sides different.
  if (Left.empty()) return Right;
  if (Right.empty()) return Left;
  const bool several = Left.find(';') != std::string::npos || Right.find(';') != std::string::npos;
  if (!several) {
    if (CompareNamesText(Left, Right) == 0) return Left;
    Different = true;
    return Left + ";" + Right;
  }
  const std::vector<std::string> left = SplitNames(Left);
  const std::vector<std::string> right = SplitNames(Right);
  // Different stays false when one list covers the other: a;b with b gives a;b. Lists that merely
  // overlap do count as different: a;b with b;c gives a;b;b;c, and the repeated b does no harm to
  // ContainsNames.
  const bool leftHasRight = ContainsNames(left, right);
  const bool rightHasLeft = ContainsNames(right, left);
  if (leftHasRight && rightHasLeft) return Left;
  if (leftHasRight) return Left;
  if (rightHasLeft) return Right;
  Different = true;
  return Left + ";" + Right;
}

std::string TDataQuery::GetReferencedAliases(TExpToken* Token, bool& ManyTables) {
  ManyTables = false;
  if (Token == nullptr) return "";
  switch (Token->TokenType) {
    case etFIELD: {
      uint16_t number = 0;
      TSourceTable* table = FindSourceTable(Token->SourceAlias, Token->FieldName, false, number);
      if (table == nullptr) return "";  // a column of an enclosing query
      // The table's own correlation name replaces what was written, so a column written with or
      // without its qualifier yields the same name in later merges.
      Token->DataSource = table;
      Token->SourceAlias = table->FAliasName;
      Token->FieldNumber = number;
      return table->FAliasName;
    }
    case etCONST:
      return Token->SourceAlias;
    case etUNARY:
      return GetReferencedAliases(Token->LeftExpToken.get(), ManyTables);
    case etBINARY:
    case etCOMPARE: {
      bool leftMany = false;
      bool rightMany = false;
      const std::string left = GetReferencedAliases(Token->LeftExpToken.get(), leftMany);
      const std::string right = GetReferencedAliases(Token->RightExpToken.get(), rightMany);
      bool different = false;
      const std::string merged = MergeAliases(left, right, different);
      // The comparison a.x = b.y names two tables yet leaves ManyTables false, because each side
      // stands for one. In a.x + b.y = 3 the sum is no comparison, so it sets the flag, which then
      // passes up through leftMany. An AND over conditions on a and on b sets it too.
      const bool columnPair = (IsComparison(Token) || Token->TokenType == etCOMPARE) &&
                              ExpressionContainsField(Token->LeftExpToken.get()) &&
                              ExpressionContainsField(Token->RightExpToken.get());
      ManyTables = leftMany || rightMany || (!columnPair && different);
      return merged;
    }
    default: {
      // Answered before the arguments are visited, so no names are collected and no columns inside
      // are bound here.
      if (Token->TokenOperator == eoSUBIN || Token->TokenOperator == eoNOTSUBIN) {
        ManyTables = true;
        return "";
      }
      std::string names;
      for (TExpToken* argument : Token->Arguments()) {
        if (argument == nullptr) continue;
        bool many = false;
        const std::string next = GetReferencedAliases(argument, many);
        bool different = false;
        names = MergeAliases(names, next, different);
        // The answer is settled here, so the remaining arguments are neither visited nor bound,
        // and names may be incomplete whenever ManyTables is true.
        if (many || different) {
          ManyTables = true;
          break;
        }
      }
      return names;
    }
  }
}

bool TDataQuery::ContainsJoinComparison(TExpToken* Token) {
  if (Token == nullptr) return false;
  if (IsComparison(Token) || Token->TokenType == etCOMPARE) {
    if (!ExpressionContainsField(Token->LeftExpToken.get()) ||
        !ExpressionContainsField(Token->RightExpToken.get()))
      return false;
    // The flag only fills the parameter; the answer is whether the name lists differ. Sides a and
    // b do, while sides a;b and b don't, since the first covers the second.
    bool many = false;
    bool different = false;
    MergeAliases(GetReferencedAliases(Token->LeftExpToken.get(), many),
                 GetReferencedAliases(Token->RightExpToken.get(), many), different);
    return different;
  }
  if (Token->TokenType == etBINARY &&
      (Token->TokenOperator == eoAND || Token->TokenOperator == eoOR))
    return ContainsJoinComparison(Token->LeftExpToken.get()) ||
           ContainsJoinComparison(Token->RightExpToken.get());
  if (Token->TokenType == etUNARY && Token->TokenOperator == eoNOT)
    return ContainsJoinComparison(Token->LeftExpToken.get());
  return false;
}

// ---- Chains of conditions ----

void TDataQuery::AppendCondition(TExpToken*& Tree, TExpToken* Condition) const {
  AppendAndCondition(Tree, Condition);
  // Each append lengthens the chain of ANDs on the left by one, so counting
  // it stops at the first chain too long.
  int32_t length = 0;
  // With a limit of 3, a chain of five ANDs is counted to 4 and refused. Condition is already part
  // of Tree by then.
  for (const TExpToken* n = Tree; n != nullptr && n->TokenType == etBINARY &&
                                  n->TokenOperator == eoAND && length <= kMaxExpressionHeight;
       n = n->LeftExpToken.get())
    ++length;
  if (length <= kMaxExpressionHeight) return;
  const TExpToken* at = FindLastPositionedToken(Condition);
  VerifierError(at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0,
                "Expression nested more than " + std::to_string(kMaxExpressionHeight) +
                    " levels deep");
}

}  // namespace kormel
