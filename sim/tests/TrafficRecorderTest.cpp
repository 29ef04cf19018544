#include "sim/TrafficRecorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ondara::Sim {
namespace {

using Direction = TrafficRecorder::Direction;

/// Records entries 0 .. count-1, each one byte holding its number.
void recordNumbered(TrafficRecorder& recorder, int count) {
  for (int i = 0; i < count; ++i) recorder.record(Direction::toBoard, {static_cast<std::uint8_t>(i)});
}

// A program runs the simulated instrument for days: what its boards record must not grow with
// every frame, while the latest traffic stays there, in order.
TEST(TrafficRecorder, LimitedRecorderKeepsTheLatestEntriesInOrderAndNoMore) {
  struct Case {
    std::optional<std::size_t> limit;
    int recorded;
    std::size_t fewest;  // entries kept at least
    std::size_t most;    // entries kept at most
  };
  for (const Case& c : {Case{std::nullopt, 200, 200, 200}, Case{5, 3, 3, 3}, Case{5, 10, 5, 10}, Case{5, 200, 5, 10},
                        Case{1, 200, 1, 2}, Case{0, 200, 0, 0}}) {
    TrafficRecorder recorder(c.limit);
    recordNumbered(recorder, c.recorded);
    const auto entries = recorder.entries();
    const std::string label =
        "limit " + (c.limit ? std::to_string(*c.limit) : "none") + ", recorded " + std::to_string(c.recorded);
    EXPECT_GE(entries.size(), c.fewest) << label;
    EXPECT_LE(entries.size(), c.most) << label;
    // The kept entries are the last ones recorded, oldest first.
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const auto expected = static_cast<std::uint8_t>(static_cast<std::size_t>(c.recorded) - entries.size() + k);
      EXPECT_EQ(entries[k].bytes, std::vector<std::uint8_t>{expected}) << label << ", entry " << k;
    }
  }
}

}  // namespace
}  // namespace Ondara::Sim
