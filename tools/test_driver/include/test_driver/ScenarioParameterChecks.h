#pragma once

#include <optional>

#include "test_driver/ControllerTestOptions.h"

namespace Ondara::TestDriver {

/// The test scenario's checks of its parameters, in their order: channel 1 must be on when any
/// other channel is, no exposure at all means the default exposures, each exposure in [5;3000] ms,
/// the focus in [-3000;3000] um, the gain at most 100 (as an unsigned value), the chamber a letter
/// and a digit. Logs the first failure (fatal) and gives nothing; on success gives the parameters
/// with the defaults filled in and the chamber upper-cased.
std::optional<ControllerTestOptions> checkScenarioParameters(ControllerTestOptions options);

/// Logs the parameters a scan will use ("Starting tests with following parameters:" and one line
/// per parameter).
void logScenarioParameters(const ControllerTestOptions& options);

}  // namespace Ondara::TestDriver
