#include "controller/CapturePlanning.h"

#include "controller/CaptureCount.h"
#include "controller/ChannelTable.h"

#include <algorithm>
#include <cmath>

namespace Ondara::LibKelvoController {

namespace {

// A channel never needs more captures than this to be refused by the scan device, which takes at
// most maximumCapturesPerTile per tile. Capping the list here keeps an absurd exposure from a
// client (days of milliseconds) from building a list of billions of captures; the plan stays one
// that the scan device refuses with its own text.
constexpr std::uint64_t mostCapturesListed = maximumCapturesPerTile + 1;

}  // namespace

std::optional<std::vector<ChannelExposures>> splitExposures(const std::map<ChannelIndex, std::int64_t>& exposures,
                                                            std::int64_t longest, std::int64_t shortest) {
  // A longest capture of zero or less cannot split anything.
  if (longest <= 0) return std::nullopt;
  std::vector<ChannelExposures> plan;
  for (const auto& [clientChannel, exposure] : exposures) {
    const auto channel = toChannelVolpiIndex(clientChannel);
    if (!channel) return std::nullopt;
    if (exposure <= longest) {
      plan.push_back(ChannelExposures{*channel, {exposure}});
      continue;
    }
    // Single precision, as the board's plans have always been computed: the captures are equal
    // and rounded down, so they may add up to a little less than asked.
    const float count = std::ceil(static_cast<float>(exposure) / static_cast<float>(longest));
    const auto capture = static_cast<std::int32_t>(std::floor(static_cast<float>(exposure) / count));
    if (capture < shortest) return std::nullopt;
    const auto captures = std::min(static_cast<std::uint64_t>(count), mostCapturesListed);
    plan.push_back(ChannelExposures{*channel, std::vector<std::int64_t>(captures, capture)});
  }
  return plan;
}

AcquisitionSequence buildAcquisitionSequence(const std::map<ChannelIndex, std::int64_t>& exposures, bool reversed) {
  auto plan = splitExposures(exposures, longestCaptureMs, shortestCaptureMs);
  if (!plan) return AcquisitionSequence{};

  AcquisitionSequence sequence;
  bool first = true;
  for (const ChannelExposures& channel : *plan) {
    for (const std::int64_t capture : channel.exposuresMs) {
      sequence.longestExposureMs = first ? capture : std::max(sequence.longestExposureMs, capture);
      first = false;
    }
  }
  std::stable_sort(plan->begin(), plan->end(), [](const ChannelExposures& left, const ChannelExposures& right) {
    return left.channel < right.channel;
  });
  if (reversed) std::reverse(plan->begin(), plan->end());
  sequence.channels = std::move(*plan);
  return sequence;
}

}  // namespace Ondara::LibKelvoController
