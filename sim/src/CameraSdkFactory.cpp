/*
 * Builds camera SDK objects for the hardware layer: when simulation is on, the factory keeps one
 * SimulatedCamera that renders with FrameRenderer, and each create call wraps it in a new
 * forwarder; otherwise create hands out a NoCameraSdk.
 */
#include "sim/CameraSdkFactory.h"

#include "sim/CameraSdkForwarder.h"
#include "sim/SimulationSwitch.h"

#include <hal/NoCameraSdk.h>

namespace Ondara::Sim {

CameraSdkFactory::CameraSdkFactory() : CameraSdkFactory(simulationRequested()) {}

CameraSdkFactory::CameraSdkFactory(bool simulate, SimulatedInstrumentModel model, SyntheticChipSettings chip,
                                   SimulatedCameraSettings settings) {
  if (simulate) {
    camera = std::make_unique<SimulatedCamera>(FrameRenderer(std::move(model), SyntheticChip(chip)), settings);
  }
}

CameraSdkFactory::~CameraSdkFactory() = default;

std::unique_ptr<LibHal::ICameraSdk> CameraSdkFactory::create() const {
  if (camera) return std::make_unique<CameraSdkForwarder>(*camera);
  return std::make_unique<LibHal::NoCameraSdk>();
}

}  // namespace Ondara::Sim
