// What a table definition or maintenance statement wrote: its target and
// the names it gives, the lead-in and trailing options, the columns and
// indexes of CREATE and ALTER TABLE, and START TRANSACTION's tables. The
// node holds one value (TDataQuery::DdlClauses()); only the parser writes
// it, and preparation and execution read it through the node's const
// accessor. The target's name serves a SELECT ... INTO as well.
//
// TTableDefinitions is what DDL preparation builds from these clauses for
// the cursor; only that preparation writes it, and execution reads it.
//
// Ownership: every list owns its items; the node frees them in its own
// fixed order (query_node_life.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/core/index_definition.h"

namespace kormel {

struct TCreateField;
struct TCreateIndex;

struct TDdlClauses {
  bool NoCaseIndex = false;  // CREATE NOCASE ... lead-in
  bool UniqueIndex = false;  // CREATE UNIQUE ... lead-in
  // INTO table, or the definition or maintenance statement's target.
  std::string ResultTableName;
  std::string NewResultTableName;  // RENAME TABLE's new name
  std::string ResultIndexName;     // OPTIMIZE ... ON index, DROP INDEX's index
  bool ForceIndexRebuild = false;  // REPAIR ... FORCEINDEXREBUILD
  bool OnlyIfExists = false;       // IF EXISTS
  bool OnlyIfNotExists = false;    // IF NOT EXISTS
  bool NoBackups = false;          // NOBACKUP
  // START TRANSACTION WITH; null when no tables are named.
  std::unique_ptr<std::vector<std::string>> TransactionTables;
  // CREATE TABLE's columns and ALTER TABLE's column items, as written.
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  // PRIMARY KEY and UNIQUE clauses, CREATE INDEX's index, ALTER TABLE's
  // primary-key items.
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> CreateTextIndex;  // TEXT INDEX; null when not given
};

struct TTableDefinitions {
  // At most 1,024 fields, in field order.
  uint16_t FieldCount = 0;
  std::vector<std::unique_ptr<TFieldDefinition>> FieldDefinitions;
  // 0 the primary index, 1 to IndexCount the secondary ones, 31 the
  // full-text index.
  uint8_t IndexCount = 0;
  std::array<std::unique_ptr<TIndexDefinition>, 32> IndexDefinitions;
};

}  // namespace kormel
