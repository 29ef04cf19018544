#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// A channel number as clients count it (0 to 5): the REST API, the LED table and the tools'
/// channel options. Deliberately a type of its own beside ChannelVolpiIndex, the light engine's
/// numbering of the same six channels, so the two can only be mixed through the channel table's
/// conversions. Values compare by index alone.
struct ChannelIndex {
  std::uint64_t index = 0;
};

inline bool operator==(const ChannelIndex& left, const ChannelIndex& right) { return left.index == right.index; }
inline bool operator!=(const ChannelIndex& left, const ChannelIndex& right) { return !(left == right); }
inline bool operator<(const ChannelIndex& left, const ChannelIndex& right) { return left.index < right.index; }
inline bool operator>(const ChannelIndex& left, const ChannelIndex& right) { return right < left; }
inline bool operator<=(const ChannelIndex& left, const ChannelIndex& right) { return !(right < left); }
inline bool operator>=(const ChannelIndex& left, const ChannelIndex& right) { return !(left < right); }

}  // namespace Ondara::LibKelvoController
