#pragma once

#include "controller/ChannelIndex.h"

#include <config/ChannelVolpiIndex.h>

#include <tl/expected.hpp>

#include <array>
#include <cstddef>
#include <string>

namespace Ondara::LibKelvoController {

/// One row of the channel table: a client channel, its LED's name and colour, and the light-engine
/// channel that lights it.
struct ChannelTableRow {
  ChannelIndex channel;
  const wchar_t* name;
  const wchar_t* hexa;
  ChannelVolpiIndex volpiChannel;
};

/// How many channels the instrument has; both numberings run from 0 to channelCount - 1.
inline constexpr std::size_t channelCount = 6;

/// The one source of both channel conversions and of the LED table, in client channel order.
const std::array<ChannelTableRow, channelCount>& channelTable();

/// The light-engine channel of a client channel. A number of 6 or more has no row and is refused
/// with an error text; it never reads outside the table.
[[nodiscard]] tl::expected<ChannelVolpiIndex, std::wstring> toChannelVolpiIndex(ChannelIndex channel);

/// The client channel of a light-engine channel, the inverse of toChannelVolpiIndex; refuses a
/// number of 6 or more the same way.
[[nodiscard]] tl::expected<ChannelIndex, std::wstring> toChannelIndex(ChannelVolpiIndex channel);

}  // namespace Ondara::LibKelvoController
