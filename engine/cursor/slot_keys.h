// The key each record slot is to have in one index, as a pass over the
// records computed it, kept so that the index can be checked against all of
// them in one walk instead of one descent per key.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kormel {

class TSlotKeys {
 public:
  // Room for the keys of slots 1 to Slots, KeySize bytes each.
  TSlotKeys(uint16_t KeySize, int32_t Slots)
      : key_size_(KeySize),
        // Only the slots set are read: the room needs no filling.
        keys_(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(KeySize) *
                                                         (static_cast<size_t>(Slots) + 1))),
        held_(static_cast<size_t>(Slots) + 1, false) {}

  uint16_t KeySize() const { return key_size_; }
  int32_t Slots() const { return static_cast<int32_t>(held_.size()) - 1; }
  // The slots that hold a key.
  int64_t Count() const { return count_; }

  // False, keeping nothing, for a slot outside 1 to Slots.
  bool Set(int32_t Slot, const uint8_t* Key) {
    if (Slot < 1 || Slot > Slots()) return false;
    std::memcpy(&keys_[static_cast<size_t>(Slot) * key_size_], Key, key_size_);
    if (!held_[static_cast<size_t>(Slot)]) ++count_;
    held_[static_cast<size_t>(Slot)] = true;
    return true;
  }
  bool Holds(int32_t Slot) const {
    return Slot >= 1 && Slot <= Slots() && held_[static_cast<size_t>(Slot)];
  }
  // Only for a slot that Holds.
  const uint8_t* Key(int32_t Slot) const {
    return &keys_[static_cast<size_t>(Slot) * key_size_];
  }

 private:
  uint16_t key_size_;
  std::unique_ptr<uint8_t[]> keys_;
  std::vector<bool> held_;
  int64_t count_ = 0;
};

}  // namespace kormel
