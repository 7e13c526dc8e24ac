// The engine's version, as the components and stored streams report it.
#pragma once

#include <cstdint>

namespace kormel {

constexpr double kEngineVersion = 4.29;
constexpr int kEngineBuild = 4;
constexpr const char* kEngineVersionText = "4.29 Build 4";
// Table streams and backup files carry the version times 10,000.
constexpr int64_t kEngineStreamVersion = 42900;
// The version byte of the table file formats.
constexpr uint8_t kTableFormatVersion = 6;

}  // namespace kormel
