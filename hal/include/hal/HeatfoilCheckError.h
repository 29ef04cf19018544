#pragma once

#include <cstdint>
#include <string>

namespace Ondara::LibKelvoController {

/// Why the heat-foil check failed: the reading failed, or the temperature is outside its band.
struct HeatfoilCheckError {
  enum Kind : std::int32_t { failure = 0, notStable = 1 };
  Kind kind = failure;
  std::wstring message;
};

}  // namespace Ondara::LibKelvoController
