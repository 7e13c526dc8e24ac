// Operations on whole expression trees (exp_token.h) that the parser,
// verifier, filters and SQL processor share. They hold no state.
//
// None of them recurses: a tree of any height is copied and freed with an
// explicit work list, so text that nests deeply, or a long generated chain
// of ANDs and ORs, cannot exhaust the stack here.
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/exp_token.h"

namespace kormel {

// A deep copy (every node through TExpToken::Copy, children copied in turn,
// empty argument entries kept empty); null for null. The copy belongs to the
// caller. When memory runs out, the part already copied is freed and the
// error passes on.
TExpToken* CopyExpression(const TExpToken* tree);

// Frees the tree held in the variable, children and arguments included, and
// empties the variable; nothing for an empty variable.
void FreeExpression(TExpToken*& tree);

// The height of a tree: 0 for null, 1 for a single node.
int32_t ExpressionHeight(const TExpToken* tree);
// A node more than depth levels down (the root is level 1), or null when
// the tree is no higher than depth.
const TExpToken* NodeDeeperThan(const TExpToken* tree, int32_t depth);

// The aggregate operator a name stands for, without regard to case: SUM,
// RUNSUM, AVG, STDDEV, MIN, MAX, COUNT, LIST; eoNOTDEFINED for any other.
TExpOperator AggregateOperatorOf(const std::string& name);

// Whether an operator is one of the aggregates above.
bool IsAggregateOperator(TExpOperator op);

}  // namespace kormel
