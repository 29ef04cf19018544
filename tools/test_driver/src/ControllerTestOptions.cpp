/*
 * Declares the controller test's command-line arguments and fills ControllerTestOptions from them.
 * parseControllerTestOptions creates a matcher with space assignment enabled, and
 * convertControllerTestArguments then reads each argument once. The final read lets the matcher
 * print usage or throw the held error. readControllerTestOptions runs that whole parse through
 * parseOrExit.
 */
#include "test_driver/ControllerTestOptions.h"

#include "test_driver/CommandLineArgument.h"

namespace Ondara::TestDriver {

namespace {

// Builds an argument that has a single name and no default.
CommandLineArgument declare(const char* name, const char* description) {
  return CommandLineArgument(ArgumentIdentifier(name), description);
}

}  // namespace

// Makes twelve as* calls, and the matcher only finishes and reports once it has counted
// controllerTestArgumentCount of them, so that constant has to match this count.
ControllerTestOptions convertControllerTestArguments(CommandLineMatcher& matcher) {
  ControllerTestOptions options;
  options.layoutPath = declare("rudex", "path to the rudex file to use").asOptionalString(matcher);
  options.lock = declare("lock", "lock the instrument and don't do anything else").asFlag(matcher);
  options.boost =
      declare("boost", "Activate boost gain. True if specified, false if argument is missing").asFlag(matcher);
  // exposures is indexed by channel number minus one, so CH6 goes to index 5. The order of
  // declaration only matters for usage entries that sort as equal.
  options.exposures[5] = declare("CH6_expo", "CHA6 (Atto700) exposure (ms)[50;3000]").asOptionalInteger(matcher);
  options.exposures[4] = declare("CH5_expo", "CHA5 (Cy5) exposure (ms)[50;3000]").asOptionalInteger(matcher);
  options.exposures[3] = declare("CH4_expo", "CHA4 (ROX) exposure (ms)[50;3000]").asOptionalInteger(matcher);
  options.exposures[2] = declare("CH3_expo", "CHA3 (Cy3) exposure (ms)[50;3000]").asOptionalInteger(matcher);
  options.exposures[1] = declare("CH2_expo", "CHA2 (YY) exposure (ms)[50;3000]").asOptionalInteger(matcher);
  options.exposures[0] = declare("CH1_expo", "CHA1 (FAM) exposure (ms)[50;3000]").asOptionalInteger(matcher);
  // Defaults apply when the argument is absent: gain 100, focus 200, chamber "A1". The ranges in
  // the descriptions are not enforced here.
  options.gain = CommandLineArgument(ArgumentIdentifier("gain"), "Camera hardware gain [0;100]", std::int64_t{100})
                     .asInteger(matcher);
  options.focus = CommandLineArgument(ArgumentIdentifier("focus"), "Focus (Z) value um [-3000;3000]", std::int64_t{200})
                      .asInteger(matcher);
  options.chamber =
      CommandLineArgument(ArgumentIdentifier("chamber"), "Chamber position", std::string("A1")).asString(matcher);
  return options;
}

ControllerTestOptions parseControllerTestOptions(int argc, const char* const* argv) {
  // Space assignment allows "--gain 50", and any positional token is rejected.
  CommandLineMatcher matcher = initCommandLine(argc, argv, controllerTestArgumentCount, true);
  return convertControllerTestArguments(matcher);
}

ControllerTestOptions readControllerTestOptions(int argc, const char* const* argv) {
  return parseOrExit([&] { return parseControllerTestOptions(argc, argv); });
}

}  // namespace Ondara::TestDriver
