// A kept SELECT's WHERE filter copy, bound again at each execution.
#include "engine/sql/kept_where_filter.h"

#include <utility>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/data_types.h"

namespace kormel {

namespace {

bool KeptKind(const TExpToken& node) {
  return (node.TokenType == etBINARY || node.TokenType == etUNARY || node.TokenType == etFIELD ||
          node.TokenType == etCONST) &&
         node.DataType != dtString && node.DataType != dtBlob && node.ArgumentCount() == 0;
}

}  // namespace

std::unique_ptr<TKeptWhereFilter> TKeptWhereFilter::Keep(const TExpToken* condition,
                                                         TExpToken* copy, const TDataCursor& cursor,
                                                         int32_t LocaleID) {
  if (condition == nullptr || copy == nullptr) return nullptr;
  std::unique_ptr<TKeptWhereFilter> kept(new TKeptWhereFilter);
  // The copy beside the condition, node for node, down to the constants
  // the preparation made of whole parts of it.
  TPendingNodes<std::pair<TExpToken*, TExpToken*>> work;
  work.Push({copy, const_cast<TExpToken*>(condition)});
  while (!work.Empty()) {
    auto [c, o] = work.Pop();
    if ((c == nullptr) != (o == nullptr)) return nullptr;
    if (c == nullptr) continue;
    if (!KeptKind(*c) || !KeptKind(*o)) return nullptr;
    if (c->TokenType == etCONST) {
      // The part holds no column: the preparation copies those.
      if (ExpressionContainsField(o)) return nullptr;
      kept->bound_.push_back({c, o, c->DataType, c->SubType, c->DataSize(), c->DataDecimals});
      continue;
    }
    if (c->TokenType != o->TokenType || c->TokenOperator != o->TokenOperator) return nullptr;
    work.Push({c->RightExpToken.get(), o->RightExpToken.get()});
    work.Push({c->LeftExpToken.get(), o->LeftExpToken.get()});
  }
  kept->tree_ = copy;
  kept->condition_ = condition;
  kept->types_.Take(condition);
  kept->cursor_ = &cursor;
  kept->table_ = cursor.DataTable();
  kept->index_count_ = cursor.IndexCount();
  kept->locale_id_ = LocaleID;
  return kept;
}

TKeptWhereFilter::~TKeptWhereFilter() { FreeExpression(tree_); }

bool TKeptWhereFilter::HandOverToFilter(TDataCursor& cursor) {
  for (const std::unique_ptr<TFilter>& filter : cursor.Filters())
    if (filter->FilterTokens == tree_ && tree_ != nullptr) {
      filter->FreeFilterTokens = true;
      tree_ = nullptr;
      return true;
    }
  return false;
}

bool TKeptWhereFilter::Serves(const TExpToken* condition, const TDataCursor& cursor,
                              int32_t LocaleID, uint64_t typedAs) {
  if (condition != condition_ || &cursor != cursor_ || cursor.DataTable() != table_ ||
      cursor.IndexCount() != index_count_ || LocaleID != locale_id_)
    return false;
  // The condition typed as under the generation it served under then: its
  // types are those they were then, which this copy's were.
  if (typedAs != 0 && typedAs == served_typed_as_) return true;
  served_typed_as_ = 0;
  if (!types_.Same(condition)) return false;
  served_typed_as_ = typedAs;
  return true;
}

bool TKeptWhereFilter::Bind(intptr_t ClientData, pEvaluateFieldCallback FieldCallback,
                            uint32_t LocaleID) {
  for (const TBound& b : bound_) {
    // As a new constant of the preparation starts: the type it was given.
    TExpToken& constant = *b.Constant;
    constant.DataType = b.DataType;
    constant.SubType = b.SubType;
    constant.SetDataSize(b.DataSize);
    constant.DataDecimals = b.DataDecimals;
    EvaluateIntoConstant(constant, b.Part, nullptr, ClientData, FieldCallback, LocaleID);
    if (constant.DataType != b.DataType || constant.DataSize() != b.DataSize) return false;
  }
  return true;
}

}  // namespace kormel
