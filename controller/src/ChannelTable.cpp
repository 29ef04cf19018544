#include "controller/ChannelTable.h"

namespace Ondara::LibKelvoController {

namespace {

// The colour texts are what clients have always been shown, including the lower-case "f" of
// the yellow one.
const std::array<ChannelTableRow, channelCount> table{{
    {ChannelIndex{0}, L"Blue", L"#2F39C0", ChannelVolpiIndex{1}},
    {ChannelIndex{1}, L"Teal", L"#1CA3A8", ChannelVolpiIndex{5}},
    {ChannelIndex{2}, L"Green", L"#188818", ChannelVolpiIndex{3}},
    {ChannelIndex{3}, L"Yellow", L"#f0E23A", ChannelVolpiIndex{0}},
    {ChannelIndex{4}, L"Red", L"#C12A22", ChannelVolpiIndex{4}},
    {ChannelIndex{5}, L"Infra-Red", L"#68092F", ChannelVolpiIndex{2}},
}};

}  // namespace

const std::array<ChannelTableRow, channelCount>& channelTable() { return table; }

tl::expected<ChannelVolpiIndex, std::wstring> toChannelVolpiIndex(ChannelIndex channel) {
  // Rows are stored in client channel order, so the number is the row; anything else is refused
  // before it can index.
  if (channel.index >= table.size()) {
    return tl::make_unexpected(L"Unknown channel index " + std::to_wstring(channel.index));
  }
  return table[channel.index].volpiChannel;
}

tl::expected<ChannelIndex, std::wstring> toChannelIndex(ChannelVolpiIndex channel) {
  for (const ChannelTableRow& row : table) {
    if (row.volpiChannel == channel) return row.channel;
  }
  return tl::make_unexpected(L"Unknown light engine channel " + std::to_wstring(channel.index));
}

}  // namespace Ondara::LibKelvoController
