#pragma once

#include <array>
#include <cstddef>

namespace Ondara::LibKelvoController {

inline constexpr std::size_t ledChannelCount = 6;

/// One value per light-engine channel: index i holds the value of the key "led" followed by i + 1.
template <typename T>
using LedValues = std::array<T, ledChannelCount>;

}  // namespace Ondara::LibKelvoController
