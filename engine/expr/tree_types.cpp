// The shape and types of an expression tree, taken and compared.
#include "engine/expr/tree_types.h"

namespace kormel {

TTreeTypes::TNodeTypes TTreeTypes::TypesOfNode(const TExpToken* n) {
  if (n == nullptr) return TNodeTypes{};
  // Each property has its own bits, so a change in one cannot be offset by another. The size is
  // cast to 32 unsigned bits because a negative one would otherwise extend its sign over the field
  // number above it.
  return {1u | uint64_t{n->TokenType} << 8 | uint64_t{n->TokenOperator} << 16 |
              uint64_t{n->DataType} << 24 | uint64_t{n->SubType} << 32 |
              uint64_t{n->DataDecimals} << 40 | uint64_t{n->ArgumentCount() > 0} << 48,
          static_cast<uint32_t>(n->DataSize()) | uint64_t{n->FieldNumber} << 32};
}

void TTreeTypes::Take(const TExpToken* Root) {
  types_.clear();
  Collect(Root);
}

void TTreeTypes::Collect(const TExpToken* n) {
  types_.push_back(TypesOfNode(n));
  if (n == nullptr) return;
  Collect(n->LeftExpToken.get());
  Collect(n->RightExpToken.get());
}

// False before the first Take, even for a null root, because the list is then empty; Take of a
// null root stores one entry, and a null root then matches.
bool TTreeTypes::Same(const TExpToken* Root) const {
  size_t at = 0;
  return SameFrom(Root, at) && at == types_.size();
}

bool TTreeTypes::SameFrom(const TExpToken* n, size_t& at) const {
  if (at >= types_.size() || !(types_[at++] == TypesOfNode(n))) return false;
  return n == nullptr || (SameFrom(n->LeftExpToken.get(), at) && SameFrom(n->RightExpToken.get(), at));
}

}  // namespace kormel
