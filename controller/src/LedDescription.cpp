/*
 * Turns a set of LED indices into rows taken from the channel table, in ascending index order as
 * the set iterates.
 */
#include "controller/LedDescription.h"

#include "controller/ChannelTable.h"

namespace Ondara::LibKelvoController {

tl::expected<std::vector<LedDescription>, std::wstring> buildLedDescriptions(const std::set<std::uint8_t>& leds) {
  std::vector<LedDescription> rows;
  rows.reserve(leds.size());
  for (const std::uint8_t led : leds) {
    // One index past the table fails the whole call, and no partial list is returned.
    if (led >= channelTable().size()) {
      return tl::make_unexpected(L"Unknown LED " + std::to_wstring(led));
    }
    const ChannelTableRow& row = channelTable()[led];
    rows.push_back(LedDescription{led, row.name, row.hexa});
  }
  return rows;
}

}  // namespace Ondara::LibKelvoController
