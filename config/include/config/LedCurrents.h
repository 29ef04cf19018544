#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Ondara::LibKelvoController {

inline constexpr std::size_t mcu1LedChannelCount = 7;

/// One current in mA per MCU1 LED channel, the seventh included ("led1" to "led7" give index 0 to 6).
using LedCurrents = std::array<std::uint32_t, mcu1LedChannelCount>;

}  // namespace Ondara::LibKelvoController
