// The order a statement's source tables are joined in: the driver first,
// then every other table after the tables its join conditions read. The
// FROM list (TSelectClauses::SourceTables) owns the tables and keeps the
// order they were written in; this value holds the order the nested loop
// runs in, which preparation settles and each execution's join ordering may
// change again (a smaller driver once chosen stays for the next execution).
//
// Invariants: every table appears once, and the tables are exactly those
// of the FROM list (the parser appends each as it adds it to the list), so
// a move only permutes them. Each table's join order number (FJoinOrder) is what
// Renumber last wrote: its 1-based position.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kormel {

class TSourceTable;

class TJoinOrder {
 public:
  // A table added to the FROM list as it is parsed, last in the order.
  void Append(TSourceTable* Table) { tables_.push_back(Table); }
  // Takes the tables in the order they stand in Tables and numbers them.
  void Assign(const std::vector<std::unique_ptr<TSourceTable>>& Tables);
  // The tables in join order.
  const std::vector<TSourceTable*>& Tables() const { return tables_; }
  // The first table in join order; null when there is none.
  TSourceTable* Driver() const { return tables_.empty() ? nullptr : tables_.front(); }
  // 0-based position of Table; -1 when it is not in the order.
  int32_t PositionOf(const TSourceTable* Table) const;

  // Puts Table right in front of Before; false (nothing moved) when
  // either is not in the order.
  bool MoveBefore(TSourceTable* Table, TSourceTable* Before);
  // Exchanges the places of A and B; false (nothing moved) when either is
  // not in the order.
  bool Exchange(TSourceTable* A, TSourceTable* B);
  // Orders the tables by their join order numbers; equal numbers keep
  // their relative order.
  void SortByNumbers();
  // Numbers the tables 1, 2, ... in order.
  void Renumber();

 private:
  std::vector<TSourceTable*> tables_;
};

}  // namespace kormel
