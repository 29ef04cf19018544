/*
 * Checks the channel table. Client channels 0 to 5 map to light-engine channels by the instrument
 * wiring and back again. Any other number is refused with a message that names it, and the rows
 * are in client order with their names and colours.
 */
#include "controller/ChannelTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace Ondara::LibKelvoController {
namespace {

// One row of the wiring: a client channel and the light-engine channel it is wired to.
struct ChannelPair {
  std::uint64_t client;
  std::uint64_t volpi;
};

// Client channel 0 to 5 against the light engine's numbering, as the instrument is wired.
constexpr ChannelPair wiring[] = {{0, 1}, {1, 5}, {2, 3}, {3, 0}, {4, 4}, {5, 2}};

TEST(ChannelTableTest, ConversionsFollowTheWiringBothWays) {
  for (const ChannelPair& pair : wiring) {
    SCOPED_TRACE(pair.client);
    const auto volpi = toChannelVolpiIndex(ChannelIndex{pair.client});
    ASSERT_TRUE(volpi.has_value());
    EXPECT_EQ(volpi->index, pair.volpi);
    const auto back = toChannelIndex(*volpi);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->index, pair.client);
  }
}

TEST(ChannelTableTest, NumbersWithoutARowAreRefused) {
  // 6 and 7 lie just past the table, and the largest uint64 checks that a number far out of range
  // is refused the same way.
  for (const std::uint64_t number : {std::uint64_t{6}, std::uint64_t{7}, std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(number);
    const auto volpi = toChannelVolpiIndex(ChannelIndex{number});
    ASSERT_FALSE(volpi.has_value());
    EXPECT_EQ(volpi.error(), L"Unknown channel index " + std::to_wstring(number));
    const auto client = toChannelIndex(ChannelVolpiIndex{number});
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error(), L"Unknown light engine channel " + std::to_wstring(number));
  }
}

TEST(ChannelTableTest, TableRowsAreInClientOrderWithTheirColours) {
  const wchar_t* const names[] = {L"Blue", L"Teal", L"Green", L"Yellow", L"Red", L"Infra-Red"};
  const wchar_t* const colours[] = {L"#2F39C0", L"#1CA3A8", L"#188818", L"#f0E23A", L"#C12A22", L"#68092F"};
  // Rows are indexed by client channel, so row 0 must be client channel 0, Blue, with its colour.
  for (std::size_t row = 0; row < channelTable().size(); ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(channelTable()[row].channel.index, row);
    EXPECT_STREQ(channelTable()[row].name, names[row]);
    EXPECT_STREQ(channelTable()[row].hexa, colours[row]);
  }
}

}  // namespace
}  // namespace Ondara::LibKelvoController
