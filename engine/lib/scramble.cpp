/*
 * XORs a buffer in place with values that depend only on key and position, so a second pass
 * cancels out.
 */
#include "engine/lib/scramble.h"

namespace kormel {

void ScrambleBuffer(uint8_t* buffer, uint32_t count, uint8_t keyLow, uint8_t keyHigh) {
  if ((count & 0xFFFF) == 0) return;
  uint8_t a = keyLow, b = keyHigh;
  for (uint32_t i = 0; i < count; ++i) {
    buffer[i] = static_cast<uint8_t>(buffer[i] ^ a ^ b);
    ++a;
    --b;
  }
}

}  // namespace kormel
