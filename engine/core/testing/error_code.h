// The engine error code an action raised, for tests that expect a failure.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/lib/engine_error.h"

namespace kormel::testing {

// 0 when the action raised no engine error.
inline uint16_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EKORMELEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

}  // namespace kormel::testing
