#include "sim/SimulatedInstrument.h"

#include "sim/CalibFolderGenerator.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Ondara::Sim {

namespace {

// The MCU1 serial-number object, which the board control compares with "Config.xml".
constexpr std::uint32_t serialNumberObject = 0x513012;

}  // namespace

tl::expected<std::unique_ptr<SimulatedInstrument>, std::wstring> SimulatedInstrument::create(
    SimulatedInstrumentSettings settings) {
  std::unique_ptr<SimulatedInstrument> instrument(new SimulatedInstrument(std::move(settings)));
  return instrument->start().map([&] { return std::move(instrument); });
}

SimulatedInstrument::SimulatedInstrument(SimulatedInstrumentSettings settings) : settings(std::move(settings)) {}

tl::expected<void, std::wstring> SimulatedInstrument::start() {
  cameraFactory = std::make_unique<CameraSdkFactory>(true, settings.model, settings.chip, settings.camera);

  // The port names are published while no board thread runs yet: setenv must not race with
  // another thread's getenv.
  auto mcu1Line = PseudoTerminal::open();
  if (!mcu1Line) return tl::make_unexpected(L"Failed to start the simulated MCU1 board: " + mcu1Line.error());
  auto mcu2Line = PseudoTerminal::open();
  if (!mcu2Line) return tl::make_unexpected(L"Failed to start the simulated MCU2 board: " + mcu2Line.error());
  pointPortAt("KELVO_COM2", (*mcu1Line)->slavePath());
  pointPortAt("KELVO_COM1", (*mcu2Line)->slavePath());

  auto mcu1 = SimulatedMcu1Board::create(settings.mcu1, std::move(*mcu1Line));
  if (!mcu1) return tl::make_unexpected(L"Failed to start the simulated MCU1 board: " + mcu1.error());
  mcu1Board = std::move(*mcu1);
  auto mcu2 = SimulatedMcu2Board::create(settings.mcu2, std::move(*mcu2Line));
  if (!mcu2) return tl::make_unexpected(L"Failed to start the simulated MCU2 board: " + mcu2.error());
  mcu2Board = std::move(*mcu2);

  // The board answers with the serial number that the generated setting files expect.
  const std::string& serialNumber = settings.model.stage.serialNumber;
  mcu1Board->setObjectValue(serialNumberObject,
                            static_cast<std::uint32_t>(std::strtoul(serialNumber.c_str(), nullptr, 10)));
  mcu1Board->setFlashListener(cameraFactory->simulatedCamera()->flashListener());
  return {};
}

SimulatedInstrument::~SimulatedInstrument() {
  if (mcu1Board) mcu1Board->setFlashListener({});
  // The boards go before the camera, so no flash reaches a camera that is gone, and before the
  // variables are restored, so that no board thread runs meanwhile.
  mcu2Board.reset();
  mcu1Board.reset();
  for (auto saved = savedVariables.rbegin(); saved != savedVariables.rend(); ++saved) {
    if (saved->value) {
      ::setenv(saved->name.c_str(), saved->value->c_str(), 1);
    } else {
      ::unsetenv(saved->name.c_str());
    }
  }
}

void SimulatedInstrument::pointPortAt(const std::string& name, const std::string& devicePath) {
  const char* previous = std::getenv(name.c_str());
  savedVariables.push_back({name, previous ? std::optional<std::string>(previous) : std::nullopt});
  ::setenv(name.c_str(), devicePath.c_str(), 1);
}

tl::expected<void, std::wstring> SimulatedInstrument::writeCalibFolder(const boost::filesystem::path& folder) const {
  return CalibFolderGenerator(settings.model).write(folder);
}

void SimulatedInstrument::setTrayLabels(std::map<std::int32_t, std::string> labels) {
  // What the two board threads share: the tray position, written when a positioning move ends
  // and read when the reader is asked.
  struct Tray {
    std::atomic<bool> known{false};
    std::atomic<std::int32_t> position{0};
  };
  auto tray = std::make_shared<Tray>();
  constexpr std::uint32_t firstTrayTarget = 0x114012;
  for (const std::uint8_t positioningAction : {std::uint8_t{0x24}, std::uint8_t{0x27}}) {
    SimulatedMcu1Board::ActionBehaviour behaviour;
    behaviour.duration = settings.mcu1.actionDuration;
    behaviour.onStart = [tray](ObjectDictionary&) { tray->known = false; };
    behaviour.onFinish = [tray](ObjectDictionary& objects) {
      const std::optional<std::uint32_t> target = objects.value(firstTrayTarget);
      if (!target) return;
      tray->position = static_cast<std::int32_t>(*target);
      tray->known = true;
    };
    mcu1Board->setActionBehaviour(positioningAction, std::move(behaviour));
  }
  mcu2Board->setBarcodeSource([tray, labels = std::move(labels)]() -> std::optional<std::string> {
    if (!tray->known) return std::nullopt;
    const auto label = labels.find(tray->position);
    if (label == labels.end()) return std::nullopt;
    return label->second;
  });
}

}  // namespace Ondara::Sim
