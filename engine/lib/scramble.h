// The byte scrambler of older table files. Applying it twice with the same
// key restores the buffer.
#pragma once

#include <cstdint>

namespace kormel {

// Each byte is XORed with a and b, then a = a + 1 and b = b - 1 (mod 256),
// starting from the key's low and high bytes. When the low 16 bits of count
// are 0 (0, 65,536, ...) nothing is done at all: the older files rely on it.
void ScrambleBuffer(uint8_t* buffer, uint32_t count, uint8_t keyLow, uint8_t keyHigh);

}  // namespace kormel
