#pragma once

#include "sim/SimulatedCamera.h"
#include "sim/SimulatedInstrumentModel.h"
#include "sim/SyntheticChip.h"

#include <hal/ICameraSdk.h>

#include <memory>

namespace Ondara::Sim {

/// Picks the camera SDK of a program. When the program runs on the simulated instrument
/// (KELVO_SIMULATE, see simulationRequested) it builds the simulated camera over the simulated
/// instrument and the synthetic chip and hands out SDKs that reach that one camera; otherwise it
/// hands out this platform's SDK, which finds no camera.
///
/// The factory owns the simulated camera: it must outlive every SDK it created and every board
/// whose flashes reach the camera.
class CameraSdkFactory {
 public:
  /// Decides by KELVO_SIMULATE.
  CameraSdkFactory();
  explicit CameraSdkFactory(bool simulate, SimulatedInstrumentModel model = {}, SyntheticChipSettings chip = {},
                            SimulatedCameraSettings settings = {});
  CameraSdkFactory(const CameraSdkFactory&) = delete;
  CameraSdkFactory& operator=(const CameraSdkFactory&) = delete;
  ~CameraSdkFactory();

  /// An SDK for one camera driver (CameraControl takes it over).
  std::unique_ptr<LibHal::ICameraSdk> create() const;
  /// The simulated camera, for the simulated MCU1 board's flashes; null when not simulating.
  SimulatedCamera* simulatedCamera() const { return camera.get(); }

 private:
  std::unique_ptr<SimulatedCamera> camera;
};

}  // namespace Ondara::Sim
