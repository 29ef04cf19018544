/*
 * Builds the real drivers over a simulated instrument: the constructor starts the instrument by
 * one of two routes, and only if that left failure empty does it open the two board lines and make
 * the drivers in dependency order. Each step writes its error into failure and stops, so
 * startError() reports it and later drivers stay null. The destructor tears the drivers down
 * before the instrument, and readSettings() rereads the calib folder's two setting files.
 */
#include "SimulatedDriverBench.h"
#include "SimulatedReplyTimeout.h"

#include <config/InstrumentSettingsReader.h>
#include <hal/BoardLines.h>
#include <libutils/Files.h>

namespace Ondara::TestSupport {

using namespace LibKelvoController;

SimulatedDriverBench::SimulatedDriverBench(const boost::filesystem::path& calibFolder,
                                           Sim::SimulatedInstrumentSettings settings, Start start)
    : calib(calibFolder) {
  startInstrument(std::move(settings), start);
  if (failure.empty()) buildDrivers();
}

void SimulatedDriverBench::startInstrument(Sim::SimulatedInstrumentSettings settings, Start start) {
  if (start == Start::programRun) {
    auto started = Sim::SimulationRun::start(calib, std::move(settings));
    if (!started) {
      failure = started.error();
      return;
    }
    run = std::move(*started);
    simulated = &run->instrument();
    return;
  }
  auto created = Sim::SimulatedInstrument::create(std::move(settings));
  if (!created) {
    failure = created.error();
    return;
  }
  bare = std::move(*created);
  simulated = bare.get();
  // The bare start writes the calib folder itself; a failed write leaves simulated set but keeps
  // buildDrivers from running.
  if (auto written = simulated->writeCalibFolder(calib); !written) failure = written.error();
}

void SimulatedDriverBench::buildDrivers() {
  auto mcu1Port = openMcu1Line(simulatedReplyTimeout);
  auto mcu2Port = openMcu2Line(simulatedReplyTimeout);
  if (!mcu1Port || !mcu2Port) {
    // When both lines failed, the MCU1 error is the one reported.
    failure = mcu1Port ? mcu2Port.error() : mcu1Port.error();
    return;
  }
  mcu1Control = std::make_unique<Mcu1Control>(std::move(*mcu1Port));
  auto hybrid = HybridMcu2Control::create(std::move(*mcu2Port), calib);
  if (!hybrid) {
    failure = hybrid.error();
    return;
  }
  mcu2Control = std::move(*hybrid);
  cameraControl = std::make_unique<LibHal::CameraControl>(simulated->cameras().create());
  // The device is given mcu1Control and cameraControl, so it is made after them and reset before
  // them in the destructor.
  device = std::make_unique<VolpiControl>(*mcu1Control, *cameraControl);
}

SimulatedDriverBench::~SimulatedDriverBench() {
  device.reset();
  cameraControl.reset();
  mcu2Control.reset();
  mcu1Control.reset();
  bare.reset();
  run.reset();
}

tl::expected<InstrumentSettings, std::wstring> SimulatedDriverBench::readSettings() const {
  auto config = LibUtils::readAllBytes(LibUtils::openFileForReading(calib / "Config.xml"));
  if (!config) return tl::make_unexpected(config.error());
  auto calibration = LibUtils::readAllBytes(LibUtils::openFileForReading(calib / "Calib.xml"));
  if (!calibration) return tl::make_unexpected(calibration.error());
  return readInstrumentSettings(std::move(*config), std::move(*calibration));
}

}  // namespace Ondara::TestSupport
