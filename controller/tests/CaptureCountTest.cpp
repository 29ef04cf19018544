/*
 * Checks that captureCount adds up the exposures listed in every channel of a sequence: none when
 * the sequence or its channel is empty, three across two channels, and sixty in one channel.
 */
#include "controller/CaptureCount.h"
#include "controller/IVolpiControl.h"

#include <gtest/gtest.h>

namespace Ondara::LibKelvoController {
namespace {

TEST(CaptureCountTest, CountsEveryExposureOfEveryChannel) {
  struct Case {
    AcquisitionSequence sequence;
    std::size_t count;
  };
  const Case cases[] = {
      {{}, 0},
      {{1000, {{ChannelVolpiIndex{1}, {}}}}, 0},
      {{1000, {{ChannelVolpiIndex{1}, {1000, 1000}}, {ChannelVolpiIndex{3}, {500}}}}, 3},
      {{1000, {{ChannelVolpiIndex{0}, std::vector<std::int64_t>(60, 1000)}}}, 60},
  };
  for (const Case& c : cases) EXPECT_EQ(captureCount(c.sequence), c.count);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
