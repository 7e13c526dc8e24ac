#include "engine/expr/expression_tree.h"

#include <array>
#include <utility>
#include <vector>

#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/locale_compare.h"

namespace kormel {

namespace {

// A node's own attributes (TExpToken::Copy) and an argument list of the
// same length with every entry empty, for the children to be copied into.
// The copy stands for the same text, so it keeps the source position: an
// error found in it (an aggregate inside an expression is verified as such
// a copy) points into the statement instead of at line 0.
std::unique_ptr<TExpToken> NewDetachedCopy(const TExpToken& source) {
  auto copy = std::make_unique<TExpToken>();
  copy->Copy(source);
  copy->Line = source.Line;
  copy->Column = source.Column;
  copy->ArgumentExpTokens.resize(source.ArgumentExpTokens.size());
  return copy;
}

}  // namespace

TExpToken* CopyExpression(const TExpToken* tree) {
  if (tree == nullptr) return nullptr;
  // The part copied so far hangs from root, which frees it when memory
  // runs out half-way.
  std::unique_ptr<TExpToken> root = NewDetachedCopy(*tree);
  TPendingNodes<std::pair<const TExpToken*, TExpToken*>> pending;
  pending.Push({tree, root.get()});
  while (!pending.Empty()) {
    auto [source, copy] = pending.Pop();
    if (source->LeftExpToken) {
      copy->LeftExpToken = NewDetachedCopy(*source->LeftExpToken);
      pending.Push({source->LeftExpToken.get(), copy->LeftExpToken.get()});
    }
    if (source->RightExpToken) {
      copy->RightExpToken = NewDetachedCopy(*source->RightExpToken);
      pending.Push({source->RightExpToken.get(), copy->RightExpToken.get()});
    }
    for (size_t i = 0; i < source->ArgumentExpTokens.size(); ++i) {
      const TExpToken* argument = source->ArgumentExpTokens[i].get();
      if (argument == nullptr) continue;
      copy->ArgumentExpTokens[i] = NewDetachedCopy(*argument);
      pending.Push({argument, copy->ArgumentExpTokens[i].get()});
    }
  }
  return root.release();
}

void FreeExpression(TExpToken*& tree) {
  delete tree;
  tree = nullptr;
}

namespace {

// Visits every node with its level (the root 1) until visit answers true;
// answers that node, or null.
template <class Visit>
const TExpToken* FindByLevel(const TExpToken* tree, Visit visit) {
  if (tree == nullptr) return nullptr;
  std::vector<std::pair<const TExpToken*, int32_t>> pending{{tree, 1}};
  while (!pending.empty()) {
    auto [node, level] = pending.back();
    pending.pop_back();
    if (visit(node, level)) return node;
    if (node->LeftExpToken) pending.emplace_back(node->LeftExpToken.get(), level + 1);
    if (node->RightExpToken) pending.emplace_back(node->RightExpToken.get(), level + 1);
    for (const std::unique_ptr<TExpToken>& argument : node->ArgumentExpTokens)
      if (argument) pending.emplace_back(argument.get(), level + 1);
  }
  return nullptr;
}

}  // namespace

int32_t ExpressionHeight(const TExpToken* tree) {
  int32_t height = 0;
  FindByLevel(tree, [&](const TExpToken*, int32_t level) {
    if (level > height) height = level;
    return false;
  });
  return height;
}

const TExpToken* NodeDeeperThan(const TExpToken* tree, int32_t depth) {
  return FindByLevel(tree, [&](const TExpToken*, int32_t level) { return level > depth; });
}

TExpOperator AggregateOperatorOf(const std::string& name) {
  static const std::pair<const char*, TExpOperator> kAggregates[] = {
      {"SUM", eoSUM},       {"RUNSUM", eoRUNSUM}, {"AVG", eoAVG},     {"STDDEV", eoSTDDEV},
      {"MIN", eoMIN},       {"MAX", eoMAX},       {"COUNT", eoCOUNT}, {"LIST", eoLIST},
  };
  for (const auto& [text, op] : kAggregates)
    if (CompareLocaleText(0, name.c_str(), text, 0, /*case_insensitive=*/true) == 0) return op;
  return eoNOTDEFINED;
}

bool IsAggregateOperator(TExpOperator op) {
  switch (op) {
    case eoSUM:
    case eoRUNSUM:
    case eoCOUNT:
    case eoMIN:
    case eoMAX:
    case eoAVG:
    case eoSTDDEV:
    case eoLIST:
      return true;
    default:
      return false;
  }
}


bool IsTextFunctionOperator(TExpOperator op) {
  switch (op) {
    case eoUPPER:
    case eoLOWER:
    case eoSUBSTRING:
    case eoREPLACE:
    case eoPOS:
    case eoOCCURS:
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
    case eoLENGTH:
    case eoLEFT:
    case eoRIGHT:
    case eoREPEAT:
    case eoCONCAT:
      return true;
    default:
      return false;
  }
}

bool SameExpression(const TExpToken* a, const TExpToken* b) {
  std::vector<std::pair<const TExpToken*, const TExpToken*>> pending{{a, b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x == nullptr || y == nullptr) {
      if (x != y) return false;
      continue;
    }
    if (x->ArgumentCount() != y->ArgumentCount() || !x->Compare(*y)) return false;
    pending.emplace_back(x->LeftExpToken.get(), y->LeftExpToken.get());
    pending.emplace_back(x->RightExpToken.get(), y->RightExpToken.get());
    for (int32_t i = 0; i < x->ArgumentCount(); ++i)
      pending.emplace_back(x->GetArgument(i), y->GetArgument(i));
  }
  return true;
}

namespace {

// Searches the tree for a node that `found` accepts, depth first: the left
// operand, the right one, then the arguments in order. A node `skip`
// accepts (without being found itself) is not searched below.
template <class Found, class Skip>
TExpToken* FindNode(const TExpToken* tree, Found found, Skip skip) {
  if (tree == nullptr) return nullptr;
  if (found(tree)) return const_cast<TExpToken*>(tree);
  // Most operands asked about are a column or a constant alone.
  if (skip(tree) || (tree->LeftExpToken == nullptr && tree->RightExpToken == nullptr &&
                     tree->ArgumentCount() == 0))
    return nullptr;
  TPendingNodes<const TExpToken*> pending;
  pending.Push(tree);
  while (!pending.Empty()) {
    const TExpToken* node = pending.Pop();
    if (found(node)) return const_cast<TExpToken*>(node);
    if (skip(node)) continue;
    for (int32_t i = node->ArgumentCount() - 1; i >= 0; --i)
      if (const TExpToken* argument = node->GetArgument(i)) pending.Push(argument);
    if (node->RightExpToken) pending.Push(node->RightExpToken.get());
    if (node->LeftExpToken) pending.Push(node->LeftExpToken.get());
  }
  return nullptr;
}

bool NoSkip(const TExpToken*) { return false; }

}  // namespace

bool ExpressionContainsNot(const TExpToken* tree) {
  return FindNode(
             tree,
             [](const TExpToken* n) {
               return n->TokenType == etUNARY && n->TokenOperator == eoNOT;
             },
             [](const TExpToken* n) { return n->TokenType == etUNARY; }) != nullptr;
}

bool ExpressionContainsField(const TExpToken* tree) {
  return FindNode(tree, [](const TExpToken* n) { return n->TokenType == etFIELD; }, NoSkip) !=
         nullptr;
}

bool ExpressionContainsNonAggregateField(const TExpToken* tree) {
  return FindNode(
             tree, [](const TExpToken* n) { return n->TokenType == etFIELD; },
             [](const TExpToken* n) {
               return (n->TokenType == etFUNC || n->TokenType == etEXTBINARY) &&
                      IsAggregateOperator(n->TokenOperator);
             }) != nullptr;
}

bool ExpressionContainsConstant(const TExpToken* tree) {
  return FindNode(tree, [](const TExpToken* n) { return n->TokenType == etCONST; }, NoSkip) !=
         nullptr;
}

bool ExpressionContainsTextSearch(const TExpToken* tree) {
  return FindNode(tree, IsTextSearchFunction, NoSkip) != nullptr;
}

bool ExpressionContainsAggregate(const TExpToken* tree) {
  return FindNode(
             tree,
             [](const TExpToken* n) {
               return n->TokenType == etFUNC && IsAggregateOperator(n->TokenOperator);
             },
             [](const TExpToken* n) { return n->TokenType == etCOMPARE; }) != nullptr;
}

TExpToken* FindFirstFieldToken(TExpToken* tree) {
  return FindNode(tree, [](const TExpToken* n) { return n->TokenType == etFIELD; }, NoSkip);
}

const TExpToken* FindLastPositionedToken(const TExpToken* tree) {
  // Unary nodes hand over to their operand and binary or compare nodes to
  // both; of the nodes reached, the latest position wins, and on equal
  // positions the one further right.
  const TExpToken* best = nullptr;
  if (tree == nullptr) return nullptr;
  std::vector<const TExpToken*> pending{tree};
  while (!pending.empty()) {
    const TExpToken* n = pending.back();
    pending.pop_back();
    if (n->TokenType == etUNARY && n->LeftExpToken != nullptr) {
      pending.push_back(n->LeftExpToken.get());
    } else if ((n->TokenType == etBINARY || n->TokenType == etCOMPARE) &&
               n->LeftExpToken != nullptr && n->RightExpToken != nullptr) {
      pending.push_back(n->RightExpToken.get());
      pending.push_back(n->LeftExpToken.get());
    } else if (best == nullptr || n->Line > best->Line ||
               (n->Line == best->Line && n->Column >= best->Column)) {
      best = n;
    }
  }
  return best;
}

TExpOperator MirroredComparisonOperator(TExpOperator op) {
  switch (op) {
    case eoGT:
      return eoLT;
    case eoLT:
      return eoGT;
    case eoGE:
      return eoLE;
    case eoLE:
      return eoGE;
    default:
      return op;
  }
}

void MirrorComparisonOperator(TExpToken* node) {
  node->TokenOperator = MirroredComparisonOperator(node->TokenOperator);
}

TExpToken* SwapOperands(TExpToken* node) {
  std::swap(node->LeftExpToken, node->RightExpToken);
  return node;
}

void MirrorComparison(TExpToken* node) {
  MirrorComparisonOperator(node);
  SwapOperands(node);
}

void ExchangeSubtrees(TExpToken* a, TExpToken* b) {
  // The link in parent's operands that holds node, or null.
  auto link_of = [](TExpToken* parent, const TExpToken* node) -> std::unique_ptr<TExpToken>* {
    if (parent == nullptr) return nullptr;
    if (parent->LeftExpToken.get() == node) return &parent->LeftExpToken;
    if (parent->RightExpToken.get() == node) return &parent->RightExpToken;
    return nullptr;
  };
  std::unique_ptr<TExpToken>* linkA = link_of(a->UpperExpToken, a);
  std::unique_ptr<TExpToken>* linkB = link_of(b->UpperExpToken, b);
  // Each subtree keeps exactly one owner: without both links found there
  // is nothing to exchange.
  if (linkA != nullptr && linkB != nullptr) linkA->swap(*linkB);
}

void AppendAndCondition(TExpToken*& tree, TExpToken* condition) {
  if (tree == nullptr) {
    tree = condition;
    return;
  }
  TExpToken* node = new TExpToken;
  node->TokenLiteral = "AND";
  node->TokenType = etBINARY;
  node->TokenOperator = eoAND;
  node->DataType = dtBoolean;
  node->SetDataSize(2);
  node->LeftExpToken.reset(tree);
  node->RightExpToken.reset(condition);
  tree = node;
}

}  // namespace kormel
