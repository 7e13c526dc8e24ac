// An automatic hash over a join target's rows: when no index serves a
// join's condition, the target's rows (its view, narrowed by its own WHERE
// filters) are read once per execution and grouped by the values of the
// condition's equalities, so that each outer row reads only the rows of its
// values instead of the whole target.
//
// The hash only chooses candidates: every candidate is checked against the
// whole join condition, evaluated as the per-row conditions are, so a row
// the condition accepts must share its key with the outer row and nothing
// else is assumed. Keys are therefore taken only from equalities whose two
// sides are of one data type whose equality is the equality of the value's
// bytes: the integer types, Date and Time, and String under byte order
// (locale 0) when the comparison is case-sensitive. A NULL is a key of its
// own (NULL = NULL holds here as it does in the evaluator).
//
// The row copies and keys are bounded by a memory budget; a target that
// does not fit is served as before, by a filter per outer row.
//
// A kept statement executed again reads the same rows into its hash as
// long as nothing they come from has changed: the hash notes at its build
// what its rows depend on (the target table's change stamps and the
// generation of its cached data blocks, the statement's parameter values),
// and a later execution takes it over instead of reading the target again
// while all of it still holds. Only rows whose choice depends on nothing
// else are kept so: no function (a clock, an identity counter, another
// table's value) and no sub-select may narrow them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/numeric_program.h"
#include "engine/sql/statement_run.h"

namespace kormel {

class TDataQuery;
class TDataTable;
class TJoin;
class TSourceTable;

// Bytes one join hash may hold (row copies, keys and their bookkeeping).
size_t JoinHashBudget();
// Sets the budget; answers the previous one.
size_t SetJoinHashBudget(size_t bytes);
// For tests: every candidate checked against the whole condition, even
// where its key alone decides it; answers the previous setting.
bool SetJoinHashChecksEveryCandidate(bool on);
// For tests: keys of fixed-size values kept as texts, as keys of any type
// are, rather than packed into 64 bits; answers the previous setting.
bool SetJoinHashKeepsKeysAsTexts(bool on);

class TJoinHash {
 public:
  // A hash for the join, or null when it cannot serve it: no equality of the
  // target against outer values of a suitable type, a column of a table
  // that is neither the target nor one of the tables whose rows stay put
  // while the target is read (the join's owner and the owners above it), a
  // target with BLOB columns, or a statement other than SELECT. Whether an
  // index serves the condition is the caller's question.
  static std::unique_ptr<TJoinHash> Plan(TJoin& join);
  // Copies without keys for a join without a condition (a comma-listed
  // table) whose target's own WHERE conditions are checked row by row:
  // its rows are the same for every outer row, so they are read and
  // checked once and every copy is a candidate. Null where the copies
  // cannot serve (as for Plan), or where nothing narrows the rows.
  static std::unique_ptr<TJoinHash> PlanRowCopies(TJoin& join);

  // Reads the target's view once; false when the rows would not fit the
  // budget (nothing is kept then). Leaves the target's cursor anywhere.
  bool Build();
  // Whether this hash, built at an earlier execution, holds the rows a
  // Build of fresh (planned for the same join in this execution) would
  // read: the same plan, and nothing its rows came from changed since.
  bool HoldsRowsOf(const TJoinHash& fresh);
  // Builds that read a target since the process started (for tests).
  static uint64_t BuildCount();
  // Chooses the rows whose keys equal the current outer values, to be read
  // from the first (or last) by Step.
  void Probe();
  void Rewind(bool forward);
  // The next (or prior) candidate row, or null past the end.
  const uint8_t* Step(bool forward);
  // Whether the whole join condition holds on the current rows.
  bool Matches();

  size_t RowCount() const { return rows_; }
  size_t KeyCount() const { return packed_ ? packed_keys_.Count() : keys_.size(); }

 private:
  struct TKeyPart {
    TExpToken* TargetSide;
    TExpToken* OuterSide;
    uint8_t DataType;
    // Where a side that is a stored column of the part's type lies in its
    // table's row (Record null for any other side): its packed key is
    // read from the row's bytes, as the evaluator would load them.
    // Placed by Build for its pass and the probes after it.
    TNumericProgram::TColumnPlace TargetPlace = {};
    TNumericProgram::TColumnPlace OuterPlace = {};
  };

  TJoinHash(TJoin& join, std::vector<TKeyPart> parts);
  // Appends the key of one side's value; false when its value is not of
  // the part's type.
  static bool AppendKey(const TKeyPart& part, const TExpToken& value, std::string& key);
  bool KeyOf(bool targetSide, std::string& key);
  // The same key packed: each part a slot of a flag byte (0 for NULL) and
  // its value's bytes (zero for NULL), so equal slots are equal keys
  // exactly where the texts would be.
  bool PackedKeyOf(bool targetSide, uint64_t& key);
  // Places the key parts' column sides (TKeyPart::TargetPlace, OuterPlace)
  // for the rows as they are buffered now.
  void PlaceKeyColumns();

  // Row chains by packed key, open-addressed: a probe reads one slot run,
  // not a node per key.
  class TPackedKeys {
   public:
    void Reserve(size_t keys);
    // The chain ends of key, added (as {row, row}) when new; added tells.
    std::pair<uint32_t, uint32_t>& Insert(uint64_t key, uint32_t row, bool& added);
    const std::pair<uint32_t, uint32_t>* Find(uint64_t key) const;
    size_t Count() const { return count_; }
    size_t Bytes() const { return slots_.size() * sizeof(TSlot); }
    // Bytes the table holds once one more distinct key is inserted (it
    // may double on that insert).
    size_t BytesWithOneMore() const;
    void Clear();

   private:
    struct TSlot {
      uint64_t key;
      std::pair<uint32_t, uint32_t> ends;  // first is UINT32_MAX while the slot is free
    };
    size_t Home(uint64_t key) const;
    std::vector<TSlot> slots_;
    size_t count_ = 0;
  };
  // Whether the current target row meets every row condition.
  bool PassesRowConditions();
  // Same join, target, keys and row conditions.
  bool SamePlan(const TJoinHash& other) const;

  // What the rows read by the last Build depend on besides the plan.
  struct TBuiltFrom {
    // The rows depend on nothing but the target's records and the
    // statement's parameters.
    bool Keepable = false;
    const TDataTable* Table = nullptr;
    int32_t Stamps[3] = {};
    uint64_t DataGeneration = 0;
    size_t Budget = 0;
    size_t RecordSize = 0;
    std::vector<uint8_t> Parameters;  // each one's type, NULL flag, size and bytes
    bool operator==(const TBuiltFrom&) const = default;
  };
  // The state the rows would be read from now.
  TBuiltFrom CurrentSources() const;
  TBuiltFrom built_from_;

  TJoin& join_;
  TDataQuery& query_;
  TSourceTable& target_;
  std::vector<TKeyPart> parts_;
  size_t record_size_ = 0;
  size_t rows_ = 0;
  std::vector<uint8_t> copies_;  // rows_ row images of record_size_ bytes
  // Rows of one key, first and last of a chain through next_, in the order
  // the view gave them.
  std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> keys_;
  // Every part of a fixed-size type and their slots within 64 bits: the
  // keys are packed_keys_', not keys_'.
  bool packed_ = false;
  TPackedKeys packed_keys_;
  std::vector<uint32_t> next_;
  std::vector<uint32_t> candidates_;
  bool all_rows_ = false;   // the outer values had no key: every row is a candidate
  ptrdiff_t position_ = -1;  // in candidates_ (or the rows), -1 before the first
  std::string probe_key_;
  // Comparisons in the condition's AND that the target's row decides alone
  // (a column against a constant of its type): a row failing one fails the
  // condition for every outer row, so it never enters the hash.
  std::vector<TExpToken*> row_conditions_;
  // Each row condition compiled as the whole condition is (one per
  // condition, in its order; the tree where it does not compile).
  std::vector<std::unique_ptr<TStatementRun::TCompiledCondition>> row_compiled_;
  // The condition is exactly the keys' equalities over fixed-size types.
  bool keys_decide_ = false;
  // The whole condition compiled as the statement's per-row conditions are
  // (the tree where it does not compile).
  TStatementRun::TCompiledCondition compiled_;
};

}  // namespace kormel
