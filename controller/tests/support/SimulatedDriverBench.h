#pragma once

#include "controller/VolpiControl.h"

#include <config/InstrumentSettings.h>
#include <hal/CameraControl.h>
#include <hal/HybridMcu2Control.h>
#include <hal/Mcu1Control.h>
#include <sim/SimulatedInstrument.h>
#include <sim/SimulationRun.h>

#include <boost/filesystem/path.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <string>

namespace Ondara::TestSupport {

/// The real drivers on the simulated instrument: the MCU1 and MCU2 controls on the simulated
/// boards' lines, the camera driver over the simulated camera and the scan device over those, with
/// the "calib" folder that matches the instrument in the folder given (the MCU2 control's file side
/// serves it). The drivers are built, not initialised.
class SimulatedDriverBench {
 public:
  enum class Start {
    /// The instrument as the settings describe it; a test labels the tray itself.
    bare,
    /// The instrument as a program's simulated run starts it: the chip holder and the chips carry
    /// labels, and the calib folder is marked as generated.
    programRun,
  };

  explicit SimulatedDriverBench(const boost::filesystem::path& calibFolder,
                                Sim::SimulatedInstrumentSettings settings = {}, Start start = Start::bare);
  /// Destroys the drivers in the reverse order of their making, then the instrument.
  ~SimulatedDriverBench();
  SimulatedDriverBench(const SimulatedDriverBench&) = delete;
  SimulatedDriverBench& operator=(const SimulatedDriverBench&) = delete;

  /// Empty when everything was built, otherwise what failed.
  const std::wstring& startError() const { return failure; }

  Sim::SimulatedInstrument& instrument() { return *simulated; }
  const boost::filesystem::path& calibFolder() const { return calib; }
  /// The instrument settings of the calib folder's setting files.
  [[nodiscard]] tl::expected<LibKelvoController::InstrumentSettings, std::wstring> readSettings() const;

  LibKelvoController::Mcu1Control& mcu1() { return *mcu1Control; }
  LibKelvoController::HybridMcu2Control& mcu2() { return *mcu2Control; }
  LibHal::CameraControl& camera() { return *cameraControl; }
  LibKelvoController::VolpiControl& scanDevice() { return *device; }

 private:
  void startInstrument(Sim::SimulatedInstrumentSettings settings, Start start);
  void buildDrivers();

  std::wstring failure;
  boost::filesystem::path calib;
  std::unique_ptr<Sim::SimulationRun> run;
  std::unique_ptr<Sim::SimulatedInstrument> bare;
  /// The instrument of whichever start was made.
  Sim::SimulatedInstrument* simulated = nullptr;
  std::unique_ptr<LibKelvoController::Mcu1Control> mcu1Control;
  std::unique_ptr<LibKelvoController::HybridMcu2Control> mcu2Control;
  std::unique_ptr<LibHal::CameraControl> cameraControl;
  std::unique_ptr<LibKelvoController::VolpiControl> device;
};

}  // namespace Ondara::TestSupport
