/*
 * Stops the build if the stored stream version is changed from 42900.
 */
#include "engine/core/engine_version.h"

namespace kormel {
static_assert(kEngineStreamVersion == 42900);
}  // namespace kormel
