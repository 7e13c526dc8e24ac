// TOpenMode: who a cursor is and how it opens its table: the database
// folder that owns it, the shared table it holds while open, and the mode
// flags its caller sets before the open (exclusive, read-only, the kind of
// table) or around a step (repairing, altering, suppressing record IDs or
// triggers, reading the records it changes).
//
// Invariants:
//  - The folder is fixed for the cursor's life.
//  - The table is attached only with the cursor marked open (AttachTable);
//    a close detaches it first and marks the cursor closed last, so a
//    close's remaining steps run open without a table.
//  - An open that finds the table read-only or marked read-only leaves
//    ReadOnly set (TakeTableMarks); MarkedReadOnly is the table's mark as
//    the last open found it.
//  - The flags are False after creation and survive a close: a caller sets
//    them once and opens the cursor again.
#pragma once

namespace kormel {

class TDataDirectory;
class TDataTable;

class TOpenMode {
 public:
  explicit TOpenMode(TDataDirectory* Owner) : directory_(Owner) {}

  TDataDirectory* Directory() const { return directory_; }
  TDataTable* Table() const { return table_; }
  bool IsOpen() const { return is_open_; }

  // The shared table the open obtained; the cursor is open from here on.
  void AttachTable(TDataTable* Table) {
    table_ = Table;
    is_open_ = true;
  }
  // The table is given back; answers it for the close to release.
  TDataTable* DetachTable() {
    TDataTable* table = table_;
    table_ = nullptr;
    return table;
  }
  // The last step of a close.
  void MarkClosed() { is_open_ = false; }
  // What the open found in the table's header.
  void TakeTableMarks(bool TableReadOnly, bool TableMarkedReadOnly) {
    if (TableReadOnly) read_only_ = true;
    marked_read_only_ = TableMarkedReadOnly;
    if (marked_read_only_) read_only_ = true;
  }

  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool Value) { exclusive_ = Value; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool Value) { read_only_ = Value; }
  bool MarkedReadOnly() const { return marked_read_only_; }
  bool ResultSet() const { return result_set_; }
  void SetResultSet(bool Value) { result_set_ = Value; }
  bool SourceTable() const { return source_table_; }
  void SetSourceTable(bool Value) { source_table_ = Value; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool Value) { temporary_ = Value; }
  bool SystemOpen() const { return system_open_; }
  void SetSystemOpen(bool Value) { system_open_ = Value; }
  bool CachedUpdates() const { return cached_updates_; }
  void SetCachedUpdates(bool Value) { cached_updates_ = Value; }
  bool Repairing() const { return repairing_; }
  void SetRepairing(bool Value) { repairing_ = Value; }
  bool AlteringStructure() const { return altering_structure_; }
  void SetAlteringStructure(bool Value) { altering_structure_ = Value; }
  bool SuppressRecordIDs() const { return suppress_record_ids_; }
  void SetSuppressRecordIDs(bool Value) { suppress_record_ids_ = Value; }
  bool SuppressTriggers() const { return suppress_triggers_; }
  void SetSuppressTriggers(bool Value) { suppress_triggers_ = Value; }
  bool ReadsToChange() const { return reads_to_change_; }
  void SetReadsToChange(bool Value) { reads_to_change_ = Value; }

 private:
  TDataDirectory* directory_;
  TDataTable* table_ = nullptr;
  bool is_open_ = false;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool marked_read_only_ = false;
  bool result_set_ = false;
  bool source_table_ = false;
  bool temporary_ = false;
  bool system_open_ = false;
  bool cached_updates_ = false;
  bool repairing_ = false;
  bool altering_structure_ = false;
  bool suppress_record_ids_ = false;
  bool suppress_triggers_ = false;
  bool reads_to_change_ = false;
};

}  // namespace kormel
