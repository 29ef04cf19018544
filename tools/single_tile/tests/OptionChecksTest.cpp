/*
 * Tests checkOptions on a table of option sets and on the plan it returns for an accepted set.
 * Each row sets exposures by channel number, gain and focus, and expects either the exact refusal
 * text or acceptance. Rows with two faults show which check wins, giving the order: exposures,
 * gain, missing exposure, then focus.
 */
#include "single_tile/OptionChecks.h"

#include <controller/ChannelTable.h>
#include <libutils/Text.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace Ondara::Pondrel {
namespace {

using LibKelvoController::ChannelVolpiIndex;

struct Case {
  const char* name;
  std::vector<std::pair<std::size_t, int>> exposures;  // channel 1 to 6, ms
  int gain;
  int focus;
  std::wstring error;  // empty: accepted
};

// Channel numbers are 1-based in the table and 0-based in the options, so row channel 6 writes
// exposures[5].
PondrelOptions optionsOf(const Case& row) {
  PondrelOptions options;
  for (const auto& [channel, ms] : row.exposures) options.exposures[channel - 1] = ms;
  options.gain = row.gain;
  options.focus = row.focus;
  return options;
}

TEST(OptionChecksTest, RangesAndTheirOrder) {
  const std::wstring exposureCh1 = L"Exposure time outside [5;1000] for CH1";
  const std::wstring gain = L"Camera gain outside [0;100].";
  const std::wstring none = L"You have to specify the exposition for at least one channel";
  const std::wstring focus = L"Focus (z) value outside in um [-3000;3000].";
  // All bounds are inclusive: exposures 5 and 1000 pass while 4 and 1001 fail, gain 100 passes and
  // 101 fails, focus ±3000 passes and ±3001 fails. An exposure of 0 counts as given and is
  // refused, and a gain of -1 is refused as out of range.
  const Case cases[] = {
      {"longest exposure", {{1, 1000}}, 100, 3000, L""},
      {"shortest exposure", {{1, 5}}, 0, -3000, L""},
      {"below the help's 50 ms", {{1, 20}}, 100, 200, L""},
      {"exposure too long", {{1, 1001}}, 100, 200, exposureCh1},
      {"exposure too short", {{1, 4}}, 100, 200, exposureCh1},
      {"channel number in the text", {{2, 20}, {6, 0}}, 100, 200, L"Exposure time outside [5;1000] for CH6"},
      {"exposure before gain", {{1, 4}}, 101, 200, exposureCh1},
      {"gain too high", {{1, 20}}, 101, 200, gain},
      {"negative gain compared unsigned", {{1, 20}}, -1, 200, gain},
      {"gain before missing exposure", {}, 101, 200, gain},
      {"missing exposure", {}, 100, 200, none},
      {"missing exposure before focus", {}, 100, 3001, none},
      {"focus too high", {{1, 20}}, 100, 3001, focus},
      {"focus too low", {{1, 20}}, 100, -3001, focus},
  };
  for (const auto& row : cases) {
    const auto checked = checkOptions(optionsOf(row));
    // An accepted set maps to the empty text, so a row with an empty error expects acceptance.
    EXPECT_EQ(checked ? std::wstring() : checked.error(), row.error) << row.name;
  }
}

TEST(OptionChecksTest, PlanListsTheChannelsInOptionOrderWithTheirLightEngineChannels) {
  PondrelOptions options;
  options.exposures[4] = 300;  // CH5
  options.exposures[1] = 300;  // CH2
  options.exposures[0] = 100;  // CH1
  const auto plan = checkOptions(options);
  ASSERT_TRUE(plan) << LibUtils::toString(plan.error());

  EXPECT_EQ(plan->longestExposureMs, 300);
  ASSERT_EQ(plan->channels.size(), 3u);
  // The plan follows channel order CH1, CH2, CH5 (indices 0, 1, 4), although the exposures were
  // set as CH5, CH2, CH1; 300 is the longest of 100, 300 and 300.
  const std::size_t clientChannels[] = {0, 1, 4};
  for (std::size_t i = 0; i < 3; ++i) {
    // Each client index goes through toChannelVolpiIndex, the light-engine mapping that the plan
    // entries must match.
    const auto expected = LibKelvoController::toChannelVolpiIndex(LibKelvoController::ChannelIndex{clientChannels[i]});
    ASSERT_TRUE(expected);
    EXPECT_EQ(plan->channels[i].channel, *expected) << i;
    EXPECT_EQ(plan->channels[i].exposuresMs, std::vector<std::int64_t>{*options.exposures[clientChannels[i]]})
        << "an exposure is never split";
  }
}

}  // namespace
}  // namespace Ondara::Pondrel
