/*
 * Answers record hashes and record images for a pass in slot order from a window of slots read and
 * hashed in one go. HashOf and ImageOf both go through Holds, which calls Fill when the slot lies
 * outside the window. Once ended_ is set, by the constructor or a failed Fill, HashOf works each
 * hash singly and ImageOf gives nullptr.
 */
#include "engine/cursor/record_hashes_ahead.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/data_file.h"
#include "engine/core/data_format.h"
#include "engine/cursor/data_cursor.h"

namespace kormel {

TRecordHashesAhead::TRecordHashesAhead(TDataCursor& Cursor, int32_t Slots)
    : cursor_(Cursor), slots_(Slots) {
  const int32_t block = Cursor.DataTable()->DataFile().IOBlockSize();
  const int32_t length = Cursor.DataTable()->RecordSize();
  // A record longer than its block in the window (or a table of no slot)
  // is hashed one by one.
  if (block <= 0 || length < static_cast<int32_t>(kRecordHeaderSize) || length > block ||
      Slots <= 0) {
    ended_ = true;
    return;
  }
  block_ = static_cast<size_t>(block);
  length_ = static_cast<size_t>(length);
  // With 1,500-byte blocks the window takes 1048576 / 1500 = 699 slots, or 100 if the table has
  // just 100; a block over 1 MB still gets one.
  capacity_ = static_cast<int32_t>(
      std::clamp<size_t>(kWindowBytes / block_, 1, static_cast<size_t>(Slots)));
}

void TRecordHashesAhead::Fill(int32_t N) {
  first_ = N;
  count_ = 0;
  try {
    if (!bytes_) {
      bytes_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity_) * block_);
      digests_.resize(static_cast<size_t>(capacity_));
    }
    // The last window is cut at the table's end: slots_ 1500, capacity_ 699 and N 1399 ask for
    // 102.
    const int32_t want = std::min(capacity_, slots_ - N + 1);
    bool restart = true;
    bool from_cache = false;
    int32_t got = 0;
    while (restart)
      got = cursor_.DataTable()->DataFile().ReadRecordsPastCache(&cursor_, N, want, bytes_.get(),
                                                                 restart, from_cache);
    got = std::clamp(got, 0, want);
    std::vector<const uint8_t*> images(static_cast<size_t>(got));
    for (int32_t k = 0; k < got; ++k) images[static_cast<size_t>(k)] = bytes_.get() + k * block_;
    cursor_.CalcRecordHashes(images.data(), images.size(), digests_.data());
    // Set only once the digests are in place, so Holds never vouches for a slot without one.
    count_ = got;
  } catch (const std::exception&) {
    ended_ = true;
    count_ = 0;
  }
}

bool TRecordHashesAhead::Holds(int32_t N) {
  if (ended_ || N < 1 || N > slots_) return false;
  if (N < first_ || N >= first_ + count_) Fill(N);
  // Tested again because Fill may have failed or got fewer records than it asked for, even none.
  return !ended_ && N >= first_ && N < first_ + count_;
}

const uint8_t* TRecordHashesAhead::ImageOf(int32_t N) {
  return Holds(N) ? bytes_.get() + static_cast<size_t>(N - first_) * block_ : nullptr;
}

TMD5Digest TRecordHashesAhead::HashOf(int32_t N, const uint8_t* Image) {
  if (Holds(N)) {
    const size_t at = static_cast<size_t>(N - first_);
    // Only the bytes the hash covers need agree: the pass's copy may carry
    // its number where the file holds a link.
    if (std::memcmp(bytes_.get() + at * block_ + kRecordHeaderSize, Image + kRecordHeaderSize,
                    length_ - kRecordHeaderSize) == 0)
      return digests_[at];
  }
  return cursor_.CalcRecordHash(Image);
}

}  // namespace kormel
