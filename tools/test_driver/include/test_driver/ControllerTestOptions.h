#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "test_driver/CommandLineMatcher.h"
#include "test_driver/OptionalValue.h"

namespace Ondara::TestDriver {

/// The values of KelvoControllerTest's command line, one per parameter of its test scenario.
struct ControllerTestOptions {
  std::string chamber;
  /// Micrometres.
  std::int32_t focus = 0;
  std::int32_t gain = 0;
  /// Milliseconds, channels 1 to 6 at indices 0 to 5.
  std::array<OptionalValue<std::int32_t>, 6> exposures;
  bool boost = false;
  bool lock = false;
  OptionalValue<std::string> layoutPath;
};

/// The number of conversions the test driver's command line expects.
constexpr std::int32_t controllerTestArgumentCount = 12;

/// Declares and converts the twelve arguments on the matcher, from the scenario's last parameter
/// to its first, so that the final processing runs inside the conversion of the chamber.
ControllerTestOptions convertControllerTestArguments(CommandLineMatcher& matcher);

/// Reads the test driver's command line with space assignment; throws the `CommandLineEnd` of the
/// usage text or of an error.
ControllerTestOptions parseControllerTestOptions(int argc, const char* const* argv);

/// The test driver's entry form: reads its command line with space assignment. Returns only when
/// the command line is valid and asks no help: the usage text ends the program with status 0 and
/// an error with status 1, both written to the standard error stream.
ControllerTestOptions readControllerTestOptions(int argc, const char* const* argv);

}  // namespace Ondara::TestDriver
