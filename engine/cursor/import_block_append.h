// The lines of an import appended to an empty table in whole blocks past the
// cache, the table's indexes built from their keys sorted at the end, with
// the outcome the import's record-by-record appends give: the records of
// the lines before the first one refused, with their keys, and that line's
// error.
//
// Record by record, a line whose key a unique index already holds (or whose
// key cannot be made) is refused before it takes a slot, and the import
// stops there. Built at the end, the first refused record in line order is
// the one the appends would have stopped at (a unique index keeps the
// first record of a key in slot order, which is line order): the records
// from it on are taken back (slots, counters) and the indexes built again
// over the ones before, then its error is raised as its append raises it.
// A sorted build that fails itself (its run files, its key memory) where
// the appends need neither keeps the records and puts their keys in one
// record at a time, as the appends do, stopping at the first refused line.
//
// Invariants: until Finish, every record appended is the table's slot of
// its line, in order, without index keys; after Finish (or its failure) the
// table is whole: either the records before the first refused one with
// every key, or (a failure of the table's files) empty with
// its counters as they were, as before the import.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "engine/cursor/record_block_append.h"

namespace kormel {

class TDataCursor;
struct TRefusedKey;

class TImportBlockAppend {
 public:
  // Whether Target's table can take an import of TextBytes of text this
  // way: empty (no slot at all), open exclusively for writing, outside a
  // transaction and cached updates, no full-text index, on disk, no trigger
  // or error callback that an append would offer its record to, and far
  // enough from the engine's table limits that no line of the text can
  // reach them (the posts stop at the line that does, which a build at the
  // end could not tell).
  static bool Usable(TDataCursor& Target, int64_t TextBytes);

  // Target must be Usable and stay so while the appender lives.
  explicit TImportBlockAppend(TDataCursor& Target);
  // Without a Finish (a failure on its way out): the table as before.
  ~TImportBlockAppend();
  TImportBlockAppend(const TImportBlockAppend&) = delete;
  TImportBlockAppend& operator=(const TImportBlockAppend&) = delete;

  // The steps of the cursor's append of a new record (automatic values,
  // validity, record ID, hash), raising what it raises; the keys wait.
  void Append(uint8_t* Record);
  // Writes what is held and builds the indexes; raises the error of the
  // first refused record, the table then holding the records before it.
  void Finish();

 private:
  struct TCounters {
    int32_t RecordID = 0;
    int32_t AutoIncID = 0;
  };
  // Builds every index; answers the first refused record's slot (0: none)
  // and the index whose refusal its append would have raised, that refusal
  // in First.
  std::pair<int32_t, uint8_t> BuildIndexes(TRefusedKey& First);
  // BuildIndexes into First, Index and Lost; false (the indexes emptied)
  // when the build itself failed rather than refused a record.
  bool BuildIndexesSorted(int32_t& First, uint8_t& Index, TRefusedKey& Lost);
  // The keys of records 1..Last into the emptied indexes one record at a
  // time, as the appends check and put them; answers the first record
  // refused (0: none), whose error goes to Refusal, its keys left out.
  int32_t InsertKeysOneByOne(int32_t Last, std::exception_ptr& Refusal);
  // Keep records stay, the rest taken back, the indexes emptied.
  void TakeBack(int32_t Keep);
  void RestoreCursorModes();

  TDataCursor& target_;
  const bool defer_keys_;
  const bool suppress_triggers_;
  std::optional<TRecordBlockAppend> blocks_;
  // The counters before the first record.
  TCounters counters_before_;
  int32_t session_auto_inc_ = 0;
  bool finished_ = false;
};

}  // namespace kormel
