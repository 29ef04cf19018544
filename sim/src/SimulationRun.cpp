#include "sim/SimulationRun.h"

#include "sim/SimulationSwitch.h"

#include <libutils/Text.h>

#include <boost/filesystem.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <fstream>

namespace Ondara::Sim {

namespace fs = boost::filesystem;

const std::string SimulationRun::holderLabel = "HOLDER-0001";
const char* const SimulationRun::generatedMarker = ".simulated";

std::string SimulationRun::chipLabel(int chip) { return "CHIP-000" + std::to_string(chip); }

SimulatedInstrumentSettings SimulationRun::defaultSettings() {
  SimulatedInstrumentSettings settings;
  settings.model.stage.activateBarcodeReader = true;
  // A program's boards would otherwise record every frame for as long as the program runs (the
  // MCU2 board's monitoring polls even when the instrument is idle); a few thousand entries are
  // several scans' traffic, more than any test of a program run reads.
  constexpr std::size_t recentEntries = 4096;
  settings.mcu1.line.trafficLimit = recentEntries;
  settings.mcu2.line.trafficLimit = recentEntries;
  return settings;
}

tl::expected<std::unique_ptr<SimulationRun>, std::wstring> SimulationRun::startIfRequested(
    const fs::path& calibFolder, SimulatedInstrumentSettings settings) {
  if (!simulationRequested()) return std::unique_ptr<SimulationRun>();
  return start(calibFolder, std::move(settings));
}

tl::expected<std::unique_ptr<SimulationRun>, std::wstring> SimulationRun::start(const fs::path& calibFolder,
                                                                                SimulatedInstrumentSettings settings) {
  auto created = SimulatedInstrument::create(settings);
  if (!created) return tl::make_unexpected(created.error());
  std::unique_ptr<SimulationRun> run(new SimulationRun(std::move(*created)));

  boost::system::error_code error;
  const bool exists = fs::exists(calibFolder, error);
  const bool generatedBefore = exists && fs::is_regular_file(calibFolder / generatedMarker, error);
  if (!exists || generatedBefore) {
    if (auto written = run->simulated->writeCalibFolder(calibFolder); !written) {
      return tl::make_unexpected(L"Failed to write the simulated instrument's setting files: " + written.error());
    }
    std::ofstream marker((calibFolder / generatedMarker).string());
    marker << "Generated for the simulated instrument; regenerated on each simulated run.\n";
    if (!marker) {
      return tl::make_unexpected(L"Failed to mark the generated setting folder " +
                                 LibUtils::toWStringLenient(calibFolder.string()));
    }
  }

  // The positions' member names run opposite to the slots of the report: the first position
  // visited ("chip3") is where the holder's label stands, the last ("holder") chip 3's.
  const auto& positions = settings.model.stage.barcodesPositions;
  run->simulated->setTrayLabels({{positions.chip3, holderLabel},
                                 {positions.chip2, chipLabel(1)},
                                 {positions.chip1, chipLabel(2)},
                                 {positions.holder, chipLabel(3)}});
  return run;
}

}  // namespace Ondara::Sim
