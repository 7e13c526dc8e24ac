// What preparation decided about one statement node: how its result is
// made (the base table's own cursor, or a canned table), which index gives
// its order or its MIN/MAX, which kind of row its select list makes and
// which producer makes a copied result's rows, and what its columns hold
// that execution must handle.
//
// The plan is a value held by the node (TDataQuery::Plan()). Preparation
// writes it, and nothing else does: executing the statement reads it and
// leaves it as it was, so a prepared statement runs again on the plan it
// was prepared with (the state of one execution is TStatementRun's).
#pragma once

#include <cstdint>
#include <vector>

namespace kormel {

// The producer that makes the rows of a result copied into a result table.
enum class TRowProducer : uint8_t {
  Plain,             // every row that passes, in turn
  Distinct,          // a row only when no equal one is stored yet
  Grouped,           // one row per GROUP BY group
  SingleGroupedRow,  // aggregates without GROUP BY: one row
  Identity,          // SELECT @@IDENTITY
};

class TStatementPlan {
 public:
  // ---- The result ----
  // A live result: the rows are the base table's own, read through its
  // cursor (in place); otherwise they are copied into a result table.
  bool LiveResult() const { return live_result_; }
  bool InPlaceResult() const { return in_place_result_; }
  void SetLiveResult(bool Live) {
    live_result_ = Live;
    in_place_result_ = Live;
  }

  // ---- The order ----
  // An index of the base table serves ORDER BY (or, without ORDER BY, the
  // index a live result is read by: the primary one).
  bool OrderByExistingIndex() const { return order_by_existing_index_; }
  uint8_t OrderByIndexPos() const { return order_by_index_pos_; }
  void SetOrderByIndex(bool Existing, uint8_t Pos) {
    order_by_existing_index_ = Existing;
    order_by_index_pos_ = Pos;
  }
  // An ORDER BY item names a computed or aggregate column.
  bool OrderByContainsExpressions() const { return order_by_contains_expressions_; }
  void SetOrderByContainsExpressions(bool Value) { order_by_contains_expressions_ = Value; }

  // ---- The rows ----
  // Aggregates without GROUP BY: the result is one row.
  bool SingleRowResult() const { return single_row_result_; }
  void SetSingleRowResult(bool Value) { single_row_result_ = Value; }
  // That row is COUNT(*) of the table, or MIN or MAX read at one end of
  // the index SimpleFunctionIndexPos.
  bool SimpleFunctionResult() const { return simple_function_result_; }
  uint8_t SimpleFunctionIndexPos() const { return simple_function_index_pos_; }
  void SetSimpleFunctionResult(bool Value) { simple_function_result_ = Value; }
  void SetSimpleFunctionIndexPos(uint8_t Pos) { simple_function_index_pos_ = Pos; }
  // Chosen once the kind of row is settled; execution runs the producer
  // recorded here.
  TRowProducer RowProducer() const { return row_producer_; }
  void SetRowProducer(TRowProducer Producer) { row_producer_ = Producer; }

  // ---- What the columns hold ----
  // The select list holds plain or computed columns, and aggregate ones.
  bool ContainsNonCalcFields() const { return contains_non_calc_fields_; }
  bool ContainsCalcFields() const { return contains_calc_fields_; }
  void SetContainsNonCalcFields() { contains_non_calc_fields_ = true; }
  void SetContainsCalcFields() { contains_calc_fields_ = true; }
  // A result or target column is a BLOB; a computed one is.
  bool HasBlobFields() const { return has_blob_fields_; }
  bool HasBlobExpressions() const { return has_blob_expressions_; }
  void SetHasBlobFields(bool Value) { has_blob_fields_ = Value; }
  void SetHasBlobExpressions() { has_blob_expressions_ = true; }

  // ---- The conditions ----
  // Part of WHERE is checked row by row as the scan condition (the rest
  // went into the source tables' filters and joins).
  bool HasScanExpressions() const { return has_scan_expressions_; }
  void SetHasScanExpressions(bool Value) { has_scan_expressions_ = Value; }

  // ---- A live result's columns ----
  // The live cursor lists the result columns, then the stored columns not
  // among them, hidden: stored column p is at position LiveFieldPositions()[p]
  // of its field list (entry 0 unused).
  const std::vector<uint16_t>& LiveFieldPositions() const { return live_field_positions_; }
  std::vector<uint16_t>& LiveFieldPositionsToFill() { return live_field_positions_; }

  // ---- ALTER TABLE ----
  // The alteration changes the table's structure or settings; otherwise
  // its execution leaves the table as it is.
  bool StructureAltered() const { return structure_altered_; }
  void SetStructureAltered(bool Value) { structure_altered_ = Value; }
  // The table's stored definitions the alteration was prepared against, as
  // one byte image: executing over a table altered since then prepares
  // again. Empty when the table was missing.
  const std::vector<uint8_t>& AlterBaseline() const { return alter_baseline_; }
  void SetAlterBaseline(std::vector<uint8_t> Image) { alter_baseline_ = std::move(Image); }

  // ---- SELECT's result table ----
  // The BLOB block size of the result table: the largest of the written
  // one (or a new table's), the least a result table has and those of the
  // tables its columns come from; 0 until the columns are defined.
  int32_t ResultBlobBlockSize() const { return result_blob_block_size_; }
  void SetResultBlobBlockSize(int32_t Size) { result_blob_block_size_ = Size; }

  // Every decision the same.
  bool operator==(const TStatementPlan&) const = default;

 private:
  bool live_result_ = false;
  bool in_place_result_ = false;
  bool order_by_existing_index_ = false;
  uint8_t order_by_index_pos_ = 0;
  bool order_by_contains_expressions_ = false;
  bool single_row_result_ = false;
  bool simple_function_result_ = false;
  uint8_t simple_function_index_pos_ = 0;
  TRowProducer row_producer_ = TRowProducer::Plain;
  bool contains_non_calc_fields_ = false;
  bool contains_calc_fields_ = false;
  bool has_blob_fields_ = false;
  bool has_blob_expressions_ = false;
  bool has_scan_expressions_ = false;
  std::vector<uint16_t> live_field_positions_;
  bool structure_altered_ = false;
  std::vector<uint8_t> alter_baseline_;
  int32_t result_blob_block_size_ = 0;
};

}  // namespace kormel
