#pragma once

#include "controller/ChannelIndex.h"

#include <cstdint>
#include <map>
#include <string>

namespace Ondara::LibKelvoController {

/// One scan request, copied by value from the facade through the state machine to the scan
/// workflow.
struct StartScanParameters {
  /// The chamber name: a row letter and a column digit, such as B3.
  std::wstring chamber;
  /// The focus of every tile's scan position, in micrometres.
  std::int32_t focus = 0;
  /// The exposure of each channel to scan, in milliseconds.
  std::map<ChannelIndex, std::int64_t> exposures;
};

/// The request as the log shows it: a "Chamber: " line, a "Focus: " line and one "CH: " line per
/// exposure in channel order, every line ending with "\n".
std::wstring formatStartScanParameters(const StartScanParameters& parameters);

}  // namespace Ondara::LibKelvoController
