// The published initial values of the Blowfish key schedule (hex digits of pi).
#pragma once

#include <cstdint>

namespace kormel {

extern const uint32_t kBlowfishInitialP[18];
extern const uint32_t kBlowfishInitialS[4][256];

}  // namespace kormel
