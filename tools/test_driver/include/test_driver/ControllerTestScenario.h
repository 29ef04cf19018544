#pragma once

#include <chrono>
#include <functional>

#include <controller/IKelvoController.h>
#include <controller/IVolpiControl.h>
#include <hal/IMcu1Control.h>
#include <boost/filesystem/path.hpp>

#include "test_driver/ControllerTestOptions.h"

namespace Ondara::TestDriver {

/// How often the scenario polls the instrument; tests shorten these.
struct ControllerTestSettings {
  /// Between two state reads while the instrument initialises.
  std::chrono::milliseconds initializationPoll{1000};
  /// Between two state reads while the chamber is scanned.
  std::chrono::milliseconds scanPoll{2000};
};

/// What the scenario drives once the instrument's object graph is built; all borrowed.
struct ScenarioInstrument {
  LibKelvoController::IKelvoController& controller;
  LibKelvoController::IMcu1Control& mcu1;
  LibKelvoController::IVolpiControl& scanDevice;
  /// The share of the current scan's tiles already taken, in percent.
  std::function<int()> scanProgress;
};

/// The scenario from the start of the initialisation on: initialise, then either lock the
/// instrument or send the layout, scan the chamber and store its images, the parameters and copies
/// of "calib" and "raw" in a new result folder inside workingFolder. The options must have passed
/// `checkScenarioParameters`. Gives 0 when the instrument was locked or the scan was stored, -1 on
/// every failure (logged once).
int runScenarioOnInstrument(const ControllerTestOptions& options, ScenarioInstrument& instrument,
                            const boost::filesystem::path& workingFolder, const ControllerTestSettings& settings = {});

}  // namespace Ondara::TestDriver
