// The undo log of a post (record_posting.cpp): what a post changed in the
// cache, step by step, so that a post failing after its first change can
// give the table back as it was.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {

// Undo steps of a post, run newest first. A step that fails is skipped: the
// failure of the post is the one the caller sees. The log belongs to the
// cursor and keeps its memory from post to post; keys and other bytes are
// kept in one byte buffer, slot images in a second.
class TDataCursor::TPostUndo {
 public:
  static constexpr size_t kKeptBytes = size_t{1} << 20;
  explicit TPostUndo(TDataCursor& Cursor) : cursor_(Cursor) {}

  // The memory is kept for the next post unless a large one (a long memo
  // saved block by block) left more than kKeptBytes: that goes back, so a
  // cursor does not hold twice its largest memo for its whole life.
  void Clear() {
    steps_.clear();
    bytes_.clear();
    images_.clear();
    if (bytes_.capacity() > kKeptBytes) std::vector<uint8_t>().swap(bytes_);
    if (images_.capacity() > kKeptBytes) std::vector<uint8_t>().swap(images_);
  }
  void KeyInserted(uint8_t Pos, const uint8_t* Key, uint16_t Size) {
    steps_.emplace_back(kInserted, Pos, Size, 0, 0, 0, Keep(Key, Size));
  }
  void KeyDeleted(uint8_t Pos, const uint8_t* Key, uint16_t Size, int32_t Number) {
    steps_.emplace_back(kDeleted, Pos, Size, Number, 0, 0, Keep(Key, Size));
  }
  void KeyReplaced(uint8_t Pos, const uint8_t* OldKey, const uint8_t* NewKey, uint16_t Size,
                   int32_t Number) {
    const size_t at = Keep(OldKey, Size);
    Keep(NewKey, Size);
    steps_.emplace_back(kReplaced, Pos, Size, Number, 0, 0, at);
  }
  // The slot gets Image back; FreeHead >= 0 becomes the free chain's head
  // again. A slot an append took past the end stays as an empty deleted one.
  void SlotChanged(int32_t Number, const std::vector<uint8_t>& Image, int32_t FreeHead) {
    SlotChanged(Number, Image.data(), static_cast<uint32_t>(Image.size()), FreeHead);
  }
  // The same, answering the image as kept: the post reads the slot as it
  // was from there instead of a copy of its own. The bytes stay in place
  // until the next slot step or the log's end (no other step moves them).
  const uint8_t* SlotChanged(int32_t Number, const uint8_t* Image, uint32_t Size,
                             int32_t FreeHead) {
    const size_t at = images_.size();
    images_.insert(images_.end(), Image, Image + Size);
    steps_.emplace_back(kSlot, 0, 0, Number, FreeHead, 0, at, Size);
    return images_.data() + at;
  }
  void SlotAddedPastEnd(int32_t Number) { steps_.emplace_back(kPastEnd, 0, 0, Number, 0, 0, 0); }
  void Counters(int32_t RecordID, int32_t AutoInc) {
    steps_.emplace_back(kCounters, 0, 0, 0, RecordID, AutoInc, 0);
  }
  void RecordCountChanged(int32_t Delta) {
    steps_.emplace_back(kRecordCount, 0, 0, 0, Delta, 0, 0);
  }
  // Full-text words of a record image: added, deleted, or changed from
  // Old's to New's.
  void WordsAdded(const uint8_t* Image, uint32_t Size) {
    steps_.emplace_back(kWordsAdded, 0, 0, 0, 0, 0, Keep(Image, Size));
  }
  void WordsDeleted(const uint8_t* Image, uint32_t Size, int32_t Number) {
    steps_.emplace_back(kWordsDeleted, 0, 0, Number, 0, 0, Keep(Image, Size));
  }
  void WordsUpdated(const uint8_t* Old, const uint8_t* New, uint32_t Size, int32_t Number) {
    const size_t at = Keep(Old, Size);
    Keep(New, Size);
    steps_.emplace_back(kWordsUpdated, 0, 0, Number, 0, 0, at, Size);
  }
  // A BLOB block as it was before the post overwrote it: its header, then
  // the Count data bytes it used.
  void BlobBlock(int32_t Block, const TBlockHeader& Header, const uint8_t* Data, uint32_t Count) {
    const size_t at = Keep(reinterpret_cast<const uint8_t*>(&Header), sizeof Header);
    Keep(Data, Count);
    steps_.emplace_back(kBlobBlock, 0, 0, Block, 0, 0, at);
  }

  void Run() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
      try {
        RunStep(*it);
      } catch (...) {
        // See the class comment.
      }
    }
    Clear();
  }

 private:
  enum TKind : uint8_t {
    kInserted, kDeleted, kReplaced, kSlot, kPastEnd, kCounters, kRecordCount, kBlobBlock,
    kWordsAdded, kWordsDeleted, kWordsUpdated
  };
  // Built where it is kept: a step assembled elsewhere and copied in is
  // read back before its stores have all landed, once per step of every
  // post.
  struct TStep {
    TStep(TKind kind, uint8_t pos, uint16_t size, int32_t number, int32_t value, int32_t value2,
          size_t at, uint32_t size32 = 0)
        : Kind(kind), Pos(pos), Size(size), Number(number), Value(value), Value2(value2), At(at),
          Size32(size32) {}
    TKind Kind;
    uint8_t Pos;
    uint16_t Size;
    int32_t Number;
    int32_t Value;
    int32_t Value2;
    size_t At;  // the step's bytes in bytes_
    uint32_t Size32 = 0;
  };

  size_t Keep(const uint8_t* Bytes, size_t Size) {
    const size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), Bytes, Bytes + Size);
    return at;
  }

  void RunStep(const TStep& Step) {
    TDataCursor& c = cursor_;
    const uint8_t* bytes = (Step.Kind == kSlot ? images_ : bytes_).data() + Step.At;
    switch (Step.Kind) {
      case kInserted:
      case kDeleted:
      case kReplaced:
        c.SelectIndexPosition(Step.Pos);
        if (Step.Kind == kInserted)
          c.DeleteIndexKey(bytes);
        else if (Step.Kind == kDeleted)
          c.InsertIndexKey(bytes, Step.Number);
        else
          c.ReplaceIndexKey(bytes + Step.Size, bytes, Step.Number);
        return;
      case kWordsAdded:
        c.DeleteRecordWords(bytes);
        return;
      case kWordsDeleted:
        c.AddRecordWords(bytes, Step.Number);
        return;
      case kWordsUpdated:
        c.UpdateRecordWords(bytes, bytes + Step.Size32, Step.Number);
        return;
      case kSlot:
      case kPastEnd: {
        TRecord* record = nullptr;
        while (!c.FetchRecord(Step.Number, false, kDirectionNone, record, false)) {
        }
        TScopeGuard give_back([&] { c.ReturnRecord(record); });
        if (Step.Kind == kPastEnd) {
          std::memset(record->Buffer(), 0, record->BufferSize());
          record->SetDirty(true);
          c.ReleaseRecord(record);
        } else {
          std::memcpy(record->Buffer(), bytes, std::min<size_t>(Step.Size32, record->BufferSize()));
          record->SetDirty(true);
          if (Step.Value >= 0) c.SetNextFreeRecordNumber(Step.Value);
        }
        give_back.Release();
        return;
      }
      case kCounters:
        c.SetLastRecordID(Step.Value);
        c.SetLastAutoIncID(Step.Value2);
        return;
      case kRecordCount:
        if (Step.Value > 0)
          c.DataTable()->DecRecordCount();
        else
          c.DataTable()->IncRecordCount();
        return;
      case kBlobBlock: {
        TBlockHeader header;
        std::memcpy(&header, bytes, sizeof header);
        c.RestoreBlobBlock(Step.Number, header, bytes + sizeof header);
        return;
      }
    }
  }

  TDataCursor& cursor_;
  std::vector<TStep> steps_;
  std::vector<uint8_t> bytes_;
  // The slot images, apart from the other bytes so that keys kept after
  // an image leave it where the post reads it.
  std::vector<uint8_t> images_;
};

}  // namespace kormel
