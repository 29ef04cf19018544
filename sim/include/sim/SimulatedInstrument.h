#pragma once

#include "sim/CameraSdkFactory.h"
#include "sim/SimulatedCamera.h"
#include "sim/SimulatedInstrumentModel.h"
#include "sim/SimulatedMcu1Board.h"
#include "sim/SimulatedMcu2Board.h"
#include "sim/SyntheticChip.h"

#include <boost/filesystem/path.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Ondara::Sim {

struct SimulatedInstrumentSettings {
  SimulatedInstrumentModel model;
  SyntheticChipSettings chip;
  SimulatedMcu1BoardSettings mcu1;
  SimulatedMcu2BoardSettings mcu2;
  SimulatedCameraSettings camera;
};

/// The whole simulated instrument of a program run with KELVO_SIMULATE: both boards on
/// pseudo-terminals, the simulated camera that the MCU1 board's scan flashes trigger, and the
/// serial port names pointed at the boards ("COM2" at MCU1, "COM1" at MCU2, through KELVO_COM2
/// and KELVO_COM1), so the real serial transport and drivers run unchanged against it.
///
/// A program creates it first and destroys it last, while no other thread of its own runs: it
/// sets the two variables before any board thread starts and restores them after the boards have
/// stopped. Only one may exist at a time in a process (the port names are process-wide).
class SimulatedInstrument {
 public:
  [[nodiscard]] static tl::expected<std::unique_ptr<SimulatedInstrument>, std::wstring> create(
      SimulatedInstrumentSettings settings = {});
  ~SimulatedInstrument();
  SimulatedInstrument(const SimulatedInstrument&) = delete;
  SimulatedInstrument& operator=(const SimulatedInstrument&) = delete;

  SimulatedMcu1Board& mcu1() { return *mcu1Board; }
  SimulatedMcu2Board& mcu2() { return *mcu2Board; }
  /// Hands out camera SDKs that reach the simulated camera.
  const CameraSdkFactory& cameras() const { return *cameraFactory; }
  SimulatedCamera& camera() { return *cameraFactory->simulatedCamera(); }
  const SimulatedInstrumentModel& model() const { return settings.model; }

  /// Couples the boards as a real instrument is built: the MCU2 barcode reader reads the label
  /// that stands in front of it at the MCU1 tray position, that is the tray target of the last
  /// positioning move (micrometres); nothing when no label stands there, before the first move,
  /// or while a move runs. Replaces the positioning actions' behaviours of the MCU1 board.
  void setTrayLabels(std::map<std::int32_t, std::string> labels);

  /// Writes the setting files and LED pictures that match this instrument into folder.
  [[nodiscard]] tl::expected<void, std::wstring> writeCalibFolder(const boost::filesystem::path& folder) const;

 private:
  struct SavedVariable {
    std::string name;
    std::optional<std::string> value;
  };

  explicit SimulatedInstrument(SimulatedInstrumentSettings settings);
  [[nodiscard]] tl::expected<void, std::wstring> start();
  void pointPortAt(const std::string& name, const std::string& devicePath);

  SimulatedInstrumentSettings settings;
  std::unique_ptr<CameraSdkFactory> cameraFactory;
  std::unique_ptr<SimulatedMcu1Board> mcu1Board;
  std::unique_ptr<SimulatedMcu2Board> mcu2Board;
  std::vector<SavedVariable> savedVariables;
};

}  // namespace Ondara::Sim
