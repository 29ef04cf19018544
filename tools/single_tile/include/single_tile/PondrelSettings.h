#pragma once

#include <controller/HeatfoilWait.h>

#include <chrono>

namespace Ondara::Pondrel {

/// The waits of one run of the single-tile tool; the defaults are what the tool runs with, tests
/// shorten them.
struct PondrelSettings {
  /// The heat-foil wait's limit and check interval, as the scan workflow waits.
  LibKelvoController::HeatfoilWaitSettings heatfoil;
  /// How long a started scan may take to deliver its pictures (or its error). A tile of six
  /// channels at the longest exposure takes a few seconds; this leaves a board that has stopped
  /// answering no way to keep the tool waiting for ever.
  std::chrono::nanoseconds pictureWaitLimit = std::chrono::minutes(2);
  /// The reply time-out of MCU1's serial port.
  std::chrono::milliseconds mcu1ReplyTimeout = std::chrono::seconds(2);
};

}  // namespace Ondara::Pondrel
