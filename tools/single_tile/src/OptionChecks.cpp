/*
 * Walks the six exposure slots, skipping those not given and refusing any outside the limits. Each
 * given exposure becomes one channel entry of the plan, and the plan tracks its longest exposure.
 * The gain, the need for at least one exposure, and the focus are checked afterwards, so the first
 * bad option ends the checks.
 */
#include "single_tile/OptionChecks.h"

#include <controller/ChannelIndex.h>
#include <controller/ChannelTable.h>

namespace Ondara::Pondrel {

using LibKelvoController::AcquisitionSequence;
using LibKelvoController::ChannelExposures;
using LibKelvoController::ChannelIndex;

namespace {

// All bounds are inclusive: 5 and 1000 ms pass, 4 fails.
constexpr int shortestExposureMs = 5;
constexpr int longestExposureMs = 1000;
constexpr unsigned highestGain = 100;
constexpr int focusLimitUm = 3000;

}  // namespace

tl::expected<AcquisitionSequence, std::wstring> checkOptions(const PondrelOptions& options) {
  AcquisitionSequence plan;
  for (std::size_t channel = 0; channel < PondrelOptions::channelCount; ++channel) {
    const auto& exposure = options.exposures[channel];
    if (!exposure) continue;
    if (*exposure < shortestExposureMs || *exposure > longestExposureMs) {
      // The message counts channels from 1, so index 2 reads CH3.
      return tl::make_unexpected(L"Exposure time outside [5;1000] for CH" + std::to_wstring(channel + 1));
    }
    // The tool's channel index is converted to the device's numbering; a failed conversion returns
    // its own text.
    const auto volpiChannel = LibKelvoController::toChannelVolpiIndex(ChannelIndex{channel});
    if (!volpiChannel) return tl::make_unexpected(volpiChannel.error());
    plan.channels.push_back(ChannelExposures{*volpiChannel, {*exposure}});
    // The first of several equal exposures stays the longest.
    if (*exposure > plan.longestExposureMs) plan.longestExposureMs = *exposure;
  }
  // Compared unsigned, so a negative gain is refused too.
  if (static_cast<unsigned>(options.gain) > highestGain) {
    return tl::make_unexpected(std::wstring(L"Camera gain outside [0;100]."));
  }
  // Checked after the gain, so a bad gain is reported even when no exposure was given.
  if (plan.channels.empty()) {
    return tl::make_unexpected(std::wstring(L"You have to specify the exposition for at least one channel"));
  }
  // -3000 and 3000 pass; 3001 fails.
  if (options.focus < -focusLimitUm || options.focus > focusLimitUm) {
    return tl::make_unexpected(std::wstring(L"Focus (z) value outside in um [-3000;3000]."));
  }
  return plan;
}

}  // namespace Ondara::Pondrel
