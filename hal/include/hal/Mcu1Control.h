#pragma once

#include "hal/IMcu1Control.h"
#include "hal/Mcu1ControlSettings.h"

#include <memory>

namespace Ondara::LibKelvoController {

class SerialPort;
namespace Impl {
class Mcu1Control;
}

/// The MCU1 control: forwards every operation to Impl::Mcu1Control, which owns the board's serial
/// port and speaks the protocol. Constructing it sends nothing and starts no thread.
///
/// Only one board action runs at a time: an operation that needs an action while another one
/// (a move or a scan included) is outstanding is refused at once. A move or a scan is outstanding
/// until its end is reported (its report on `reported` begins), not only until the board answers,
/// so that no later action's end can be reported before it; a slot of that report may start the
/// next action.
///
/// A scan takes its number when it claims the action, before it programs the sequence: a scan
/// whose programming fails returns the error and reports nothing, and its number is not used
/// again, so the numbers of the actions started grow but may skip one.
class Mcu1Control : public IMcu1Control {
 public:
  explicit Mcu1Control(std::unique_ptr<SerialPort> port, Mcu1ControlSettings settings = {});
  /// Deletes the implementation first: it parks the axes unless they are locked, shuts the board
  /// down (a failure is logged), stops its threads and releases the port. No signal is emitted
  /// once deletion has begun: a slot of `reported` that deletes the control is the last to hear of
  /// its report. The signals go last.
  ~Mcu1Control() override;

  [[nodiscard]] tl::expected<void, std::wstring> initialize(const Mcu1Configuration& configuration,
                                                            bool hardReset) override;
  [[nodiscard]] tl::expected<void, std::wstring> moveTo(AxisValues<std::int32_t> target, bool variant) override;
  [[nodiscard]] tl::expected<ScanActionId, std::wstring> scan(ScanPosition position,
                                                              AcquisitionSequence&& sequence) override;
  [[nodiscard]] tl::expected<std::wstring, std::wstring> getSerialNumber() override;
  [[nodiscard]] tl::expected<void, std::wstring> updateLifetimeValues() override;
  [[nodiscard]] tl::expected<LifetimeTotals, std::wstring> getLifetimeTotals() override;
  [[nodiscard]] tl::expected<LedMeasurements, std::wstring> measureLeds() override;
  [[nodiscard]] tl::expected<InclinometerData, std::wstring> measureInclination() override;
  [[nodiscard]] tl::expected<void, std::wstring> abort() override;
  [[nodiscard]] tl::expected<void, std::wstring> checkAlive() override;
  BoardSettings getBoardSettings() override;
  ScanSettings getSettings() override;
  [[nodiscard]] tl::expected<void, std::wstring> lock() override;
  [[nodiscard]] tl::expected<Mcu1State, std::wstring> getState() override;
  [[nodiscard]] tl::expected<float, std::wstring> getHeatsinkTemperature() override;
  float getMaximumHeatfoilTemperature() override;

 private:
  std::unique_ptr<Impl::Mcu1Control> impl;
};

}  // namespace Ondara::LibKelvoController
