#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// The light-engine channel number (0 to 5; 6 for the seventh channel of the board objects).
/// Values compare by index alone.
///
/// Declared here, below the drivers, because the LED calibration picture set is keyed by it.
struct ChannelVolpiIndex {
  std::uint64_t index = 0;
};

inline bool operator==(const ChannelVolpiIndex& left, const ChannelVolpiIndex& right) {
  return left.index == right.index;
}
inline bool operator!=(const ChannelVolpiIndex& left, const ChannelVolpiIndex& right) { return !(left == right); }
inline bool operator<(const ChannelVolpiIndex& left, const ChannelVolpiIndex& right) {
  return left.index < right.index;
}
inline bool operator>(const ChannelVolpiIndex& left, const ChannelVolpiIndex& right) { return right < left; }
inline bool operator<=(const ChannelVolpiIndex& left, const ChannelVolpiIndex& right) { return !(right < left); }
inline bool operator>=(const ChannelVolpiIndex& left, const ChannelVolpiIndex& right) { return !(left < right); }

}  // namespace Ondara::LibKelvoController
