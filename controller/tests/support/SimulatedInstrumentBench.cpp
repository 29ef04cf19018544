#include "SimulatedInstrumentBench.h"

#include "controller/InitializationSequence.h"
#include "controller/StateMachine.h"
#include "controller/StateMachineSettings.h"

#include <locale>
#include <sstream>

namespace Ondara::TestSupport {

using namespace LibKelvoController;
using namespace std::chrono_literals;

SimulatedInstrumentBench::SimulatedInstrumentBench() {
  failure = drivers.startError();
  if (failure.empty()) build();
}

void SimulatedInstrumentBench::build() {
  VolpiControl& scanDevice = drivers.scanDevice();
  workflow = std::make_unique<ImageAcquisition>(scanDevice, darkFactory, flatFactory, saturatedFactory, stitcher,
                                                std::nullopt, workflowClock);
  barcodeScanning = std::make_unique<BarcodeScanning>(scanDevice, drivers.mcu2());

  StateMachineSettings machineSettings;
  // The droplet-motion wait polls the virtual clock; a short poll lets a moved time show at once.
  machineSettings.dropletPollInterval = 10ms;
  auto machine = std::make_unique<StateMachine>(
      scanDevice, drivers.mcu2(), *workflow, *barcodeScanning,
      std::make_unique<InitializationSequence>(scanDevice, drivers.mcu2(), *workflow), machineClock, machineSettings);
  watch = std::make_unique<StateWatch>(*machine);
  facade = std::make_unique<KelvoController>(std::move(machine), machineClock);
}

SimulatedInstrumentBench::~SimulatedInstrumentBench() {
  // The instrument's activity ends before the drivers go, then everything goes in the reverse
  // order of its making (the drivers with their bench).
  if (facade) facade->shutDown();
  facade.reset();
  barcodeScanning.reset();
  workflow.reset();
}

bool SimulatedInstrumentBench::waitForState(InstrumentState state, std::chrono::milliseconds timeout) const {
  // Offline is left only by a request: waiting on for another state would only use up the time.
  const auto settled = watch->waitUntil(
      [state](InstrumentState now) { return now == state || now == InstrumentState::Offline; }, timeout);
  return settled == state;
}

std::string SimulatedInstrumentBench::layoutXml(int dropletWaitMinutes) {
  const Sim::SyntheticChipSettings chip = Sim::SimulationRun::defaultSettings().chip;
  const auto number = [](double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
  };
  return "<?xml version=\"1.0\"?>\n<Rack Version=\"2\">\n  <Layout WellType=\"Rectangle\" OffsetXMm=\"" +
         number(chip.offsetXMm) + "\" OffsetYMm=\"" + number(chip.offsetYMm) + "\" NofWellsX=\"" +
         std::to_string(chip.columns) + "\" NofWellsY=\"" + std::to_string(chip.rows) + "\" WellDistXMm=\"" +
         number(chip.wellDistXMm) + "\" WellDistYMm=\"" + number(chip.wellDistYMm) + "\" WellSizeXMm=\"" +
         number(chip.wellSizeXMm) + "\" WellSizeYMm=\"" + number(chip.wellSizeYMm) +
         "\" DropletMotionWaitInMinutes=\"" + std::to_string(dropletWaitMinutes) + "\"/>\n</Rack>\n";
}

std::array<std::wstring, 4> SimulatedInstrumentBench::trayLabels() {
  const auto wide = [](const std::string& text) { return std::wstring(text.begin(), text.end()); };
  // Slot order of the report: holder, chip 1, chip 2, chip 3.
  return {wide(Sim::SimulationRun::holderLabel), wide(Sim::SimulationRun::chipLabel(1)),
          wide(Sim::SimulationRun::chipLabel(2)), wide(Sim::SimulationRun::chipLabel(3))};
}

}  // namespace Ondara::TestSupport
