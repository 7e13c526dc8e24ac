// The scratch key of a search, a range bound or a record's key check: room
// for the longest key, of which only the leading KeySize() bytes of the
// index searched are ever written or read. Every builder of a key (the
// record's key, a given key image, a bound's padding) writes all of those
// bytes, and every comparison and copy stops at them, so the room past them
// is left as it comes: clearing all 4 KB, up to three times a search, cost
// more than half of a key lookup's instructions.
//
// Tests fill the room before each key is built, with zeros (what the full
// clear left) or with bytes no key is made of, to show that no answer
// depends on it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/core/index_definition.h"

namespace kormel {

class TSearchKey {
 public:
  // What the room holds before a key is built: left as it is (the
  // program's way), all zeros, or a fixed byte that no built key is made
  // of (for tests).
  enum class TFill : uint8_t { Untouched, Zeros, Poison };
  static constexpr uint8_t kPoisonByte = 0xA5;

  TSearchKey() {
    switch (fill_.load(std::memory_order_relaxed)) {
      case TFill::Untouched:
        break;
      case TFill::Zeros:
        room_.fill(0);
        break;
      case TFill::Poison:
        room_.fill(kPoisonByte);
        break;
    }
  }

  uint8_t* data() { return room_.data(); }
  const uint8_t* data() const { return room_.data(); }
  static constexpr size_t size() { return kMaxKeySize; }

  // For tests: how every scratch key made from now on is filled.
  static void SetFillForTesting(TFill Fill) { fill_.store(Fill, std::memory_order_relaxed); }

 private:
  std::array<uint8_t, kMaxKeySize> room_;
  static inline std::atomic<TFill> fill_{TFill::Untouched};
};

}  // namespace kormel
