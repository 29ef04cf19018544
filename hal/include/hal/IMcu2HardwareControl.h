#pragma once

#include <array>
#include <boost/core/noncopyable.hpp>
#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "config/Mcu2Settings.h"
#include "hal/LedCommand.h"
#include "hal/VoltageAlert.h"

namespace Ondara::LibKelvoController {

/// The hardware half of the MCU2 board: status and alarms, status LEDs, fans, temperature sensors,
/// barcode reader, EEPROM and flash, with the temperature limits and fan speeds of the instrument.
///
/// The five signals are emitted on the board driver's monitor thread, never while it holds the
/// MCU2 command lock, so a slot may itself call the operations below.
class IMcu2HardwareControl : private boost::noncopyable {
 public:
  using Temperatures = std::array<tl::expected<float, std::wstring>, 4>;

  /// The eject button was pressed.
  boost::signals2::signal<void()> ejectPressed;
  /// The hatch was opened.
  boost::signals2::signal<void()> hatchOpened;
  /// A poll of the event register failed.
  boost::signals2::signal<void(std::wstring)> monitorError;
  /// A supply voltage left its range.
  boost::signals2::signal<void(VoltageAlert)> voltageAlert;
  /// A housing temperature is out of range or cannot be read.
  boost::signals2::signal<void(std::wstring)> housingTemperatureAlert;

  /// Every maximum at 80.0, every minimum at -40.0 and all fan speeds 0, until the setting files
  /// give the instrument's values.
  IMcu2HardwareControl();
  virtual ~IMcu2HardwareControl() = default;

  [[nodiscard]] virtual tl::expected<void, std::wstring> init() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> getStatus() = 0;
  [[nodiscard]] virtual tl::expected<std::wstring, std::wstring> readBarcode() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> configureBarcodeScanner(const std::string& commands) = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> setUserRole() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> setLed(LedCommand command) = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> writeEeprom(std::int32_t address,
                                                                     const std::vector<std::int32_t>& words) = 0;
  [[nodiscard]] virtual tl::expected<std::vector<std::int32_t>, std::wstring> readEeprom(std::int32_t address,
                                                                                         std::uint8_t count) = 0;
  [[nodiscard]] virtual Temperatures readTemperatures() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> setFanSpeed(std::uint8_t percent, std::int32_t fan) = 0;
  [[nodiscard]] virtual tl::expected<std::uint8_t, std::wstring> readFanSpeed(std::int32_t fan) = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> eraseFlash() = 0;
  [[nodiscard]] virtual tl::expected<std::wstring, std::wstring> getFirmwareVersion() = 0;
  [[nodiscard]] virtual tl::expected<std::wstring, std::wstring> getSerialNumber() = 0;

  /// A copy of the temperature limits and fan speeds. Never talks to the board.
  Mcu2Settings getSettings() const;
  /// Replaces them; the monitor compares with the new limits from its next poll on.
  void setSettings(const Mcu2Settings& settings);

 private:
  // The monitor reads the block on its own thread while the controller may replace it.
  mutable std::mutex settingsLock;
  Mcu2Settings settings;
};

}  // namespace Ondara::LibKelvoController
