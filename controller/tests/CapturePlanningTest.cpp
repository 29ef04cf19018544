/*
 * Checks the capture planning. splitExposures turns each client channel's exposure into equal
 * captures no longer than a maximum. It refuses the whole plan when a capture would fall under a
 * minimum or when a channel is unknown. buildAcquisitionSequence orders the channels by
 * light-engine number, forwards or backwards, and records the longest single capture.
 */
#include "controller/CaptureCount.h"
#include "controller/CapturePlanning.h"

#include <gtest/gtest.h>

#include <limits>

namespace Ondara::LibKelvoController {
namespace {

using Exposures = std::map<ChannelIndex, std::int64_t>;

// Builds count captures of exposure ms each, for comparing against a plan.
std::vector<std::int64_t> captures(std::size_t count, std::int64_t exposure) {
  return std::vector<std::int64_t>(count, exposure);
}

TEST(CapturePlanningTest, SplitsLongExposuresIntoEqualCaptures) {
  struct Case {
    std::int64_t exposure;
    std::vector<std::int64_t> captures;
  };
  // Client channel 3 is light-engine channel 0.
  const Case cases[] = {
      {1000, {1000}},
      {1001, captures(2, 500)},
      {2500, captures(3, 833)},
      {60000, captures(60, 1000)},
      {60001, captures(61, 983)},
      {5, {5}},
      {0, {0}},
      {-7, {-7}},
  };
  // Each case uses a 1000 ms maximum and a 5 ms minimum. 2500 needs ceil(2500/1000) = 3 captures
  // of 2500/3 = 833, rounded down, and 60001 needs 61 captures of 983. An exposure at or under the
  // maximum, even 0 or negative, stays a single capture.
  for (const Case& c : cases) {
    const auto plan = splitExposures(Exposures{{ChannelIndex{3}, c.exposure}}, 1000, 5);
    ASSERT_TRUE(plan) << c.exposure;
    ASSERT_EQ(plan->size(), 1U);
    EXPECT_EQ(plan->front().channel, ChannelVolpiIndex{0});
    EXPECT_EQ(plan->front().exposuresMs, c.captures) << c.exposure;
  }
}

TEST(CapturePlanningTest, NoPlanWhenASplitCaptureIsTooShortOrAChannelIsUnknown) {
  // Splitting 100 ms at a 10 ms maximum gives 10 captures of 10 ms, under the 20 ms minimum, so
  // there is no plan.
  EXPECT_FALSE(splitExposures(Exposures{{ChannelIndex{0}, 100}}, 10, 20));
  // Channel 6 is unknown, and it sinks the whole plan even though channel 0 could be split.
  EXPECT_FALSE(splitExposures(Exposures{{ChannelIndex{0}, 100}, {ChannelIndex{6}, 100}}, 1000, 5));
  // buildAcquisitionSequence gives an empty sequence with a longest capture of 0 instead of
  // failing.
  const AcquisitionSequence sequence = buildAcquisitionSequence(Exposures{{ChannelIndex{6}, 100}}, false);
  EXPECT_EQ(sequence.longestExposureMs, 0);
  EXPECT_TRUE(sequence.channels.empty());
}

TEST(CapturePlanningTest, OrdersChannelsByLightEngineChannelForwardsOrBackwards) {
  // Client channels 0, 3 and 5 are light-engine channels 1, 0 and 2, so forwards order puts client
  // 3's 2500 ms, split into three captures of 833 ms, first.
  const Exposures exposures{{ChannelIndex{0}, 100}, {ChannelIndex{3}, 2500}, {ChannelIndex{5}, 1000}};
  const AcquisitionSequence forwards = buildAcquisitionSequence(exposures, false);
  EXPECT_EQ(forwards.longestExposureMs, 1000);
  ASSERT_EQ(forwards.channels.size(), 3U);
  EXPECT_EQ(forwards.channels[0].channel, ChannelVolpiIndex{0});
  EXPECT_EQ(forwards.channels[0].exposuresMs, captures(3, 833));
  EXPECT_EQ(forwards.channels[1].channel, ChannelVolpiIndex{1});
  EXPECT_EQ(forwards.channels[1].exposuresMs, captures(1, 100));
  EXPECT_EQ(forwards.channels[2].channel, ChannelVolpiIndex{2});
  EXPECT_EQ(forwards.channels[2].exposuresMs, captures(1, 1000));
  // 3 + 1 + 1 = 5 captures, and the longest single capture is client 5's 1000 ms.
  EXPECT_EQ(captureCount(forwards), 5U);

  const AcquisitionSequence backwards = buildAcquisitionSequence(exposures, true);
  EXPECT_EQ(backwards.longestExposureMs, 1000);
  ASSERT_EQ(backwards.channels.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(backwards.channels[i].channel, forwards.channels[2 - i].channel);
    EXPECT_EQ(backwards.channels[i].exposuresMs, forwards.channels[2 - i].exposuresMs);
  }
}

TEST(CapturePlanningTest, LongestCaptureIsTheLargestSingleCapture) {
  EXPECT_EQ(buildAcquisitionSequence(Exposures{}, false).longestExposureMs, 0);
  EXPECT_TRUE(buildAcquisitionSequence(Exposures{}, false).channels.empty());
  // 2500 splits into captures of 833 ms, which is more than 700, so the longest capture is 833.
  EXPECT_EQ(
      buildAcquisitionSequence(Exposures{{ChannelIndex{1}, 2500}, {ChannelIndex{2}, 700}}, false).longestExposureMs,
      833);
  EXPECT_EQ(buildAcquisitionSequence(Exposures{{ChannelIndex{1}, 60001}}, false).longestExposureMs, 983);
}

TEST(CapturePlanningTest, AbsurdExposureStaysAPlanTheScanDeviceRefuses) {
  // Days of exposure from a client must not become a list of billions of captures.
  const AcquisitionSequence sequence =
      buildAcquisitionSequence(Exposures{{ChannelIndex{4}, std::numeric_limits<std::int64_t>::max()}}, false);
  ASSERT_EQ(sequence.channels.size(), 1U);
  // The count lands exactly one above maximumCapturesPerTile, and each capture stays between the
  // shortest and longest capture lengths.
  EXPECT_GT(captureCount(sequence), maximumCapturesPerTile);
  EXPECT_LE(captureCount(sequence), maximumCapturesPerTile + 1);
  EXPECT_LE(sequence.longestExposureMs, longestCaptureMs);
  EXPECT_GE(sequence.longestExposureMs, shortestCaptureMs);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
