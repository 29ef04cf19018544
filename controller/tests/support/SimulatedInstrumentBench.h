#pragma once

#include "SimulatedDriverBench.h"
#include "StateWatch.h"
#include "TempFolder.h"
#include "VirtualClock.h"

#include "controller/BarcodeScanning.h"
#include "controller/ImageAcquisition.h"
#include "controller/KelvoController.h"

#include <imageprocessing/ChamberStitcher.h>
#include <imageprocessing/DarkFieldCorrectorFactory.h>
#include <imageprocessing/FlatFieldCorrectorFactory.h>
#include <imageprocessing/SaturatedPixelsFactory.h>
#include <sim/SimulationRun.h>

#include <chrono>
#include <memory>
#include <string>

namespace Ondara::TestSupport {

/// The controller facade over the whole instrument library on the simulated instrument: the real
/// MCU1, MCU2 and camera drivers on the simulated boards and camera, the real scan device, scan
/// workflow, barcode scanning, state machine and initialisation sequence. The chip holder and the
/// chips carry labels and the barcode reader is in use.
///
/// Only time is not real: the state machine runs on a manual virtual clock (the droplet-motion
/// wait ends when a test moves the time) and the workflow on one that moves on each sleep (its
/// polls pass at once).
class SimulatedInstrumentBench {
 public:
  SimulatedInstrumentBench();
  ~SimulatedInstrumentBench();
  SimulatedInstrumentBench(const SimulatedInstrumentBench&) = delete;
  SimulatedInstrumentBench& operator=(const SimulatedInstrumentBench&) = delete;

  /// Empty when everything was built, otherwise what failed.
  const std::wstring& startError() const { return failure; }

  LibKelvoController::KelvoController& controller() { return *facade; }
  Sim::SimulatedInstrument& instrument() { return drivers.instrument(); }
  const boost::filesystem::path& calibFolder() const { return drivers.calibFolder(); }

  /// Waits (bounded) until the facade reports the state, woken by each change of it; false at once
  /// when the instrument went offline instead.
  bool waitForState(LibKelvoController::InstrumentState state,
                    std::chrono::milliseconds timeout = std::chrono::minutes(5)) const;

  /// A layout of the simulated chip (3 x 2 chambers of 4 x 3 mm, each scanned in 2 x 2 tiles) with
  /// the droplet-motion wait given.
  static std::string layoutXml(int dropletWaitMinutes);
  /// The labels the simulated tray carries, in the order in which the chip ids are reported.
  static std::array<std::wstring, 4> trayLabels();

  VirtualClock machineClock{VirtualClock::Mode::manual};
  VirtualClock workflowClock{VirtualClock::Mode::advanceOnSleep};

 private:
  void build();

  std::wstring failure;
  TempFolder profile{true};
  SimulatedDriverBench drivers{profile.path / "calib", Sim::SimulationRun::defaultSettings(),
                               SimulatedDriverBench::Start::programRun};
  ImageProcessing::DarkFieldCorrectorFactory darkFactory;
  ImageProcessing::FlatFieldCorrectorFactory flatFactory;
  ImageProcessing::SaturatedPixelsFactory saturatedFactory;
  ImageProcessing::ChamberStitcher stitcher;
  std::unique_ptr<LibKelvoController::ImageAcquisition> workflow;
  std::unique_ptr<LibKelvoController::BarcodeScanning> barcodeScanning;
  std::unique_ptr<StateWatch> watch;
  std::unique_ptr<LibKelvoController::KelvoController> facade;
};

}  // namespace Ondara::TestSupport
