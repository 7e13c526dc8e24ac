// The table component's cursor for one operation and its database-use
// reasons (private to the table's sources).
//
// A temporary cursor is made on the database's folder with the table's
// name and read-only flag, opened only when the operation asks, and closed
// and freed when the operation ends, also when it fails. The reason is
// cleared likewise; a reason that was already held stays.
#pragma once

#include <memory>

#include "classlib/exceptions.h"
#include "dataaccess/kormel_table.h"
#include "engine/cursor/data_cursor.h"

namespace kormel {

// Database-use reasons of the table: one operation, reading field
// definitions, reading or changing index definitions.
constexpr int kOperationReason = 3;
constexpr int kFieldDefsReason = 4;
constexpr int kIndexDefsReason = 5;

class TKORMELTable::TReasonHold {
 public:
  TReasonHold(TKORMELTable* Table, int Reason)
      : table_(Table), reason_(Reason), held_(Table->SetDatabaseFlag(Reason, true)) {}
  ~TReasonHold() {
    if (held_) return;
    try {
      table_->SetDatabaseFlag(reason_, false);
    } catch (...) {
      // Releasing the database never hides the operation's own outcome.
    }
  }
  TReasonHold(const TReasonHold&) = delete;
  TReasonHold& operator=(const TReasonHold&) = delete;

 private:
  TKORMELTable* table_;
  int reason_;
  bool held_;
};

class TKORMELTable::TOperationCursor {
 public:
  enum TMode {
    kOwnOrUnopened,          // the open table's cursor, else one not opened
    kOwnOrOpened,            // the open table's cursor, else one opened shared
    kOwnOrOpenedExclusive,   // the open table's cursor, else one opened exclusively
    kNewExclusive,           // always a new exclusive one, not opened
    kNewWritableExclusive,   // the same, never read-only
  };

  TOperationCursor(TKORMELTable* Table, TMode Mode) {
    const bool own_allowed = Mode != kNewExclusive && Mode != kNewWritableExclusive;
    // The table's cursor serves from the moment it exists, also while the
    // table is still opening.
    if (own_allowed && Table->TableHandle() != nullptr) {
      cursor_ = Table->TableHandle();
      return;
    }
    if (Table->DBHandle() == nullptr)
      classlib::DatabaseError("Cannot perform this operation on a closed database", Table);
    temp_ = std::make_unique<TDataCursor>(Table->DBHandle());
    temp_->SetTableName(Table->FTableName);
    temp_->SetExclusive(Mode != kOwnOrUnopened && Mode != kOwnOrOpened);
    temp_->SetReadOnly(Mode == kNewWritableExclusive ? false : Table->FReadOnly);
    if (Mode == kOwnOrOpened || Mode == kOwnOrOpenedExclusive) temp_->OpenCursor();
    cursor_ = temp_.get();
  }
  ~TOperationCursor() {
    if (temp_ == nullptr) return;
    try {
      temp_->CloseCursor(false);
    } catch (...) {
      // A close always ends closed; the operation's outcome is what counts.
    }
  }
  TOperationCursor(const TOperationCursor&) = delete;
  TOperationCursor& operator=(const TOperationCursor&) = delete;

  TDataCursor* operator->() const { return cursor_; }
  TDataCursor& operator*() const { return *cursor_; }
  bool Own() const { return temp_ == nullptr; }

 private:
  std::unique_ptr<TDataCursor> temp_;
  TDataCursor* cursor_ = nullptr;
};

}  // namespace kormel
