/*
 * Runs the controller test: it starts logging, checks the parameters, starts a simulated
 * instrument when one is requested, and then builds the instrument drivers and controller to run
 * the scenario on them. Every failure is logged and returns -1. runOnInstrument keeps each driver
 * as a local that the next one refers to. Declaration order is therefore construction order, and
 * the reverse is teardown order. ShutDownOnExit, declared after the controller, is destroyed
 * first, so the controller is shut down while every driver still exists. The simulation outlives
 * all of them because it lives in the caller.
 */
#include "test_driver/ControllerTestRun.h"

#include <controller/BarcodeScanning.h>
#include <controller/ImageAcquisition.h>
#include <controller/KelvoController.h>
#include <controller/SteadyClock.h>
#include <controller/VolpiControl.h>
#include <hal/BoardLines.h>
#include <hal/CameraControl.h>
#include <hal/Mcu1Control.h>
#include <imageprocessing/ChamberStitcher.h>
#include <imageprocessing/DarkFieldCorrectorFactory.h>
#include <imageprocessing/FlatFieldCorrectorFactory.h>
#include <imageprocessing/SaturatedPixelsFactory.h>
#include <libutils/Log.h>
#include <sim/SimulationRun.h>

#include <boost/filesystem/operations.hpp>

#include "test_driver/FileSystemMcu2Control.h"
#include "test_driver/ScenarioParameterChecks.h"

namespace Ondara::TestDriver {

namespace Log = LibUtils::Log;
namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

// Always returns -1, which both runControllerTest overloads pass on as the result.
int fail(const std::wstring& message) {
  Log::log(message, Log::fatal, Log::general);
  return -1;
}

/// Stops the instrument's threads on every way out of the scenario, before the drivers they use go.
class ShutDownOnExit {
 public:
  explicit ShutDownOnExit(LibKelvoController::KelvoController& controller) : controller(controller) {}
  // Runs on every return path and on exceptions, before any of the earlier locals are destroyed.
  ~ShutDownOnExit() { controller.shutDown(); }
  ShutDownOnExit(const ShutDownOnExit&) = delete;
  ShutDownOnExit& operator=(const ShutDownOnExit&) = delete;

 private:
  LibKelvoController::KelvoController& controller;
};

/// From the serial port on: builds the object graph as locals, in the order the instrument needs
/// them, so that they go in the reverse order whichever way the scenario ends.
int runOnInstrument(const ControllerTestOptions& options, const fs::path& workingFolder,
                    std::unique_ptr<LibHal::ICameraSdk> cameraSdk, const ControllerTestSettings& settings) {
  using namespace LibKelvoController;
  auto port = openMcu1Line();
  // Returns before any other driver exists, so a failed port leaves nothing to tear down.
  if (!port) return fail(L"Couldn't start serial port: " + port.error());
  Mcu1Control mcu1(std::move(*port));
  // Reads from a "calib" folder under the current directory, the same place the simulation is
  // started with.
  FileSystemMcu2Control mcu2((fs::current_path() / "calib").wstring());
  // With a simulated SDK, the camera drives it; otherwise the camera is built with its default
  // constructor.
  auto camera = cameraSdk ? std::make_unique<LibHal::CameraControl>(std::move(cameraSdk))
                          : std::make_unique<LibHal::CameraControl>();
  // Gain and boost are applied before the scan objects are built, so a camera that refuses them
  // ends the run early.
  if (auto gain = camera->setGain(static_cast<unsigned>(options.gain), options.boost); !gain) {
    return fail(L"Failed to set camera gain: " + gain.error());
  }
  Log::log(L"--------------", Log::info, Log::general);
  VolpiControl scanDevice(mcu1, *camera);
  ImageProcessing::DarkFieldCorrectorFactory darkFactory;
  ImageProcessing::FlatFieldCorrectorFactory flatFactory;
  ImageProcessing::SaturatedPixelsFactory saturatedFactory;
  ImageProcessing::ChamberStitcher stitcher;
  SteadyClock clock;
  ImageAcquisition workflow(scanDevice, darkFactory, flatFactory, saturatedFactory, stitcher, workingFolder / "raw",
                            clock);
  BarcodeScanning barcodeScanning(scanDevice, mcu2);
  KelvoController controller(scanDevice, mcu2, workflow, barcodeScanning);
  ShutDownOnExit shutDown(controller);
  // The lambda holds workflow by reference, which is valid only while runOnInstrument's locals
  // exist, that is, during runScenarioOnInstrument.
  ScenarioInstrument instrument{controller, mcu1, scanDevice, [&workflow] { return workflow.getScanProgress(); }};
  return runScenarioOnInstrument(options, instrument, workingFolder, settings);
}

}  // namespace

int runControllerTest(const ControllerTestOptions& options, const ControllerTestSettings& settings) {
  const fs::path workingFolder(".");
  // Logging starts before the parameter check so that its failures are logged too.
  Log::init(workingFolder / "kelvoControllerTest", L"KelvoControllerTest");
  // The scenario runs on the checked options rather than the ones passed in.
  const auto checked = checkScenarioParameters(options);
  if (!checked) return -1;
  logScenarioParameters(*checked);
  // Created before the serial port and gone after every driver: it owns the boards the ports lead to.
  auto simulation = Sim::SimulationRun::startIfRequested(workingFolder / "calib");
  // The result is an error or a pointer. An error stops the run, and a null pointer means no
  // simulation, so the real hardware is used.
  if (!simulation) return fail(L"Couldn't start the simulated instrument: " + simulation.error());
  // A null SDK makes runOnInstrument build the default camera.
  auto cameraSdk = *simulation ? (*simulation)->cameraSdk() : nullptr;
  return runOnInstrument(*checked, workingFolder, std::move(cameraSdk), settings);
}

// Builds the options from separate values and calls the one-argument form, so settings take that
// overload's default.
int runControllerTest(std::string chamber, std::int32_t focus, std::int32_t gain, OptionalValue<std::int32_t> ch1Expo,
                      OptionalValue<std::int32_t> ch2Expo, OptionalValue<std::int32_t> ch3Expo,
                      OptionalValue<std::int32_t> ch4Expo, OptionalValue<std::int32_t> ch5Expo,
                      OptionalValue<std::int32_t> ch6Expo, bool boost, bool lock,
                      OptionalValue<std::string> layoutPath) {
  ControllerTestOptions options;
  options.chamber = std::move(chamber);
  options.focus = focus;
  options.gain = gain;
  // Parameter order maps ch1Expo to exposures[0] through ch6Expo to exposures[5].
  options.exposures = {ch1Expo, ch2Expo, ch3Expo, ch4Expo, ch5Expo, ch6Expo};
  options.boost = boost;
  options.lock = lock;
  options.layoutPath = std::move(layoutPath);
  return runControllerTest(options);
}

}  // namespace Ondara::TestDriver
