// The transaction and progress of one execution of a data-changing
// statement (INSERT ... SELECT, UPDATE, DELETE).
//
// Own transaction: when the target's folder is in no transaction, one
// restricted to the target table starts with the statement. Every
// interval (COMMIT INTERVAL as written, else DefaultInterval) changed rows it is committed without being left (the
// statement's rows affected advance to the count committed, and the
// target's cursor takes the table's stamps as its own); Finish commits and
// leaves it; Rollback drops the rows since the last interval commit.
//
// Enclosing transaction: rows affected follow every changed row; only
// with COMMIT INTERVAL written are the same intermediate commits made.
// Nothing is rolled back: the caller's transaction decides.
//
// An interval of 0 or less never commits between rows.
#pragma once

#include <cstdint>

#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace kormel {

class TDmlCommits {
 public:
  // Rows affected := 0; starts the own transaction when there is none.
  TDmlCommits(TDataQuery& Query, TSourceTable& Target);
  TDmlCommits(const TDmlCommits&) = delete;
  TDmlCommits& operator=(const TDmlCommits&) = delete;

  // After each changed row.
  void RowChanged();
  // Whether the next RowChanged commits.
  bool CommitDue() const;
  // The final commit of the own transaction (none in an enclosing one).
  // When it fails the transaction stays own, for Rollback to end.
  void Finish();
  // The own transaction, while open, is rolled back. Harmless twice.
  void Rollback();
  // The statement runs in a transaction of its own.
  bool Own() const { return own_; }

  // min(maximum data buffer size x 2 div record length, buffer count).
  static int32_t DefaultInterval(int32_t RecordLength);

 private:
  void Commit(bool Leave);

  TDataQuery& query_;
  TDataDirectory& folder_;
  TDataCursor& cursor_;
  bool own_ = false;
  int32_t changed_ = 0;
  // COMMIT INTERVAL as written; otherwise DefaultInterval for an own
  // transaction and 0 in an enclosing one.
  int32_t interval_ = 0;
  int32_t since_multiple_ = 0;  // changed_ mod the interval, which stays
};

// Trunc(done / total x 100) percent through the statement's abort-progress
// callback whenever it grew by the session's progress step since the last
// report.
class TDmlProgress {
 public:
  TDmlProgress(TDataQuery& Query, int32_t Total);
  // Whether Report (Done) calls the callback.
  bool Due(int32_t Done) const;
  // False when the callback asked to stop.
  bool Report(int32_t Done);
  // 100 percent, unless that was the last report.
  void Finish();

 private:
  int32_t Percent(int32_t Done) const;

  const TCallbackPair<pAbortProgressCallback>& callback_;
  int32_t total_;
  int32_t step_;
  int32_t last_ = 0;
};

}  // namespace kormel
