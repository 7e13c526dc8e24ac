#include "engine/expr/expression_tree.h"

#include <utility>
#include <vector>

#include "engine/lib/cleanup_guard.h"
#include "engine/lib/locale_compare.h"

namespace kormel {

namespace {

// A copy made by TExpToken::Copy shares the original's children; they are
// cut off at once, so that a copy freed half-way never frees an original.
TExpToken* NewDetachedCopy(const TExpToken& source) {
  TExpToken* copy = new TExpToken;
  TScopeGuard drop([&] { delete copy; });
  copy->Copy(source);
  copy->LeftExpToken = nullptr;
  copy->RightExpToken = nullptr;
  for (TExpToken*& argument : copy->ArgumentExpTokens) argument = nullptr;
  drop.Dismiss();
  return copy;
}

}  // namespace

TExpToken* CopyExpression(const TExpToken* tree) {
  if (tree == nullptr) return nullptr;
  TExpToken* root = NewDetachedCopy(*tree);
  TScopeGuard drop([&] { FreeExpression(root); });
  std::vector<std::pair<const TExpToken*, TExpToken*>> pending{{tree, root}};
  while (!pending.empty()) {
    auto [source, copy] = pending.back();
    pending.pop_back();
    if (source->LeftExpToken) {
      copy->LeftExpToken = NewDetachedCopy(*source->LeftExpToken);
      pending.emplace_back(source->LeftExpToken, copy->LeftExpToken);
    }
    if (source->RightExpToken) {
      copy->RightExpToken = NewDetachedCopy(*source->RightExpToken);
      pending.emplace_back(source->RightExpToken, copy->RightExpToken);
    }
    for (size_t i = 0; i < source->ArgumentExpTokens.size(); ++i) {
      const TExpToken* argument = source->ArgumentExpTokens[i];
      if (argument == nullptr) continue;
      copy->ArgumentExpTokens[i] = NewDetachedCopy(*argument);
      pending.emplace_back(argument, copy->ArgumentExpTokens[i]);
    }
  }
  drop.Dismiss();
  return root;
}

void FreeExpression(TExpToken*& tree) {
  if (tree == nullptr) return;
  std::vector<TExpToken*> pending{tree};
  tree = nullptr;
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node->LeftExpToken) pending.push_back(node->LeftExpToken);
    if (node->RightExpToken) pending.push_back(node->RightExpToken);
    for (TExpToken* argument : node->ArgumentExpTokens)
      if (argument) pending.push_back(argument);
    delete node;
  }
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
    if (node->LeftExpToken) pending.emplace_back(node->LeftExpToken, level + 1);
    if (node->RightExpToken) pending.emplace_back(node->RightExpToken, level + 1);
    for (const TExpToken* argument : node->ArgumentExpTokens)
      if (argument) pending.emplace_back(argument, level + 1);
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

}  // namespace kormel
