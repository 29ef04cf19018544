#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// Hold-off times (ms) written to MCU1 and the camera's pixel clock (MHz).
struct CameraTimings {
  std::uint32_t preHoldoffTime{};
  std::uint32_t postHoldoffTime{};
  std::uint32_t pixelClockMhz{};
};

}  // namespace Ondara::LibKelvoController
