/*
 * Counts the captures an acquisition sequence asks for, as the total number of exposure entries
 * across all its channels.
 */
#include "controller/CaptureCount.h"

namespace Ondara::LibKelvoController {

std::size_t captureCount(const AcquisitionSequence& sequence) {
  std::size_t count = 0;
  // Each exposure entry is one capture, so channels with 2 and 3 exposures give 5; no channels
  // give 0.
  for (const ChannelExposures& channel : sequence.channels) count += channel.exposuresMs.size();
  return count;
}

}  // namespace Ondara::LibKelvoController
