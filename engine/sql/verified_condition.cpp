// A kept statement's verified WHERE condition.
#include "engine/sql/verified_condition.h"

#include <utility>

#include "engine/expr/expression_tree.h"
#include "engine/lib/data_types.h"

namespace kormel {

// Decides whether a condition may be kept, and keeps it. Verified drops the previously kept tree
// first, then walks the new one with an explicit stack of node and parent pairs. One disqualifying
// node refuses the whole tree, and Kept then answers false until a later tree passes.
bool TVerifiedCondition::ReadsTypesOnly(const TExpToken* Tree) {
  TPendingNodes<std::pair<const TExpToken*, const TExpToken*>> work;
  work.Push({Tree, nullptr});
  while (!work.Empty()) {
    auto [n, parent] = work.Pop();
    if (n == nullptr) continue;
    if (n->ArgumentCount() > 0 || n->DataType == dtString || n->DataType == dtBlob) return false;
    switch (n->TokenType) {
      case etBINARY:
      case etUNARY:
        work.Push({n->LeftExpToken.get(), n});
        work.Push({n->RightExpToken.get(), n});
        break;
      // The parent travels with each leaf because the same column is fine under a comparison but
      // not right under AND.
      case etFIELD:
      case etCONST:
        // (A column without a name reads an IN sub-select's result.)
        if ((n->TokenType == etFIELD && n->FieldName.empty()) || parent == nullptr ||
            parent->TokenOperator == eoAND || parent->TokenOperator == eoOR ||
            parent->TokenOperator == eoNOT)
          return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

void TVerifiedCondition::Verified(const TExpToken* Tree, const void* Table) {
  Forget();
  if (Tree == nullptr || Table == nullptr || !ReadsTypesOnly(Tree)) return;
  tree_ = Tree;
  table_ = Table;
  types_.Take(Tree);
  // A refused tree returns before this, so the count moves only when types were taken anew.
  ++generation_;
}

}  // namespace kormel
