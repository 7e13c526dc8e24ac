// TTreeTypes: what the shape and the types of an expression tree are, node
// by node, taken at one moment and compared with the tree later: whether
// each node still has the token type, operator, data type, subtype, size,
// decimals and field number it had, and its children where it had them.
// A tree that compares equal is typed as it was, whatever its values are.
//
// Invariant: the list holds the nodes in the order Take walks them (the
// node, then its left and right operands, an absent operand as a node not
// present), so that the same walk over an unchanged tree meets every entry
// in turn and ends with the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/expr/exp_token.h"

namespace kormel {

class TTreeTypes {
 public:
  // Takes the tree Root as it stands now (a null root: an empty tree).
  void Take(const TExpToken* Root);
  void Clear() { types_.clear(); }
  bool Empty() const { return types_.empty(); }
  // Whether Root has the shape and the types taken last.
  bool Same(const TExpToken* Root) const;

 private:
  // One node's types packed in two words, compared whole (an absent node:
  // both zero; a present one has its low bit set).
  struct TNodeTypes {
    uint64_t Kind = 0;
    uint64_t Sizes = 0;
    bool operator==(const TNodeTypes&) const = default;
  };
  static TNodeTypes TypesOfNode(const TExpToken* n);
  void Collect(const TExpToken* n);
  // Whether the subtree n has the entries from at on (at moves past them).
  bool SameFrom(const TExpToken* n, size_t& at) const;

  std::vector<TNodeTypes> types_;
};

}  // namespace kormel
