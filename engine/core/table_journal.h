// The before-image journal of a table: a file of its own beside the data,
// index and BLOB files, which keeps what a flush is about to overwrite so
// that a flush cut short (the process killed, a write failed) can be undone
// by whoever opens the table next. The table files' layouts do not change.
//
// A flush is one epoch of the journal. Before any byte of a table file that
// existed when the epoch began is overwritten, its old bytes are in the
// journal; a file that only grows needs its old length alone. The ranges a
// flush will write are named first (Cover) and their old bytes written in
// one batch (WriteCovered); a write nobody named in advance (a block the
// cache lets go of in the middle of a post) is protected on its own
// (Protect). A range whose new bytes are known before the batch is
// compared with the file's bytes instead (CoverChanged), and only the runs
// that differ are journaled: throughout an epoch, every byte of a file's
// old length that no batch holds still has its value from the epoch's
// start. The epoch ends with Clear, which invalidates the journal's
// header; the file is kept for the next epoch.
//
// File image (little-endian), header of kHeaderSize bytes:
//   0  magic "KJNL"        4  version (uint16: 2; 1 still read), 0 (uint16)
//   8  body bytes (int64)  16 digest of the body (its 32-byte blocks)
//   24 FNV-1a 32 digest of bytes 0..23, then 4 zero bytes
// then the body: records of kind (uint8: 0 data, 1 index, 2 BLOB), type
// (uint8: 1 old bytes, 2 old length), 2 zero bytes, length (uint32: old
// bytes follow, zero-padded to whole blocks), offset (int64: where, or the length).
// A header of zeros is a cleared journal. A journal counts only when its
// header and body digests hold: a batch cut short never counts, and no
// table byte is written before its batch was.
//
// Ordering: a batch is written before the flush's first table write; a
// later batch of the same epoch is appended before the header that counts
// it. Only a flush asked to reach the disk (Sync) syncs the journal before
// the table's writes and after its clearing; otherwise the order of the
// writes alone protects against a killed process.
//
// Who may roll back is the table's business (see TDataTable): Restore must
// only run when no live writer can be inside a flush of the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/engine_file.h"

namespace kormel {

class TFileRegistry;

// The digest a journal of the current version keeps of its whole body (the
// header's bytes 16..23), for tests that build or damage a journal by hand.
uint64_t JournalBodyDigest(const uint8_t* Bytes, size_t Count);

class TTableJournal {
 public:
  static constexpr int32_t kFileKinds = 3;  // data, index, BLOB
  static constexpr int32_t kHeaderSize = 32;
  static constexpr int32_t kRecordSize = 16;

  explicit TTableJournal(TFileRegistry& Registry);
  ~TTableJournal();
  TTableJournal(const TTableJournal&) = delete;
  TTableJournal& operator=(const TTableJournal&) = delete;

  // The journal's file name and the table files of each kind (a kind whose
  // file is not open is left out of a rollback). Closes the journal file
  // when the name changes.
  void Assign(const std::string& FileName, bool Exclusive, TEngineFile* Data, TEngineFile* Index,
              TEngineFile* Blob);
  // A table without a journal (in memory, temporary, read-only): every
  // call below does nothing.
  void SetEnabled(bool Enabled) { FEnabled = Enabled; }
  bool Enabled() const { return FEnabled; }
  const std::string& FileName() const { return FFile.FileName; }

  // Writes made while one lives are not journaled: the rollback's own.
  class TSuspend {
   public:
    explicit TSuspend(TTableJournal& Journal) : FJournal(Journal), FWas(Journal.FSuspended) {
      Journal.FSuspended = true;
    }
    ~TSuspend() { FJournal.FSuspended = FWas; }
    TSuspend(const TSuspend&) = delete;
    TSuspend& operator=(const TSuspend&) = delete;

   private:
    TTableJournal& FJournal;
    bool FWas;
  };

  // Table writes are journaled only while one lives: inside a flush (of
  // the table, or of one file's cache). The writes that make, repair or
  // restructure a table are not part of any flush and are not journaled.
  class TFlushWindow {
   public:
    explicit TFlushWindow(TTableJournal& Journal) : FJournal(Journal) { ++Journal.FFlushDepth; }
    ~TFlushWindow() { --FJournal.FFlushDepth; }
    TFlushWindow(const TFlushWindow&) = delete;
    TFlushWindow& operator=(const TFlushWindow&) = delete;

   private:
    TTableJournal& FJournal;
  };

  // ---- One flush ----
  // Names a range of a table file the flush will write.
  void Cover(int32_t Kind, int64_t Position, int64_t Length);
  // Names, of a range the flush will write with NewBytes, only the runs of
  // bytes that differ from OldBytes, the file's bytes there now, whose
  // images are taken from OldBytes into the batch at once: a byte the write
  // leaves as it was needs no image. Every byte of the range that is not
  // journaled after the batch is thus one the file already holds. The whole
  // range is named instead without OldBytes, or when the flush must reach
  // the disk (a sector torn by a power loss keeps no promise about bytes
  // written unchanged). The range's write must then bring exactly NewBytes,
  // through ProtectCompared, with nothing else written there in between.
  void CoverChanged(int32_t Kind, int64_t Position, const uint8_t* NewBytes,
                    const uint8_t* OldBytes, int64_t Length);
  // The old bytes of the range would be compared by CoverChanged: it lies
  // (in part) within the file's old length, is not journaled whole yet,
  // and the flush need not reach the disk. A caller that gets False names
  // it with Cover.
  bool ComparesChanges(int32_t Kind, int64_t Position, int64_t Length);
  // Writes the old bytes of what was named since the last batch, and the
  // old lengths of the files first named, as one batch (nothing when the
  // batch would be empty). Sync: the journal reaches the disk first.
  void WriteCovered();
  // Before a table write: the old bytes of whatever part of it was not
  // covered yet go to the journal first. A cut (Length 0) is not
  // journaled.
  void Protect(int32_t Kind, int64_t Position, int64_t Length);
  // Before the write of a range whose bytes CoverChanged compared: only
  // what is still unwritten of the batch goes first.
  void ProtectCompared();
  // The flush must reach the disk: batches and the clearing are synced.
  void SetSync(bool Sync) { FSync = Sync; }
  bool Syncs() const { return FSync; }
  // The flush wrote everything: the journal no longer counts. Writes only
  // when a batch was written in this epoch.
  void Clear();
  // An epoch is under way (something was named or protected).
  bool InEpoch() const { return FInEpoch; }
  // A batch of this epoch is on disk: the journal that counts is this
  // object's own.
  bool EpochWritten() const { return FBodyBytes > 0; }
  // Batches written since the journal was made (for tests of its cost).
  uint64_t BatchesWritten() const { return FBatches; }
  // Body bytes written since the journal was made (for tests of its cost).
  uint64_t BodyBytesWritten() const { return FBodyBytesWritten; }
  // Looks taken at whether the journal counts (for tests of its cost).
  uint64_t PendingLooks() const { return FPendingLooks; }
  // Ranges a flush named in advance (Cover, CoverChanged) while enabled,
  // for tests of its cost; a write's own protection is not counted.
  uint64_t RangesNamed() const { return FRangesNamed; }

  // ---- Rollback ----
  // True when the journal file holds a journal that counts.
  bool Pending();
  // Writes every old image back (last batch first, so the oldest bytes
  // win), cuts each file to its old length and syncs the table files. The
  // journal still counts afterwards: the caller clears it (ClearPending)
  // once whatever else it must do is done. False when nothing counts.
  bool Restore();
  // Invalidates the journal on disk and syncs that.
  void ClearPending();

  // Closes the journal file (it stays on disk).
  void Close();
  // Closes the file's handle but keeps the epoch: after a flush that
  // failed, the journal on disk still counts, and the next flush (which
  // opens it again) goes on with it. An epoch of which no batch was
  // written ends here.
  void ReleaseHandle();
  // Before a flush names its ranges: an epoch carried over goes on only
  // while the journal on disk is still the one it wrote; otherwise (rolled
  // back, cleared or replaced by another object) it ends, and the flush
  // journals every range it overwrites again.
  void ConfirmEpoch();
  // Parks the journal file with the table's others (TEngineFile::Park);
  // true when it is parked or was not open. Resume brings it back: false
  // when it can't, the file then closed.
  bool Park();
  bool Resume();
  // Deletes the journal file when it exists (closing it first).
  void DeleteFile();

 private:
  struct TRange {
    int64_t First;
    int64_t End;  // past the last byte
  };
  // Opens the journal file if it exists; False when it does not.
  bool OpenExisting();
  // Cover's work, uncounted: also a write's protection.
  void NameRange(int32_t Kind, int64_t Position, int64_t Length);
  void OpenOrCreate();
  // The old length of a kind, learnt (and journaled) the first time the
  // epoch names it.
  int64_t OldLength(int32_t Kind);
  bool IsCovered(int32_t Kind, int64_t First, int64_t End) const;
  // Adds a range to the sorted, merged ranges of a kind.
  void MergeCovered(int32_t Kind, int64_t First, int64_t End);
  void AppendRecord(int32_t Kind, uint8_t Type, int64_t Offset, const uint8_t* Bytes,
                    uint32_t Length);
  // Appends the images of whatever of First .. End - 1 is not covered yet,
  // Bytes holding the old bytes from First on.
  void AppendUncovered(int32_t Kind, int64_t First, int64_t End, const uint8_t* Bytes);
  void WriteHeader(int64_t BodyBytes, uint64_t Digest);
  void ResetEpoch();
  // Reads the body of a journal that counts into Body; False otherwise.
  bool ReadValid(std::vector<uint8_t>& Body);

  TEngineFile FFile;
  TEngineFile* FFiles[kFileKinds] = {};
  bool FEnabled = false;
  bool FSuspended = false;
  int32_t FFlushDepth = 0;
  bool FSync = false;
  bool FInEpoch = false;
  int64_t FOldLength[kFileKinds] = {-1, -1, -1};
  // Old lengths learnt since the last batch written, not yet on disk.
  bool FOldLengthUnwritten[kFileKinds] = {};
  // Ranges whose old bytes are journaled, per kind, sorted and merged.
  std::vector<TRange> FCovered[kFileKinds];
  // Named but not yet journaled.
  std::vector<std::pair<int32_t, TRange>> FPendingRanges;
  // The batch being built (records only), and the ranges whose images it
  // holds, covered once it is written.
  std::vector<uint8_t> FBatch;
  std::vector<std::pair<int32_t, TRange>> FBatchRanges;
  // The body written in this epoch and its running digest.
  int64_t FBodyBytes = 0;
  uint64_t FDigest = 0;
  uint64_t FBatches = 0;
  uint64_t FBodyBytesWritten = 0;
  uint64_t FPendingLooks = 0;
  uint64_t FRangesNamed = 0;
};

}  // namespace kormel
