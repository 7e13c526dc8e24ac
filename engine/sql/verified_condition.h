// TVerifiedCondition: a kept statement's WHERE condition as its last
// verification left it, so that the next execution verifies it again only
// where that could come to another end.
//
// Every execution with parameters verifies the condition again, since the
// values bound may change what it means (a text parsed as a date may
// raise). Where no node is a text or a BLOB and no function, predicate or
// sub-select is in it, verification reads types only: each column of the
// one table resolves as it did (a table in use keeps its fields), and each
// operator checks and takes the types of its operands. Such a condition,
// found typed as the last verification left it (its parameters bound to
// values of the same types), would be verified to the same tree and the
// same answer, and is not verified again.
//
// A column or constant right under AND, OR or NOT, or standing alone, is
// turned into a comparison by verification, which changes the tree: a
// condition holding one is always verified again.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"
#include "engine/expr/tree_types.h"

namespace kormel {

class TVerifiedCondition {
 public:
  // Whether Tree, as it stands now, needs no verification on Table: the
  // last one verified, on Table, and typed as that verification left it.
  bool Holds(const TExpToken* Tree, const void* Table) const {
    return Tree != nullptr && Tree == tree_ && Table == table_ && types_.Same(Tree);
  }
  // Tree was verified on Table just now; kept when its verification reads
  // types only.
  void Verified(const TExpToken* Tree, const void* Table);
  bool Kept() const { return tree_ != nullptr; }
  // Counts the trees kept: a tree that holds under the same count is typed
  // as it was whenever it held under that count before.
  uint64_t Generation() const { return generation_; }
  void Forget() {
    tree_ = nullptr;
    table_ = nullptr;
    types_.Clear();
  }

 private:
  static bool ReadsTypesOnly(const TExpToken* Tree);

  const TExpToken* tree_ = nullptr;
  const void* table_ = nullptr;
  TTreeTypes types_;
  uint64_t generation_ = 0;
};

}  // namespace kormel
