#pragma once

#include <tl/expected.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {

/// One row of the LED table that clients are shown.
struct LedDescription {
  /// The client channel number of the LED (ChannelIndex::index).
  std::uint64_t index = 0;
  std::wstring name;
  /// The LED's colour as "#RRGGBB" text.
  std::wstring hexa;
};

inline bool operator==(const LedDescription& left, const LedDescription& right) {
  return left.index == right.index && left.name == right.name && left.hexa == right.hexa;
}
inline bool operator!=(const LedDescription& left, const LedDescription& right) { return !(left == right); }

/// The channel table's rows of the given LED numbers, in ascending order. A number of 6 or more has
/// no row: the whole set is refused with an error text naming it.
[[nodiscard]] tl::expected<std::vector<LedDescription>, std::wstring> buildLedDescriptions(
    const std::set<std::uint8_t>& leds);

}  // namespace Ondara::LibKelvoController
