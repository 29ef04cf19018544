#pragma once

#include "sim/SimulatedInstrument.h"

#include <hal/ICameraSdk.h>

#include <boost/filesystem/path.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <string>

namespace Ondara::Sim {

/// A program's run on the simulated instrument, started when KELVO_SIMULATE asks for one.
///
/// A program creates it before it opens its serial ports and destroys it after it has released its
/// drivers: while it lives, "COM1" and "COM2" lead to the simulated boards. The chip holder and the
/// three chips carry the labels holderLabel and chipLabel(1..3), and the barcode reader is in use.
class SimulationRun {
 public:
  /// Null when KELVO_SIMULATE is not set. Otherwise starts the simulated instrument and makes sure
  /// that calibFolder holds its setting files: a missing folder is generated, a folder that this
  /// class generated before is generated anew (the simulation may have changed since), and any
  /// other folder is left as it is, so a real instrument's "calib" folder is never overwritten.
  [[nodiscard]] static tl::expected<std::unique_ptr<SimulationRun>, std::wstring> startIfRequested(
      const boost::filesystem::path& calibFolder, SimulatedInstrumentSettings settings = defaultSettings());
  /// The same without looking at KELVO_SIMULATE.
  [[nodiscard]] static tl::expected<std::unique_ptr<SimulationRun>, std::wstring> start(
      const boost::filesystem::path& calibFolder, SimulatedInstrumentSettings settings = defaultSettings());

  /// The simulated instrument with the barcode reader in use, whose boards keep only their latest
  /// traffic on record.
  static SimulatedInstrumentSettings defaultSettings();
  static const std::string holderLabel;
  static std::string chipLabel(int chip);
  /// The file that marks a setting folder as generated here.
  static const char* const generatedMarker;

  SimulatedInstrument& instrument() { return *simulated; }
  /// A camera SDK for the program's camera driver; it reaches the simulated camera.
  std::unique_ptr<LibHal::ICameraSdk> cameraSdk() const { return simulated->cameras().create(); }

 private:
  explicit SimulationRun(std::unique_ptr<SimulatedInstrument> instrument) : simulated(std::move(instrument)) {}

  std::unique_ptr<SimulatedInstrument> simulated;
};

}  // namespace Ondara::Sim
