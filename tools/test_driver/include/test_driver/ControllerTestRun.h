#pragma once

#include <cstdint>
#include <string>

#include "test_driver/ControllerTestOptions.h"
#include "test_driver/ControllerTestScenario.h"
#include "test_driver/OptionalValue.h"

namespace Ondara::TestDriver {

/// KelvoControllerTest's whole scenario in the working directory: logging to
/// "./kelvoControllerTest", the parameter checks, the instrument's object graph (on the simulated
/// instrument when KELVO_SIMULATE is set, with the "calib" folder generated for it), then
/// `runScenarioOnInstrument`. Gives the program's exit code: 0 or -1.
int runControllerTest(const ControllerTestOptions& options, const ControllerTestSettings& settings = {});

/// The same with the parameters one by one, in the scenario's order.
int runControllerTest(std::string chamber, std::int32_t focus, std::int32_t gain, OptionalValue<std::int32_t> ch1Expo,
                      OptionalValue<std::int32_t> ch2Expo, OptionalValue<std::int32_t> ch3Expo,
                      OptionalValue<std::int32_t> ch4Expo, OptionalValue<std::int32_t> ch5Expo,
                      OptionalValue<std::int32_t> ch6Expo, bool boost, bool lock,
                      OptionalValue<std::string> layoutPath);

}  // namespace Ondara::TestDriver
