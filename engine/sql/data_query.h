// The statement tree of an SQL statement: TDataQuery, one node per statement,
// IN sub-select, INSERT ... SELECT and set-operation partner, and the items
// the parser hangs on it.
//
// Ownership: the statement (query_statement.h) owns the root node; a node
// owns its sub-queries and merge partners, its item lists, its expression
// trees, its source tables and, unless the result is the base table's own
// cursor, its result table. Every item owns the expression trees it holds.
// The clauses' hidden result fields point at aggregate columns computed but
// not shown; until preparation moves them into the select list the node
// frees them itself.
//
// The three walks (ParseQuery, PrepareQuery, ExecuteQuery) visit the
// sub-queries first, then the merge partners, each in the order parsed, and
// then the node itself. A node is three things: the statement as parsed (its
// items, trees, names and options, held here), the plan its preparation
// decided (a TStatementPlan value, Plan()) and the state of its current or
// last execution (a TStatementRun, Run()). Each execution of a SELECT,
// INSERT, UPDATE or DELETE starts by dropping the filters of the previous one
// and resetting the run, and leaves the plan as it is, so a prepared
// statement runs any number of times.
//
// Names (tables, correlation names, columns, result names) compare without
// regard to case by the engine's name rule (CompareNamesText).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/core/index_definition.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/expr_clients.h"
#include "engine/expr/numeric_program.h"
#include "engine/lib/plan_texts.h"
#include "engine/sql/commit_options.h"
#include "engine/sql/ddl_clauses.h"
#include "engine/sql/point_key_read.h"
#include "engine/sql/select_clauses.h"
#include "engine/sql/select_shape.h"
#include "engine/sql/statement_plan.h"
#include "engine/sql/statement_run.h"
#include "engine/sql/table_options.h"
#include "engine/sql/transfer_options.h"
#include "engine/sql/update_clauses.h"
#include "engine/sql/verified_condition.h"

namespace kormel {

class TDataDirectory;
class TDataQuery;
class TDataSession;
class TExpressionParser;
class TExpressionVerifier;
class TQueryStatement;

// Statement kinds (FQueryType).
enum : uint8_t {
  qtSelect = 1,
  qtInsert = 2,
  qtUpdate = 3,
  qtDelete = 4,
  qtCreateTable = 5,
  qtAlterTable = 6,
  qtEmptyTable = 7,
  qtOptimizeTable = 8,
  qtExportTable = 9,
  qtImportTable = 10,
  qtVerifyTable = 11,
  qtRepairTable = 12,
  qtUpgradeTable = 13,
  qtDropTable = 14,
  qtRenameTable = 15,
  qtCreateIndex = 16,
  qtDropIndex = 17,
  qtStartTransaction = 18,
  qtRollback = 19,
  qtCommit = 20,
};

// The aggregate a select item computes.
enum TResultCalculation : uint8_t {
  rcNone,
  rcSum,
  rcRunSum,
  rcMin,
  rcMax,
  rcAvg,
  rcStdDev,
  rcStdDevSum,
  rcCount,
  rcList
};

// Longest text kept in a name, literal or option of the tree.
constexpr size_t kMaxSqlShortString = 255;

// ---- Items ----

class TJoin;
class TJoinHash;
class TInSubSet;
class TDmlCommits;
class TBoundInsert;
struct TParameterBinding;
class TKeptWhereFilter;
struct TSourceFilterFacts;

// One table of a FROM list, JOIN or DML target, or of LASTAUTOINC and
// IDENT_CURRENT. The parser fills its names and position; preparation opens
// its folder and cursor (source_tables.cpp).
//
// Joined navigation: the statement's source tables are a nested loop. Each
// table's joins (FJoins) are the inner loops below it, visited in list
// order; moving this table re-binds and re-positions every target below.
// A row buffer at its end has every null flag 0, so a LEFT OUTER target
// without a match reads as NULL, never as the last row it held.
class TSourceTable final : public TExpSourceTableClient {
 public:
  explicit TSourceTable(TDataQuery* Owner);
  // Frees the scan condition, the joins, the row buffer and the cursor, and
  // closes the folder through the session.
  ~TSourceTable() override;

  // Only while no cursor is open: the table name without the data-file
  // extension and any folder part; a folder part goes to DirectoryName
  // ("Memory" for the in-memory folder), otherwise the folder is the
  // statement's. The correlation name defaults to the table name.
  void SetTableName(const std::string& tableName) override;
  std::string TableName() const override { return FTableName; }
  TExpCursorClient* DataCursor() const override;
  void SetAliasName(const std::string& aliasName) {
    if (FDataCursor != nullptr && FDataCursor->IsOpen()) return;
    FAliasName = aliasName.substr(0, kMaxSqlShortString);
  }

  // Opens the folder through the statement's session and a cursor on the
  // table: read-only unless WantLive, exclusive as FExclusive, marked as a
  // source table. Errors of opening pass to the caller.
  void Open(intptr_t ClientData, bool WantLive);
  // A zero-filled row buffer of the cursor's record size.
  void InitializeCurRecordBuffer();
  uint8_t* CurRecordBuffer() { return FCurRecordBuffer.data(); }
  // The column's number in the cursor; 0 when there is none. "RecordID" and
  // "RecordHash" are the pseudo fields 65535 and 65534.
  uint16_t FindField(const std::string& SourceFieldName) const;
  std::string FindFirstFieldName(uint16_t& FieldNumber) const;

  // A join of NewJoinType (or a cartesian link) to the target takes the
  // condition and the type; otherwise a new join is appended.
  void AddJoin(TJoinType NewJoinType, TExpToken* NextJoinToken, TSourceTable* NewTargetTable);
  bool IsJoinedTo(TJoinType NewJoinType, const TSourceTable* NewTargetTable) const;
  TJoin* GetJoin(TJoinType NewJoinType, const TSourceTable* NewTargetTable) const;
  // Every target of a typed join gets this table's join order + 1, down the
  // tree.
  void BumpJoinOrders();
  void ReduceJoins();
  void VerifyJoins(bool AllowUnknownTypes);
  // 1 + the index of the last join whose target ExistingJoin depends upon; 0
  // when none: where a join turned around to this table goes.
  int32_t GetJoinPosition(const TJoin* ExistingJoin) const;
  void AddJoinScanTokens(TExpToken* NextJoinToken);

  // ---- Navigation; each answers whether a (joined) row is current ----
  bool FirstRecord();
  bool LastRecord();
  bool NextRecord();
  bool PriorRecord();
  bool RefreshRecord();
  bool FirstRecordRead(TJoinType JoinType);
  bool LastRecordRead(TJoinType JoinType);
  bool NextRecordRead();
  bool PriorRecordRead();
  bool RefreshRecordRead();
  bool PriorJoinReadNext(int32_t JoinPos);
  bool PriorJoinReadPrior(int32_t JoinPos);

  TDataQuery* FDataQuery;
  TDataDirectory* FDataDirectory = nullptr;  // folder opened for this table
  std::string FTableName;      // table name without folder or extension
  std::string FDirectoryName;  // folder written before "\" ("" = the statement's)
  std::string FAliasName;      // correlation name; the table name when none is written
  uint16_t FOutputOrder = 0;   // 1, 2, ... in written order (FROM and JOIN tables)
  uint16_t FJoinOrder = 0;     // order of join processing; 1 = driver
  bool FExclusive = false;     // EXCLUSIVE written after the table
  int32_t FLine = 0;           // position of the table's name
  int32_t FColumn = 0;
  std::unique_ptr<TDataCursor> FDataCursor;  // the table's cursor while open
  int32_t FRecordSize = 0;
  std::vector<uint8_t> FCurRecordBuffer;       // the current row, read by expressions
  std::vector<std::unique_ptr<TJoin>> FJoins;  // joins starting here, in execution order
  bool FBeginOfTable = false;
  bool FEndOfTable = false;
  TExpToken* FJoinScanTokens = nullptr;  // every row read as a join target must pass (owned)
  // The join filter's re-binding left the cursor before its first record:
  // the next FirstRecord starts reading there.
  bool FAtBeginOfView = false;
  // While its join is served by a hash, the rows are read from it, not
  // from the cursor (owned by that join).
  TJoinHash* FJoinHash = nullptr;
  // The join condition its filter could not take (it would compare texts
  // in another locale than the statement's), checked on each row read from
  // the cursor (owned by that join).
  TExpToken* FJoinRowTokens = nullptr;
  // One-table WHERE conditions of a SELECT's inner-joined table that no
  // filter took, checked on each of its rows as it is read so that a row
  // failing them never enters the join; built during one execution (owned).
  TExpToken* FWhereRowTokens = nullptr;
  // Whether the current row passes FWhereRowTokens.
  bool PassesWhereRowCondition();
  // A BLOB of the current row, read since the row was, came from a newer
  // version of the record than the row's fields (the table changed between
  // the two reads): the row never existed as the statement holds it. Its
  // BLOBs are read on copies of the row, so the row itself stays as read.
  // Not for a cursor that keeps its view through changes (a data-changing
  // statement's target, under the statement's own transaction): what is
  // newer there is the statement's own writing, and reading the row again
  // would give the same row.
  bool RowReadAgain() const {
    return FDataCursor != nullptr && !FDataCursor->NoCursorChangeDetection() &&
           FDataCursor->RowsReadAgain() != row_reads_again_mark_;
  }
  // Reads the row that the cursor's view now holds where the current row
  // stood (the current record, or the next one of the view when the
  // current one left it), then steps forward as NextRecord does while that
  // one fails this table's conditions; false past the end.
  bool ReadRowAgain() { return ReadStep(/*forward=*/true, /*again=*/true); }
  // The current row copied into a buffer of the table's own, valid until
  // the next copy: where its BLOBs are opened.
  uint8_t* BlobRowCopy() {
    blob_row_.assign(FCurRecordBuffer.begin(), FCurRecordBuffer.end());
    return blob_row_.data();
  }
  // For one execution the table's rows are the one row its key found
  // before production (point_key_read.h), held in the current row buffer,
  // or none (found false): the reads step over that row or nothing instead
  // of the cursor's view. Ended by EndPointRow.
  void StartPointRow(bool found);
  void EndPointRow() { point_row_.reset(); }

 private:
  // One step of this table alone; false at the end (or start) of the view.
  // With again the first read is the current record again instead of a
  // step. A row found read again (RowReadAgain) while its conditions were
  // tested is read again in turn going forward, and passed over going
  // backward (a row behind it may stand where the view now puts it) or
  // from a join's hash (which holds no newer version of it).
  bool ReadStep(bool forward, bool again = false);
  // The cursor's count of rows read again when the current row was read.
  uint32_t row_reads_again_mark_ = 0;
  std::vector<uint8_t> blob_row_;
  // While StartPointRow holds: the row (empty when none was found), and
  // where the reads stand: -1 before it, 0 on it, 1 past it.
  std::optional<std::vector<uint8_t>> point_row_;
  int point_at_ = -1;
  bool PointStep(bool forward, bool again);
  bool PassesScanCondition();
  bool PassesJoinRowCondition();
  // Initialises every join in order; with stopAtFailure the first failing
  // one ends it. True when all succeeded.
  bool InitializeJoins(bool stopAtFailure);
};

// One edge of a join tree (join_conditions.cpp): from a source table (the
// outer side) to a target (the inner side). For every outer row the
// condition becomes a filter on the target's cursor in which each outer
// column is a constant bound to it, so the target's indexes answer it; a
// new outer row only re-binds those constants (ResetFilter).
class TJoin {
 public:
  TJoin(TSourceTable* Owner, TJoinType JoinType, TExpToken* NextJoinToken,
        TSourceTable* TargetTable);
  // Drops the filter from the target's cursor, then frees the condition.
  ~TJoin();
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;

  TExpToken* JoinTokens() const { return FJoinTokens; }
  // With a condition: takes the type and ANDs the condition on.
  void AddJoinTokens(TJoinType JoinType, TExpToken* NextJoinToken);
  // Mirrors every comparison (operands and >, <, >=, <= exchanged).
  void FlipJoinTokens();
  // Moves what the join cannot serve to the WHERE or the target's scan
  // condition; FJoinTokens becomes null when nothing remains.
  void ReduceJoinExpression();
  bool DependsUpon(const TSourceTable* ParentTable) const;
  // The filter copy of a condition: outer values become constants bound to
  // their outer expressions, the target's columns stand on the left.
  TExpToken* BuildNextJoinFilter(TExpToken* NextToken, intptr_t ClientData,
                                 pEvaluateFieldCallback FieldCallback, int32_t LocaleID);
  // Installs the target's filter at the first outer row, re-binds it later.
  void BuildJoinFilter();
  // Re-binds and positions the target on its first matching row. True when
  // one was found, and for a LEFT OUTER join without one.
  bool InitializeJoin();
  // Drops the target's filter of this execution (none: nothing).
  void DropJoinFilter();

  TSourceTable* FSourceTable;
  TJoinType FJoinType;
  TSourceTable* FTargetTable;
  TExpToken* FJoinTokens;  // owned; null for a cartesian link or when moved away
  TFilter* FJoinFilterHandle = nullptr;  // on the target's cursor
  TOptimizeLevel FJoinOptimizeLevel = olNone;
  bool FScanTokensGenerated = false;

 private:
  // Reduction walk of one node; true when the node was moved away.
  bool ReduceNode(TExpToken* node, bool underOr);
  void MoveToWhere(TExpToken* node);
  void MoveToScan(TExpToken* node);
  // The filter copy's level on the target's cursor, without costs.
  TOptimizeLevel FilterCopyLevel(TExpToken* node);
  // A constant of side's value, typed as reference; re-bound to side on
  // every outer row unless rebound is false.
  TExpToken* BoundConstant(TExpToken* side, TExpToken* reference, intptr_t ClientData,
                           pEvaluateFieldCallback FieldCallback, int32_t LocaleID,
                           bool rebound = true);
  // Evaluates the outer sides of the filter's bound constants for the
  // current outer rows and keeps their values; true when one differs from
  // the last ones kept, or there are none (nothing vouches for the view).
  bool NoteBoundValues();

  // The outer expressions (in FJoinTokens) the filter's constants are
  // re-bound to, and their values at the last binding.
  std::vector<TExpToken*> FBoundSides;
  std::vector<std::vector<uint8_t>> FBoundValues;

  // The hash serving this execution in place of the filter (join_hash.h):
  // from the first outer row when no index serves the condition, otherwise
  // once the outer rows met exceed FHashAfterProbes.
  bool ServeByHash();
  void WriteJoinFilterPlan(const TSourceFilterFacts& facts);
  static constexpr int64_t kHashAfterIndexedProbes = 64;
  static constexpr int64_t kIndexedProbesPerRowRead = 32;
  // Once the hash may take over: whether the outer rows still to come
  // would cost more through the filter than one read of the target. A
  // re-binding costs about as much as reading this many rows into the hash
  // (measured over 3,000-row tables).
  bool HashPaysForOuterRowsLeft() const;
  // A join without a condition: its target's rows, checked against its
  // own per-row conditions once, kept for every outer row (join_hash.h).
  void ServeByRowCopies();
  static constexpr int64_t kRowReadsPerIndexedProbe = 8;
  std::unique_ptr<TJoinHash> FJoinHash;
  std::unique_ptr<TJoinHash> FHashCandidate;  // planned, not built yet
  // The last execution's hash, taken over by the next one instead of a
  // build where it still holds the rows the build would read.
  std::unique_ptr<TJoinHash> FKeptHash;
  // Builds hash, or replaces it by the kept one where that one holds its
  // rows; false when the rows do not fit the budget.
  bool BuildOrTakeKept(std::unique_ptr<TJoinHash>& hash);
  bool FJoinHashDecided = false;
  bool FFilterPlanWritten = false;  // this execution's filter lines are in the plan
  int64_t FProbes = 0;
  int64_t FHashAfterProbes = 0;
  // The target's own view (its WHERE applied, not the join's filter) at the
  // first outer row: what a hash of it would read.
  int64_t FTargetViewRows = 0;
};

// Orders of source tables: by OutputOrder for result columns, by JoinOrder
// for join processing (true when a comes first).
bool SourceTableOutputOrderLess(const TSourceTable* a, const TSourceTable* b);
bool SourceTableJoinOrderLess(const TSourceTable* a, const TSourceTable* b);

// One select-list item.
class TResultField : public TExpObject {
 public:
  explicit TResultField(TDataQuery* Owner) : FDataQuery(Owner) {}
  ~TResultField() override;

  // Stores a different name; while the result name is empty and the name is
  // not "*", it becomes the result name too.
  void SetFieldName(const std::string& name);

  TDataQuery* FDataQuery;
  TSourceTable* FSourceTable = nullptr;  // table of a plain column (prepare time)
  std::string FFieldName;  // column name, or an aggregate's column argument; "*" for all
  uint16_t FFieldNum = 0;  // column number in the source table (prepare time)
  std::string FAliasName;  // correlation name written before the column
  uint8_t FDataType = 0;   // type of the source value (prepare time)
  uint8_t FSubType = 0;
  uint16_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  std::string FResultName;      // the AS name, else filled at prepare time
  bool FAutoResultName = true;  // no AS name was given
  uint16_t FResultNum = 0;      // position in the result table (prepare time)
  uint8_t FResultDataType = 0;  // type of the result column (prepare time)
  uint8_t FResultSubType = 0;
  uint16_t FResultDataSize = 0;
  uint8_t FResultDataDecimals = 0;
  bool FIsExpression = false;  // computed, not a plain column
  TResultCalculation FCalculationType = rcNone;
  uint16_t FCountNum = 0;  // hidden helper columns of AVG and STDDEV (prepare time)
  uint16_t FSumNum = 0;
  bool FCountAll = false;                  // COUNT(*) (prepare time)
  std::string FListSeparator = ",";        // LIST's separator
  bool FIsHidden = false;                  // an aggregate computed inside an expression, not shown
  bool FIsAggregateExpression = false;     // an expression holding aggregates
  std::string FExpressionLiteral;          // the item as written
  TExpToken* FExpressionTokens = nullptr;  // the item's tree (owned)
  std::string FResultExpressionLiteral;    // the AS name as written
  TExpToken* FResultExpressionTokens = nullptr;  // its tree (owned)
};

// One ORDER BY item (GROUP BY items have no direction).
struct TOrderByField {
  explicit TOrderByField(TDataQuery* Owner) : FDataQuery(Owner) {}
  ~TOrderByField();
  TOrderByField(const TOrderByField&) = delete;
  TOrderByField& operator=(const TOrderByField&) = delete;

  TDataQuery* FDataQuery;
  std::string FFieldName;                  // column of a column item
  std::string FAliasName;                  // its correlation name
  uint16_t FFieldNum = 0;                  // 1-based select-list position of an integer item
  bool FDescending = false;                // DESC or DESCENDING
  std::string FExpressionLiteral;          // the item as written
  TExpToken* FExpressionTokens = nullptr;  // owned
};

struct TGroupByField {
  explicit TGroupByField(TDataQuery* Owner) : FDataQuery(Owner) {}
  ~TGroupByField();
  TGroupByField(const TGroupByField&) = delete;
  TGroupByField& operator=(const TGroupByField&) = delete;

  TDataQuery* FDataQuery;
  std::string FFieldName;
  std::string FAliasName;
  uint16_t FFieldNum = 0;
  std::string FExpressionLiteral;
  TExpToken* FExpressionTokens = nullptr;  // owned
};

// A target column of INSERT or UPDATE.
struct TUpdateField {
  explicit TUpdateField(TDataQuery* Owner) : FDataQuery(Owner) {}
  ~TUpdateField();
  TUpdateField(const TUpdateField&) = delete;
  TUpdateField& operator=(const TUpdateField&) = delete;

  TDataQuery* FDataQuery;
  TSourceTable* FSourceTable = nullptr;  // set at prepare time with the type below
  uint16_t FFieldNum = 0;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  uint16_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  std::string FFieldName;  // "*" for all columns
  std::string FAliasName;
  std::string FExpressionLiteral;
  TExpToken* FExpressionTokens = nullptr;  // owned
};

// A value of INSERT VALUES or UPDATE SET.
struct TUpdateValue {
  explicit TUpdateValue(TDataQuery* Owner) : FDataQuery(Owner) {}
  ~TUpdateValue();
  TUpdateValue(const TUpdateValue&) = delete;
  TUpdateValue& operator=(const TUpdateValue&) = delete;

  TDataQuery* FDataQuery;
  std::string FExpressionLiteral;
  TExpToken* FExpressionTokens = nullptr;  // owned
  // A lone constant or parameter is checked against its column by its type
  // alone: the type it last passed with passes again (a text for a date or
  // time column is read, and never taken as passed).
  bool FTypeVerified = false;
  uint8_t FVerifiedDataType = 0;
  uint8_t FVerifiedSubType = 0;
  int32_t FVerifiedDataSize = 0;

  // Whether a lone value of this type last passed its checks.
  bool PassedWithType(uint8_t DataType, uint8_t SubType, int32_t DataSize) const {
    return FTypeVerified && FVerifiedDataType == DataType && FVerifiedSubType == SubType &&
           FVerifiedDataSize == DataSize;
  }
};

// An explicit JOIN ... ON before the optimizer turns it into a join.
struct TJoinExpression {
  TJoinExpression(TDataQuery* Owner, TJoinType JoinType, TExpToken* NextJoinToken,
                  TSourceTable* TargetTable)
      : FDataQuery(Owner),
        FJoinType(JoinType),
        FTargetTable(TargetTable),
        FJoinTokens(NextJoinToken) {}
  ~TJoinExpression();
  TJoinExpression(const TJoinExpression&) = delete;
  TJoinExpression& operator=(const TJoinExpression&) = delete;

  TDataQuery* FDataQuery;
  TJoinType FJoinType;         // jtInner, jtLeftOuter or jtRightOuter
  TSourceTable* FTargetTable;  // the table after JOIN (owned by the node's source tables)
  TExpToken* FJoinTokens;      // the ON condition (owned)
};

// A column of CREATE TABLE, or one column alteration of ALTER TABLE.
struct TCreateField {
  explicit TCreateField(TDataQuery* Owner) : FDataQuery(Owner) {}
  ~TCreateField();
  TCreateField(const TCreateField&) = delete;
  TCreateField& operator=(const TCreateField&) = delete;

  TDataQuery* FDataQuery;
  std::string FFieldName;     // the column's name
  std::string FNewFieldName;  // REDEFINE's new name ("" keeps the name)
  uint16_t FFieldNum = 0;     // prepare time
  uint8_t FDataType = 0;      // from the SQL type; 0 when none was written
  uint8_t FSubType = 0;
  uint16_t FLength = 0;   // CHAR/VARCHAR/WIDECHAR(n), BYTES/VARBYTES(n)
  uint8_t FDecimals = 0;  // scale of DECIMAL(p, s)
  std::string FDescription;
  bool FDescriptionSet = false;
  bool FRequired = false;  // NOT NULL (true) or NULLABLE (false)
  bool FRequiredSet = false;
  uint8_t FCharCase = 0;  // 0 NOCHANGE, 1 LOWER, 2 UPPER
  bool FCharCaseSet = false;
  uint8_t FCompression = 0;  // COMPRESS level
  bool FCompressionSet = false;
  std::string FMinimumValue;  // MIN / MINIMUM literal text
  bool FMinimumValueSet = false;
  std::string FMaximumValue;  // MAX / MAXIMUM literal text
  bool FMaximumValueSet = false;
  std::string FDefaultValue;  // DEFAULT literal text
  bool FDefaultValueSet = false;
  bool FAddField = false;                     // ALTER TABLE ADD
  bool FRedefineField = false;                // ALTER TABLE REDEFINE
  bool FDropField = false;                    // ALTER TABLE DROP
  uint16_t FAtPos = 0;                        // AT position; 0 when not given
  std::string FExpressionLiteral;             // the name read last
  TExpToken* FExpressionTokens = nullptr;     // the name's node with the type (owned)
  std::string FNewExpressionLiteral;          // left empty
  TExpToken* FNewExpressionTokens = nullptr;  // REDEFINE's new name node (owned)
  bool FOnlyIfExists = false;                 // REDEFINE/DROP ... IF EXISTS
  bool FOnlyIfNotExists = false;              // ADD ... IF NOT EXISTS
};

// One key field of an index item.
struct TCreateIndexField {
  explicit TCreateIndexField(TDataQuery* Owner) : FDataQuery(Owner) {}
  ~TCreateIndexField();
  TCreateIndexField(const TCreateIndexField&) = delete;
  TCreateIndexField& operator=(const TCreateIndexField&) = delete;

  TDataQuery* FDataQuery;
  std::string FFieldName;
  bool FDescending = false;
  std::string FExpressionLiteral;          // as written
  TExpToken* FExpressionTokens = nullptr;  // owned
};

// An index of CREATE INDEX, a PRIMARY KEY or UNIQUE clause, an ALTER TABLE
// primary-key alteration, or the TEXT INDEX option.
struct TCreateIndex {
  explicit TCreateIndex(TDataQuery* Owner) : FDataQuery(Owner) {}
  TCreateIndex(const TCreateIndex&) = delete;
  TCreateIndex& operator=(const TCreateIndex&) = delete;

  TDataQuery* FDataQuery;
  std::string FIndexName;                                       // "" for a primary key
  std::vector<std::unique_ptr<TCreateIndexField>> FFieldsList;  // key fields as written
  bool FUnique = false;
  bool FCaseInsensitive = false;  // NOCASE
  uint8_t FCompressionLevel = 0;  // 0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
  bool FNoKeyStats = false;
  bool FAddIndex = false;       // ALTER TABLE ADD PRIMARY KEY
  bool FRedefineIndex = false;  // ALTER TABLE REDEFINE PRIMARY KEY
  bool FDropIndex = false;      // ALTER TABLE DROP PRIMARY KEY
  bool FTextIndex = false;      // reserved; the parser leaves it false
  bool FPrimaryKey = false;     // written as PRIMARY KEY (column or table clause)
  int32_t FLine = 0;            // position of the clause
  int32_t FColumn = 0;
};

// A list of correlation names kept sorted without regard to case.
class TSourceAliasStringList {
 public:
  explicit TSourceAliasStringList(bool AllowDuplicates = false) : duplicates_(AllowDuplicates) {}
  // Inserts at its sorted place; a name already listed is not added again
  // unless duplicates are allowed.
  void Add(const std::string& name);
  // True on a match, with the first matching position in index; otherwise
  // the insertion position.
  bool Find(const std::string& name, int32_t& index) const;
  void Sort();
  const std::vector<std::string>& Items() const { return items_; }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }

 private:
  std::vector<std::string> items_;
  bool duplicates_;
};

// The automatic primary index: the record ID alone.
bool IsAutomaticPrimaryIndex(const TIndexDefinition& index);

// ---- The node ----

class TDataQuery : public TExpQueryClient {
 public:
  // (query_node_life.cpp) The defaults below; the owned lists start empty.
  explicit TDataQuery(TQueryStatement* Owner);
  // Frees in a fixed order: lists of names, joins then source tables, extra
  // tables, join expressions, the result table and its folder, result
  // fields, update items, create items, definitions, ORDER BY and GROUP BY
  // items, the condition trees, the sub-queries, the merge partners.
  ~TDataQuery() override;
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // ---- Tree (data_query.cpp) ----
  void AddSubQuery(std::unique_ptr<TExpQueryClient> subQuery) override;
  void AddMergeQuery(std::unique_ptr<TDataQuery> mergeQuery);
  // The driver of the join order (the first table before preparation).
  TSourceTable* MasterSourceTable() const { return FRun.JoinOrder().Driver(); }
  // The source tables in join order; Clauses().SourceTables keeps the
  // order they were written in.
  const TJoinOrder& JoinOrder() const { return FRun.JoinOrder(); }
  TDataDirectory* DataDirectory() const;
  TDataSession* DataSession() const;
  bool GeneratePlan() const;
  uint8_t ProgressPercent() const;

  // ---- Walks ----
  // (sql_parse_walk.cpp) Parses this node's statement from the parser's
  // current token; nothing when the node is open.
  void ParseQuery(TExpQueryClient* callingQuery) override;
  // (query_walks.cpp) Sub-queries, merge partners, then this node by kind.
  void PrepareQuery();
  // (query_walks.cpp) Runs the node; false when the abort-progress callback
  // stopped it or one of its sub-nodes. ResultSet receives a SELECT's result
  // cursor and nil otherwise.
  bool ExecuteQuery(TDataCursor*& ResultSet);

  // ---- The plan and the run ----
  // What preparation decided (statement_plan.h); only preparation writes
  // it, and executions leave it as it is.
  const TStatementPlan& Plan() const { return FPlan; }
  // The state of this node's current or last execution (statement_run.h);
  // every SELECT, INSERT, UPDATE and DELETE execution resets it first.
  TStatementRun& Run() { return FRun; }
  const TStatementRun& Run() const { return FRun; }
  // The table options the statement wrote (table_options.h); only the
  // parser writes them.
  const TStatementTableOptions& TableOptions() const { return FTableOptions; }
  // EXPORT and IMPORT's options (transfer_options.h); only the parser
  // writes them.
  const TTextTransferOptions& TransferOptions() const { return FTransferOptions; }
  // A SELECT's clauses (select_clauses.h); only the parser and this node's
  // preparation write them.
  const TSelectClauses& Clauses() const { return FClauses; }
  // What a SELECT's text says of its rows (select_shape.h); only the
  // parser and this node's preparation write it.
  const TSelectShape& Shape() const { return FShape; }
  // COMMIT INTERVAL and FLUSH (commit_options.h); only the parser writes
  // them.
  const TStatementCommitOptions& CommitOptions() const { return FCommitOptions; }
  // The target, names and options of a table definition or maintenance
  // statement, and START TRANSACTION's tables (ddl_clauses.h); only the
  // parser writes them.
  const TDdlClauses& DdlClauses() const { return FDdlClauses; }
  // What DDL preparation built for the cursor (ddl_clauses.h); only that
  // preparation writes it.
  const TTableDefinitions& TableDefinitions() const { return FTableDefinitions; }
  // INSERT's and UPDATE's target columns and values (update_clauses.h);
  // only the parser and this node's preparation write them.
  const TUpdateClauses& UpdateClauses() const { return FUpdateClauses; }

  // ---- Interfaces of the expression language ----
  void SetWantLiveResult(bool value) override { FShape.WantLiveResult = value; }
  void SetSubSelectType(TSubSelectType value) override { FShape.SubSelectType = value; }
  std::string StatementText() const override { return FStatementText; }
  // (query_node_life.cpp) A source table of the node's own, for
  // LASTAUTOINC and IDENT_CURRENT.
  TExpSourceTableClient* AddExtraTable(const std::string& tableName) override;
  // (sub_select.cpp)
  void BuildSubSelectFilter(TExpToken* inNode) override;
  bool SubSelectHolds(TExpToken* inNode) override;
  // (data_query.cpp)
  TExpCursorClient* ResultTable() const override;

  // ---- Plan (query_plan.cpp) ----
  // One plan entry, wrapped at 80 columns (see WrapPlanText).
  void AddPlanLine(const std::string& text);

  // ---- SELECT plan sections (select_plan.cpp); nothing without a plan ----
  // "Result Set Generation": live (in place) or canned, with the grouping
  // of the result table's index 1 and the order of its index 0.
  void WriteResultSetGeneration();
  // "Scan Expression Execution", when part of WHERE runs row by row.
  void WriteScanExpressionSection();
  // "Join Execution", for a joined result.
  void WriteJoinExecutionSection();

  // ---- Table definition and maintenance statements ----
  // (data_query.cpp) FResultTable becomes a new, closed cursor (owned) and
  // FResultDataDirectory its folder (opened for it unless it is the
  // statement's own). With a table name written (INTO, or the statement's
  // target), the folder part before the last delimiter (a backslash counts
  // as "/") names "Memory" or a folder path, and without one the table is
  // the statement folder's; without a name, a free temporary name in the
  // session's private folder, reported in errors as "query (" + name + ")".
  // The data-file extension is removed. NameLater leaves a private result
  // unnamed: a spare result of its shape brings its own name, and
  // NamePrivateResult names it where none does, or before an error.
  void LocateResultTable(bool NameLater = false);
  void NamePrivateResult();
  // (ddl_prepare.cpp) Definitions for the cursor (TableDefinitions()): at
  // most 1,024 fields (more is 9492, raised while the list is built), index
  // 0 the primary index, 1 to IndexCount (at most 30) the secondary ones,
  // 31 the full-text index. A written PRIMARY KEY is always index 0;
  // without one the first UNIQUE column is. CREATE INDEX and ALTER TABLE
  // open their table exclusively while they prepare and close it on every
  // way out.
  void PrepareCreateTable();
  void PrepareCreateIndex();
  void PrepareAlterTable();
  // (ddl_execute.cpp) Runs statement kinds 5 to 17 on FResultTable, which
  // is closed again on every way out. Cursor errors pass unchanged.
  void ExecuteTableStatement();

  // ---- INSERT, UPDATE and DELETE (dml_prepare.cpp, dml_execute.cpp) ----
  // The target is the first source table as written (FOutputOrder 1); an
  // UPDATE with FROM and a DELETE of several tables join the others to it
  // as a canned SELECT does, and their WHERE runs as a canned SELECT's:
  // the optimized pass, the join ordering, then the other pass.
  //
  // Preparation opens the source tables (the target writable), verifies
  // the target columns ("*" only for INSERT) and their values. Errors are
  // the verifier's (11949) at the offending item.
  void PrepareInsert();
  void PrepareUpdate();
  void PrepareDelete();
  void VerifyUpdateFields(bool AllowAllColumns);
  // The target columns for "*": every stored field that is not hidden, in
  // field order, appended, positioned at the "*".
  void ExpandTableUpdateFields(TSourceTable* Table, int32_t Line, int32_t Column);
  void VerifyUpdateValues(bool AllowUnknownTypes);
  // One value per visible column of the SELECT (the INSERT's only
  // sub-query): a column node reading that column, by its result number,
  // from a row of the SELECT's result (a live result's cursor lists the
  // result columns first, computed ones evaluated).
  void BuildInsertSelectValues();
  // Change detection of every cursor on the target table (itself and any
  // source table naming the same table of the same folder) off or on.
  void SetTargetChangeDetection(bool Suppress);
  TSourceTable* TargetSourceTable() const;

  // Execution. The statement's own transaction, restricted to the target,
  // runs when the target's folder is in none and commits every
  // CommitOptions().Interval rows; an error or an abort rolls it back to the last
  // interval commit, cancels an open edit and restores change detection.
  // Each answers false when the abort-progress callback stopped it.
  void ExecuteInsertValues();
  // (bound_insert.cpp) An INSERT ... VALUES of lone parameters, executed
  // with Binding: when the parameters go from the caller's buffer into the
  // target record as they are (see TBoundInsert), binds them, appends the
  // record and takes the execution time as the execute walk would, and
  // answers true. False leaves everything to the general binding and walk.
  bool ExecuteInsertBound(const TParameterBinding& Binding);
  // The parameters are bound, or the statement runs, the general way: what
  // ExecuteInsertBound knew of the parameters' nodes no longer holds.
  void ForgetBoundInsert();
  // Every row of the SELECT's result that is not deleted, read from the
  // beginning, becomes a new record.
  bool ExecuteInsertSelect(TDmlCommits& Commits);
  bool ExecuteUpdate(TDmlCommits& Commits);
  bool ExecuteDelete(TDmlCommits& Commits);

  // ---- Errors, saving and callback relays (data_query.cpp) ----
  [[noreturn]] void ExecuteError(const std::string& message) const;
  // (saved_result.cpp) The executed result's visible columns and rows
  // copied into a new table with the indexes on them (the cursor's
  // CopyTable); progress goes to the statement's callback.
  void SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                         bool SendProgress);
  // The relays take the node as client data and call the statement's
  // installed callback with the statement's client data.
  static bool AbortProgressRelay(intptr_t ClientData, uint16_t PercentDone, bool& Abort);
  static bool ProgressRelay(intptr_t ClientData, uint16_t PercentDone);
  static bool SteppedProgressRelay(intptr_t ClientData, const std::string& Step,
                                   uint16_t PercentDone);
  static bool DataLostRelay(intptr_t ClientData, uint8_t Cause, const std::string& ContextInfo,
                            bool& Continue, bool& StopAsking);
  static bool LogRelay(intptr_t ClientData, const std::string& Message);

  // Raises the verifier's "Duplicate table or table correlation name" at
  // the earlier table when another table of the node has table's
  // correlation name.
  void CheckDuplicateCorrelationName(const TSourceTable* table);

  // ---- Result columns and name lookups (result_columns.cpp) ----
  // Expands "*", types, names and binds the select list, then checks it
  // against GROUP BY, an IN sub-select and the merge partners. Errors are
  // the verifier's (11949) at the offending item.
  void VerifySelectColumns();
  // Its steps: "*" and "alias.*" expanded where they stand; the columns'
  // types; their names and source tables (true when an aggregate expression
  // is among them); the merge partners' columns against these.
  void ExpandSelectStars(TExpressionVerifier& verifier);
  void VerifySelectColumnTypes(TExpressionVerifier& verifier);
  bool BindSelectColumns(TExpressionVerifier& verifier);
  void CheckMergePartnerColumns(TExpressionVerifier& verifier);
  // The automatic (or written) name of a result column, made unique among
  // the columns before it with "_" + k.
  std::string BuildResultName(const std::string& FieldName, const std::string& ResultName,
                              const TResultField* ResultField, TResultCalculation Calculation);
  // Base + Suffix in at most 60 characters; the base loses characters from
  // its front.
  static void AppendNameSuffix(const std::string& Base, const std::string& Suffix,
                               std::string& Value);
  void ExpandTableColumns(TSourceTable* Table, int32_t& Position, int32_t Line, int32_t Column);
  void ReplaceAggregateReferences(TExpToken* Token);
  void VerifyOrderByColumns();
  void VerifyGroupByColumns();
  void VerifyDistinctColumns();
  TSourceTable* FindSourceTable(const std::string& AliasName, const std::string& FieldName,
                                bool AllowEmptyName, uint16_t& FieldNumber) const;
  TSourceTable* FindSourceTableByAlias(const std::string& AliasName) const;
  TResultField* FindResultField(bool IncludeAggregates, const std::string& FieldName,
                                const std::string& AliasName, uint16_t& ResultNum) const;
  TResultField* FindResultFieldByExpression(const TExpToken* Token) const;
  // Join-tree lookups over the joins of every source table.
  TSourceTable* FindJoinParent(TJoinType JoinType, const TSourceTable* Table) const;
  bool HasInnerJoinParent(const TSourceTable* Table) const;
  bool InnerChainHasJoinOfType(TJoinType JoinType, const TSourceTable* Table) const;
  TSourceTable* FindJoinRoot(TSourceTable* Table) const;
  bool IsTargetOfOtherJoin(const TJoin* Join, const TSourceTable* Table) const;

  // ---- Tables a condition refers to (condition_aliases.cpp) ----
  // The correlation names Token refers to ("a" or "a;b"); ManyTables when
  // it mixes tables other than as the two sides of one comparison.
  std::string GetReferencedAliases(TExpToken* Token, bool& ManyTables);
  static std::string MergeAliases(const std::string& Left, const std::string& Right,
                                  bool& Different);
  bool ContainsJoinComparison(TExpToken* Token);
  // Tree := Tree AND Condition, for the conditions the statement gathers
  // (scan, join and WHERE chains). A chain of more ANDs than a parsed
  // expression may be high (kMaxExpressionHeight) raises the parser's
  // nesting error at Condition, which the chain then owns: the chains are
  // evaluated recursively.
  void AppendCondition(TExpToken*& Tree, TExpToken* Condition) const;

  // ---- WHERE analysis and preparation (where_optimizer.cpp) ----
  // Preparation steps, in this order.
  void LinkSourceTables();
  void AddJoinExpressions();
  void ConvertRightOuterJoins();
  void VerifyWhereExpression(bool AllowUnknownTypes);
  void ExtractJoinsFromWhere();
  void VerifyHavingExpression(bool AllowUnknownTypes);
  void ReplaceHavingAggregates();
  void SortSourceTables();
  void RenumberJoinOrders();
  void RemoveRedundantJoins();
  void VerifyScanExpression(bool AllowUnknownTypes);
  void VerifyAllJoins(bool AllowUnknownTypes);
  void ReduceAllJoins();
  // Join-tree surgery.
  void RerootJoinTree(TSourceTable* Table, TJoinType JoinType);
  // Whether every column of tree belongs to a table joined no later than
  // target.
  static bool RefersOnlyToEarlierTables(const TExpToken* tree, const TSourceTable* target);
  void MoveSourceTable(TSourceTable* Table, TSourceTable* Before);
  // Verifies a condition as Boolean with a column resolver; raises the
  // verifier's error at (line, column) with message.
  void VerifyCondition(TExpToken* Token, pVerifyFieldCallback Resolver, bool AllowUnknownTypes);
  // (data_query.cpp)
  [[noreturn]] void VerifierError(int32_t Line, int32_t Column, const std::string& Message) const;
  // (result_columns.cpp) A column among the source tables, bound to it.
  static bool ResolveSelectColumn(intptr_t ClientData, TExpToken* FieldToken);
  static bool ResolveConditionColumn(intptr_t ClientData, TExpToken* FieldToken);
  static bool ResolveHavingAggregateColumn(intptr_t ClientData, TExpToken* FieldToken);
  static bool ResolveHavingResultColumn(intptr_t ClientData, TExpToken* FieldToken);
  // Resolves a column among its table's stored definitions, not the
  // cursor's field list: a live result's cursor lists the result columns
  // under their result names, and its conditions are bound to the stored
  // columns (select_execute.cpp).
  static bool ResolveStoredColumn(intptr_t ClientData, TExpToken* FieldToken);

  // ---- WHERE execution and join ordering (join_ordering.cpp) ----
  void WriteWhereHeader();
  void ApplyWhereConditions(bool OptimizedPass);
  // Aliases: the condition's referenced aliases when the caller has them.
  void ApplyWhereCondition(TExpToken* Condition, bool OptimizedPass,
                           const std::string* Aliases = nullptr);
  TOptimizeLevel EvaluateJoinOptimizeLevels();
  void OptimizeJoinOrder();
  std::string DescribeJoins() const;
  bool CanChooseSmallerDriver(TSourceTable*& Candidate);
  void ChooseSmallerDriver(TSourceTable* Candidate);
  void RestoreDriver(TSourceTable* Driver);
  bool JoinConditionsInOrder();
  // A SELECT of several tables: each AND operand of the scan condition
  // whose columns are all of one table that no outer join reaches (an IN
  // sub-select's among them, whose sub-select runs once per execution) is
  // checked as that table's rows are read, so a row failing it never
  // enters the join; the scan keeps the other operands for this execution.
  // A plan keeps the whole scan on the joined rows: the sub-select's plan
  // lines are written at its first test.
  void MoveOneTableScanConditions();
  // The filters of the previous execution go: join filters, then every
  // WHERE filter of the source tables.
  void DropSourceFilters();

  // ---- SELECT preparation (select_prepare.cpp) ----
  // Opens the tables, verifies and names the result columns, decides live
  // or canned and, canned, creates the result table. Errors are the
  // verifier's (11949) and those of opening and creating tables.
  void PrepareSelect();
  void OpenSourceTables();
  void OpenExtraTables();
  void InitializeSourceRecordBuffers();
  bool IsSingleRowResult() const;
  bool IsSimpleFunctionResult();
  void FindOrderByIndex();
  bool CanProduceLiveResult() const;
  // Some source table names the same folder and table (without regard to
  // case).
  bool SourceTablesInclude(const TSourceTable* Table) const;
  void MapLiveResultFields();
  void DefineResultTable();
  // Its steps: the result and helper columns; index 0 and the "GroupBy" or
  // "Distinct" index (returns the number of indexes past index 0); the
  // table made of them.
  void DefineResultColumns(std::vector<TFieldDefinition>& fields);
  uint8_t DefineResultIndexes(std::vector<TIndexDefinition>& indexes);
  void CreateResultTable(std::vector<TFieldDefinition>& fields,
                         std::vector<TIndexDefinition>& indexes, uint8_t indexCount);
  // AVG results of 32 bits (Integer, Date, Time) sum in a 64-bit helper.
  static bool AverageNeedsWideSum(const TResultField& Field);
  // Refreshes every source cursor, writing "Tables Involved" with a plan.
  void DescribeTablesInvolved();
  // 11950 for an extra table without a cursor.
  void RefreshExtraTables();

  // ---- Field callbacks and evaluation; DML uses these too
  // (select_evaluation.cpp) ----
  // ClientData is the node. The same as ReadSourceField, for the re-binding
  // of sub-select filters against the outer statement's current row.
  static bool ReadOuterSourceField(intptr_t ClientData, uint8_t* RecordData,
                                   TExpToken* FieldToken);
  // The result column numbered FieldToken->FieldNumber from RecordData, a
  // record buffer of the result table of the node given as ClientData.
  static bool ReadResultField(intptr_t ClientData, uint8_t* RecordData, TExpToken* FieldToken);
  // A tree without columns.
  void EvaluateConstantExpression(TExpToken* Token);
  // Against RecordBuffer, a row of Query's result table.
  void EvaluateOnResultRow(TDataQuery* Query, uint8_t* RecordBuffer, TExpToken* Token);
  // Against the current joined row of the source tables.
  void EvaluateOnSourceRow(TExpToken* Token);
  // HAVING on a result row: true only when the condition is True.
  bool EvaluateHaving(uint8_t* RecordBuffer);

  // ---- Row production (select_execute.cpp, a file per producer,
  // select_aggregates.cpp, select_merge.cpp); producers answer false when
  // aborted ----
  // Runs the producer the plan recorded.
  bool ProduceRows();
  bool ProduceIdentityRow();
  bool ProduceSingleGroupedRow();
  bool ProducePlainRows();
  bool ProduceGroupedRows();
  bool ProduceDistinctRows();
  void MergeResults();
  void AddMergeIndex(TMergeType MergeType);
  void DropMergeIndex();
  void FillResultRow(uint8_t* RecordBuffer);
  // While rows are produced, the plain columns whose source column has
  // the result column's type and size are copied byte for byte; the plan
  // holds only for the current production (select_aggregates.cpp).
  // The row expressions of numbers over source columns run as compiled
  // programs for the same production (numeric_program.h).
  // So are the folds of MergeGroupRow when every aggregate is a SUM,
  // RUNSUM, MIN, MAX or COUNT.
  void PrepareFillPlan();
  // The fill plan's runs of columns that lie side by side on both sides.
  void PlanFillRuns();
  void ClearFillPlan() { FRun.ClearFillPlan(); }
  void EvaluateRowExpressions(uint8_t* RecordBuffer);
  // One input value (Type, in Buffer of at least 513 bytes) into the value
  // the accumulator of Field starts from, in place.
  void PrepareAggregateValue(const TResultField& Field, TResultCalculation Calculation,
                             uint8_t Type, uint8_t* Buffer);
  void MergeGroupRow(uint8_t* NewRow, uint8_t* GroupRow);
  // Folds NewValue into GroupValue, both of DataType.
  void CombineAggregateValue(TResultCalculation Calculation, uint8_t DataType, bool GroupIsNull,
                             uint8_t* GroupValue, const uint8_t* NewValue, uint8_t Decimals);
  void FinishAggregates(uint8_t* RecordBuffer);
  void EvaluateAggregateExpressions(uint8_t* RecordBuffer);
  void CopyRunningSums(const uint8_t* From, uint8_t* To);
  void AddRunningSums(uint8_t* Running, uint8_t* Row);
  bool RowLimitReached(int32_t Count) const;
  void InsertTopRow(uint8_t* RecordBuffer, uint8_t* Scratch);
  void ReleaseSourceBlobs();
  // Some table's current row was read again (TSourceTable::RowReadAgain)
  // since it was read.
  bool JoinedRowReadAgain() const;
  // After JoinedRowReadAgain: one table alone reads its row again
  // (ReadRowAgain); a joined row is passed over, since the rows of the
  // tables joined to it were found for the row as first read.
  bool ReadJoinedRowAgain();

  // ---- IN sub-selects (sub_select.cpp) ----
  // The filter tree of one IN test: the sub-select's column = a constant
  // of the outer value (argument 0) in the column's type, bound to it.
  static TExpToken* BuildSubSelectFilterExpression(TExpToken* Token, intptr_t ClientData,
                                                   pEvaluateFieldCallback FieldCallback,
                                                   int32_t LocaleID);

  // ---- Joined rows (source_tables.cpp) ----
  // (source_rows.cpp) Column values of the current joined row: the node's
  // DataSource is its TSourceTable; a node without one reads as NULL.
  static bool ReadSourceField(intptr_t ClientData, uint8_t* RecordData, TExpToken* FieldToken);
  bool EvaluateScanExpression();
  bool EvaluateTempScanExpression();
  bool FirstJoinedRow();
  bool LastJoinedRow();
  bool NextJoinedRow();
  bool PriorJoinedRow();
  bool RefreshJoinedRow();

  // Off, an UPDATE hashes each record as it posts it instead of deferring
  // the hashes to work them in groups (ChangeTargetRows): tests compare the
  // two ways.
  static inline bool FGroupRecordHashes = true;
  // Off, ORDER BY ... TOP n keeps its rows in the result table as they come
  // instead of holding the first n in memory (top_rows.h): tests compare
  // the two ways.
  static inline bool FTopRowsHeld = true;
  // Off, the row-by-row WHERE conditions are evaluated through their trees
  // instead of compiled programs (condition_program.h): tests compare the
  // two ways.
  static inline bool FCompiledConditions = true;
  // Off, a SELECT by a whole unique key filters its table as any other
  // WHERE does instead of reading its row by one search of the key
  // (point_key_read.h): tests compare the two ways.
  static inline bool FPointKeyReads = true;
  // Off, a set-operation partner answered on its own table's cursor
  // filters its table before the merge reads the rows it kept, instead of
  // the merge checking each row as it reads it: tests compare the two ways.
  static inline bool FPartnerRowsCheckedOnMerge = true;

  // ---- Fields ----
  TQueryStatement* FQueryStatement;                        // the statement the node belongs to
  TDataQuery* FParentQuery = nullptr;                      // the enclosing node; null for the root
  std::vector<std::unique_ptr<TDataQuery>> FSubQueries;    // sub-selects in parse order
  std::vector<std::unique_ptr<TDataQuery>> FMergeQueries;  // set-operation partners
  uint8_t FQueryType = 0;                                  // statement kind (qt...)
  int32_t FMaxNumOfRows = -1;                              // row limit; -1 none
  TDataDirectory* FResultDataDirectory = nullptr;            // folder of the result/target table
  // Its cursor: the node's own (owned_result_), or the master source
  // table's for a result in place.
  TDataCursor* FResultTable = nullptr;
  std::vector<std::unique_ptr<TSourceTable>> FExtraTables;   // LASTAUTOINC, IDENT_CURRENT
  TExpToken* FWhereExpressionTokens = nullptr;  // owned trees
  TExpToken* FHavingExpressionTokens = nullptr;
  TExpToken* FScanExpressionTokens = nullptr;
  // The locale the statement compares texts in: its LOCALE option when
  // written, otherwise its first source table's (set by preparation).
  int32_t FLocaleID = 0;
  int32_t FTopRows = -1;     // TOP n
  int32_t FRangeStart = -1;  // no statement sets these
  int32_t FRangeEnd = -1;
  std::string FStatementText;           // this node's own text as written
  // Where a source column's bytes are, for a program (source_rows.cpp).
  static bool PlaceSourceColumn(intptr_t ClientData, const TExpToken& FieldToken,
                                TNumericProgram::TColumnPlace& Place);

 private:
  friend class TSqlParser;
  // A join's condition that goes back to WHERE marks the node's WHERE
  // given (join_conditions.cpp).
  friend class TJoin;

  // (execution_start.cpp) Drops the join and source filters of the previous
  // execution and clears the end-of-table flags.
  void ResetSourceFilters();
  // What every SELECT, INSERT, UPDATE and DELETE execution starts with: the
  // source filters of the previous one go and the run is reset.
  void ClearPreviousExecution();
  // (select_execute.cpp)
  void ExecuteSelect(TDataCursor*& ResultSet, bool& Result);
  // (data_query.cpp)
  void ExecuteTransactionStatement();
  // (where_optimizer.cpp) Takes what it can out of the WHERE node in Slot
  // into joins or the scan condition; true when the node left the WHERE.
  template <class Slot>
  static bool ExtractNode(TDataQuery& q, Slot& slot);
  // (dml_execute.cpp) The execute walk's INSERT, UPDATE and DELETE steps;
  // false when the abort-progress callback stopped the statement.
  bool ExecuteDataChange();
  // The record of an INSERT ... VALUES: the table's defaults, then Fill's
  // values, appended; rows affected 1 after the append.
  void AppendInsertRecord(const std::function<void(TDataCursor&, uint8_t*)>& Fill);
  // One target column's value into Record (INSERT or UPDATE).
  void WriteTargetValue(TDataCursor& Cursor, uint8_t* Record, const TUpdateField& Field,
                        TUpdateValue& Value, bool Update);
  // WHERE, join ordering and the scan section of UPDATE and DELETE.
  void ApplyDataChangeConditions();
  // The walk of UPDATE and DELETE over the joined rows.
  bool ChangeTargetRows(bool Delete, TDmlCommits& Commits);
  // Locks, changes and writes the target's current row; Edit is the
  // working record. Values (one per SET value) holds the values compiled
  // for the walk; an empty program's value is evaluated.
  // Stored holds, per SET column, the target field a value of its own type
  // goes into as it is (null: the general write).
  void ModifyTargetRow(TSourceTable& Target, std::vector<uint8_t>& Edit,
                       std::vector<TNumericProgram>& Values,
                       const std::vector<const TFieldDefinition*>& Stored);
  // The joined and WHERE preparation UPDATE and DELETE share, before and
  // after their target columns are verified.
  void PrepareDataChangeJoins();
  void VerifyDataChangeConditions();
  // (select_plan.cpp) The order line of an existing index of the master
  // table.
  std::string OrderIndexPlanLine() const;
  // (query_plan.cpp)
  void WriteHeading();
  void WriteFooter();
  void FreeResultTable();
  // (ddl_prepare.cpp)
  void FreeDefinitions();
  // 9492 for the target table.
  [[noreturn]] void FieldLimitError() const;
  // The table's definitions as stored, as one byte image.
  static std::vector<uint8_t> DefinitionsImage(TDataCursor& Cursor);
  // Whether the target table is there now.
  bool TargetExists();
  // (ddl_execute.cpp) FResultTable, closed, with the flags every execution
  // sets.
  TDataCursor& TargetCursor(bool Exclusive);
  // CREATE and ALTER TABLE's settings and definitions as the cursor takes
  // them: the written options over a new table's defaults, or over the
  // altered table's header as preparation found it.
  TTableSettings StatementSettings() const;
  // The header values of a SELECT's result table: the written options over
  // a new table's defaults in the statement's locale, with the BLOB block
  // size preparation chose and no counter.
  TTableSettings HeaderSettings() const;
  void ExecuteCreateTable();
  void ExecuteCreateIndex();
  void ExecuteAlterTable();
  void ExecuteEmptyTable();
  void ExecuteOptimizeTable();
  void ExecuteExportImportTable();
  void ExecuteRepairTable();
  void ExecuteUpgradeTable();
  void ExecuteDropTable();
  void ExecuteRenameTable();
  void ExecuteDropIndex();

  // FResultDataDirectory was opened for the result and is closed with it.
  bool result_directory_opened_ = false;
  // The result or target cursor the node made; FResultTable points at it
  // while it lives. A result in place is the source table's and not held
  // here.
  std::unique_ptr<TDataCursor> owned_result_;
  TStatementTableOptions FTableOptions;
  TTextTransferOptions FTransferOptions;
  TSelectClauses FClauses;
  TSelectShape FShape;
  TStatementCommitOptions FCommitOptions;
  TDdlClauses FDdlClauses;
  TTableDefinitions FTableDefinitions;
  TUpdateClauses FUpdateClauses;
  // ALTER TABLE: the header values of the table as its preparation found
  // them, which the options the statement leaves unwritten keep.
  TTableSettings alter_unwritten_settings_;
  TStatementPlan FPlan;
  TStatementRun FRun;
  // How the parameters of an INSERT ... VALUES go into its record, from its
  // first execution with parameters on.
  std::unique_ptr<TBoundInsert> FBoundInsert;
  // The one-table conditions of a canned SELECT's (or a change's) WHERE, each with the
  // correlation name it refers to, in the order ApplyWhereConditions meets
  // them (WhereSplit). Preparation fixes the tree and the tables its columns
  // name, and no execution changes either (binding the parameters again
  // binds the same columns), so the split made by the first execution
  // serves every later one. Kept for the tree at where_split_root_ only.
  struct TWhereCondition {
    TExpToken* Node;
    std::string Aliases;
  };
  std::vector<TWhereCondition> where_split_;
  const TExpToken* where_split_root_ = nullptr;
  const std::vector<TWhereCondition>& WhereSplit();
  // The filter copy of the one condition of a kept SELECT, UPDATE or
  // DELETE of one table, kept between executions (kept_where_filter.h). Freed after the source
  // tables' cursors, whose filters may hold it.
  std::unique_ptr<TKeptWhereFilter> kept_where_;
  // The kept copy bound to this execution's values, when it stands for
  // Condition on cursor; null (and the copy dropped) otherwise.
  TKeptWhereFilter* BoundKeptWhereCopy(const TExpToken* Condition, TDataCursor& cursor);
  // Keeps copy (graded on cursor) for Condition when it can be; null when not.
  TKeptWhereFilter* KeepWhereCopy(const TExpToken* Condition, TExpToken* copy,
                                  TDataCursor& cursor);
  // Drops the kept copy, leaving it to a filter that still holds it.
  void DropKeptWhereCopy();
  // One condition of ApplyWhereCondition on its way to its table's filter
  // or to a check of each candidate row (join_ordering.cpp).
  class TWhereConditionStep;
  // The WHERE condition as this statement's last execution verified it
  // (verified_condition.h), and its verification at an execution with
  // parameters: with Resolver, unless that one still holds.
  TVerifiedCondition verified_where_;
  TPointKeyRead point_read_;
  // Reads the one row a WHERE names by a unique key, for a SELECT of plain
  // rows of one table that needs nothing else of a filter, under the read
  // lock its WHERE is applied under (locked); answers whether it did.
  bool ReadPointRow(bool locked);
  void VerifyWhereForParameters(pVerifyFieldCallback Resolver);
  // The tree this execution's verification found typed as verified_where_
  // keeps it, and that one's generation; taken (and cleared) by the kept
  // copy's check that follows in the same execution.
  const TExpToken* where_typed_tree_ = nullptr;
  uint64_t where_typed_as_ = 0;
};

}  // namespace kormel
