// What the buffer cache needs from the layers that use it: the shared open
// table that owns a cache, and the cursor on whose behalf a block is asked
// for. The cursor sits above the core, so the cache reaches it only through
// this interface (the table cursor implements it).
#pragma once

#include <cstdint>
#include <string>

namespace kormel {

// Read-ahead directions of a block request.
constexpr uint8_t kDirectionNone = 0;
constexpr uint8_t kDirectionForward = 1;
constexpr uint8_t kDirectionBackward = 2;

class TBlockRequester {
 public:
  virtual ~TBlockRequester() = default;

  // The cursor's session takes the table's read lock at the start of every
  // read instead of on demand.
  virtual bool UsesStrictChangeDetection() const = 0;
  // Takes the table's read lock if the cursor does not hold it; True when
  // that lock found the table changed by another writer, in which case the
  // table has discarded its buffers and the block request must restart.
  virtual bool ReadLockTableOnDemand() = 0;
  // Record slots worth reading ahead in Direction, 1 .. MaxRecords.
  virtual int32_t GetReadAheadCount(int32_t MaxRecords, uint8_t Direction) = 0;
  // Blocks the BLOB being read still needs, at most MaxBlocks.
  virtual int32_t GetBlobReadAheadCount(int32_t MaxBlocks) = 0;
};

class TCacheTable {
 public:
  virtual ~TCacheTable() = default;

  virtual bool InTransaction() const = 0;
  // A header was written, a stamp advanced or a file emptied since the
  // table was opened.
  virtual bool WrittenTo() const = 0;
  virtual void SetWrittenTo() = 0;
  // The session asks for an operating-system flush after table writes.
  virtual bool ForceBufferFlush() const = 0;
  virtual std::string TableName() const = 0;
  virtual std::string ProperDataDirectoryName() const = 0;
  // The table's files are this table's alone and are never read behind its
  // cache (a temporary table opened exclusively: a canned result, a copy of
  // cached updates): its blocks may stay in memory, unwritten, up to a
  // budget of their own.
  virtual bool KeepsBlocksInMemory() const { return false; }
};

}  // namespace kormel
