#include "SimulatedInstrumentBench.h"
#include "SimulatedReplyTimeout.h"

#include "controller/InitializationSequence.h"
#include "controller/StateMachine.h"
#include "controller/StateMachineSettings.h"

#include <hal/SerialPort.h>
#include <libutils/Log.h>

#include <locale>
#include <sstream>
#include <thread>

namespace Ondara::TestSupport {

using namespace LibKelvoController;
using namespace std::chrono_literals;

SimulatedInstrumentBench::SimulatedInstrumentBench() : calib(profile.path / "calib") { build(); }

void SimulatedInstrumentBench::build() {
  auto started = Sim::SimulationRun::start(calib);
  if (!started) {
    failure = started.error();
    return;
  }
  run = std::move(*started);
  auto mcu1Port = SerialPort::create("COM2", LibUtils::Log::mcu1Frame, simulatedReplyTimeout, 115200, 0, 0, 0, 8);
  auto mcu2Port = SerialPort::create("COM1", LibUtils::Log::mcu2Frame, simulatedReplyTimeout, 115200, 0, 0, 0, 8);
  if (!mcu1Port || !mcu2Port) {
    failure = mcu1Port ? mcu2Port.error() : mcu1Port.error();
    return;
  }
  mcu1 = std::make_unique<Mcu1Control>(std::move(*mcu1Port));
  auto hybrid = HybridMcu2Control::create(std::move(*mcu2Port), calib);
  if (!hybrid) {
    failure = hybrid.error();
    return;
  }
  mcu2 = std::move(*hybrid);
  camera = std::make_unique<LibHal::CameraControl>(run->cameraSdk());
  scanDevice = std::make_unique<VolpiControl>(*mcu1, *camera);
  workflow = std::make_unique<ImageAcquisition>(*scanDevice, darkFactory, flatFactory, saturatedFactory, stitcher,
                                                std::nullopt, workflowClock);
  barcodeScanning = std::make_unique<BarcodeScanning>(*scanDevice, *mcu2);

  StateMachineSettings machineSettings;
  // The droplet-motion wait polls the virtual clock; a short poll lets a moved time show at once.
  machineSettings.dropletPollInterval = 10ms;
  auto machine = std::make_unique<StateMachine>(*scanDevice, *mcu2, *workflow, *barcodeScanning,
                                                std::make_unique<InitializationSequence>(*scanDevice, *mcu2, *workflow),
                                                machineClock, machineSettings);
  facade = std::make_unique<KelvoController>(std::move(machine), machineClock);
}

SimulatedInstrumentBench::~SimulatedInstrumentBench() {
  // The instrument's activity ends before the drivers go, then everything goes in the reverse
  // order of its making.
  if (facade) facade->shutDown();
  facade.reset();
  barcodeScanning.reset();
  workflow.reset();
  scanDevice.reset();
  camera.reset();
  mcu2.reset();
  mcu1.reset();
  run.reset();
}

bool SimulatedInstrumentBench::waitForState(InstrumentState state, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const InstrumentState now = *facade->getState();
    if (now == state) return true;
    // Offline is left only by a request: waiting on for another state would only use up the time.
    if (now == InstrumentState::Offline || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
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
