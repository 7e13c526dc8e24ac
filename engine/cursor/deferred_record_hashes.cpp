// Record hashes worked after their modifications, several side by side.
//
// A modification while hashes are deferred writes its record with the hash
// it had; the slot stays dirty in the cache (inside a transaction nothing
// is written before the commit, and a dirty buffer is never replaced), so
// its hash can be put in later without the record being written twice.
// The hash is taken over the slot's bytes as written, the bytes the
// modification would have hashed: nothing after the hash step of a
// modification changes a hashed byte of its record.
#include <algorithm>
#include <cstring>

#include "engine/core/data_file.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {

namespace {

// Buffer takes Slot's hash when it holds the record of Slot as written:
// in use, the same number and every byte after the header the same.
void TakeSlotHash(uint8_t* Buffer, const TRecord& Slot, int32_t Number, size_t Length) {
  if (Buffer == nullptr || TDataCursor::GetRecordStatus(Buffer) != rsInUse ||
      TDataCursor::GetRecordNo(Buffer) != Number)
    return;
  if (Length > kRecordHeaderSize &&
      std::memcmp(Buffer + kRecordHeaderSize, Slot.Buffer() + kRecordHeaderSize,
                  Length - kRecordHeaderSize) != 0)
    return;
  TDataCursor::PutRecordHash(Slot.Hash(), Buffer);
}

}  // namespace

bool TDataCursor::DeferRecordHashes() {
  EndDeferredRecordHashes();
  if (!IsOpen() || CachedUpdates() || !InTransaction()) return false;
  const uint8_t count = IndexCount();
  for (uint8_t pos = 0; pos <= count; ++pos) {
    const TIndexDefinition& index = GetIndexDefinition(pos);
    const size_t parts = std::min<size_t>(index.KeyFieldCount, kMaxKeyFields);
    for (size_t i = 0; i < parts; ++i)
      if (index.KeyFields[i] == kRecordHashFieldNum) return false;
  }
  deferred_hashes_.Start();
  return true;
}

void TDataCursor::EndDeferredRecordHashes() { deferred_hashes_.End(); }

void TDataCursor::StoreDeferredRecordHashes(uint8_t* RowBuffer) {
  if (deferred_hashes_.Empty()) return;
  const std::vector<int32_t>& waiting = deferred_hashes_.Numbers();
  const size_t length = static_cast<size_t>(DataTable()->RecordSize());
  TDataFile& file = DataTable()->DataFile();
  // The slots are the only blocks changed here.
  const TScanWindowMark window = MarkScanWindow();
  for (size_t at = 0; at < waiting.size(); at += kMD5Batch) {
    const size_t count = std::min(kMD5Batch, waiting.size() - at);
    TRecord* slots[kMD5Batch] = {};
    const uint8_t* images[kMD5Batch] = {};
    // A slot no longer cached (never so inside the transaction) is read
    // again and held until its hash is in.
    TRecord* fetched[kMD5Batch] = {};
    size_t held = 0;
    TScopeGuard give_back([&] {
      for (size_t k = 0; k < held; ++k) ReturnRecord(fetched[k]);
    });
    for (size_t k = 0; k < count; ++k) {
      const int32_t number = waiting[at + k];
      slots[k] = static_cast<TRecord*>(file.FindBuffer(number));
      if (slots[k] == nullptr) {
        while (!FetchRecord(number, false, kDirectionNone, slots[k], false)) {
        }
        fetched[held++] = slots[k];
      }
      images[k] = slots[k]->Buffer();
    }
    TMD5Digest hashes[kMD5Batch];
    CalcRecordHashes(images, count, hashes);
    for (size_t k = 0; k < count; ++k) {
      slots[k]->SetHash(hashes[k]);
      const int32_t number = waiting[at + k];
      PatchScanWindow(number, slots[k]->Buffer());
      TakeSlotHash(CurrentRecord()->Buffer(), *slots[k], number, length);
      TakeSlotHash(RowBuffer, *slots[k], number, length);
    }
    give_back.Release();
  }
  KeepScanWindow(window);
  deferred_hashes_.Clear();
}

}  // namespace kormel
