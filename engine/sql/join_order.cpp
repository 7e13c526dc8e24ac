/*
 * Permutes non-owning pointers to the FROM list's tables; moves and exchanges leave FJoinOrder
 * alone, so until Renumber runs the numbers still tell the old places, and SortByNumbers would go
 * by those.
 */
#include "engine/sql/join_order.h"

#include <algorithm>

#include "engine/sql/data_query.h"

namespace kormel {

void TJoinOrder::Assign(const std::vector<std::unique_ptr<TSourceTable>>& Tables) {
  tables_.clear();
  tables_.reserve(Tables.size());
  for (const auto& table : Tables) tables_.push_back(table.get());
  Renumber();
}

int32_t TJoinOrder::PositionOf(const TSourceTable* Table) const {
  // The search compares addresses and never reads through Table, so a null or foreign pointer is
  // simply not found.
  auto it = std::find(tables_.begin(), tables_.end(), Table);
  return it == tables_.end() ? -1 : static_cast<int32_t>(it - tables_.begin());
}

bool TJoinOrder::MoveBefore(TSourceTable* Table, TSourceTable* Before) {
  const int32_t from = PositionOf(Table);
  const int32_t to = PositionOf(Before);
  if (from < 0 || to < 0) return false;
  if (from == to) return true;
  // A rotation of the span between the two places keeps every other
  // table's relative order.
  auto first = tables_.begin();
  // With A B C D, moving D before B rotates places 1 to 3 into A D B C; moving A before D rotates
  // places 0 to 2, leaving D where it is, into B C A D.
  if (from > to)
    std::rotate(first + to, first + from, first + from + 1);
  else
    std::rotate(first + from, first + from + 1, first + to);
  return true;
}

bool TJoinOrder::Exchange(TSourceTable* A, TSourceTable* B) {
  const int32_t a = PositionOf(A);
  const int32_t b = PositionOf(B);
  if (a < 0 || b < 0) return false;
  std::swap(tables_[static_cast<size_t>(a)], tables_[static_cast<size_t>(b)]);
  return true;
}

void TJoinOrder::SortByNumbers() {
  std::stable_sort(tables_.begin(), tables_.end(), SourceTableJoinOrderLess);
}

void TJoinOrder::Renumber() {
  for (size_t n = 0; n < tables_.size(); ++n)
    tables_[n]->FJoinOrder = static_cast<uint16_t>(n + 1);
}

}  // namespace kormel
