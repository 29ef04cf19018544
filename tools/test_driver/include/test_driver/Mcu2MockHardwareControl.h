#pragma once

#include "hal/IMcu2HardwareControl.h"

namespace Ondara::LibKelvoController {

/// The hardware half of an MCU2 board that is not there: every request is answered at once with a
/// fixed result, without a port, a thread or a lock. It reports a board without barcode reader,
/// EEPROM, fan read-back and flash, and never emits a signal, so nothing reaches the state machine
/// from it. It keeps no state and may be called from any thread.
class Mcu2MockHardwareControl : public virtual IMcu2HardwareControl {
 public:
  Mcu2MockHardwareControl() = default;
  ~Mcu2MockHardwareControl() override = default;

  [[nodiscard]] tl::expected<void, std::wstring> init() override;
  [[nodiscard]] tl::expected<void, std::wstring> getStatus() override;
  [[nodiscard]] tl::expected<std::wstring, std::wstring> readBarcode() override;
  [[nodiscard]] tl::expected<void, std::wstring> configureBarcodeScanner(const std::string& commands) override;
  [[nodiscard]] tl::expected<void, std::wstring> setUserRole() override;
  [[nodiscard]] tl::expected<void, std::wstring> setLed(LedCommand command) override;
  [[nodiscard]] tl::expected<void, std::wstring> writeEeprom(std::int32_t address,
                                                             const std::vector<std::int32_t>& words) override;
  [[nodiscard]] tl::expected<std::vector<std::int32_t>, std::wstring> readEeprom(std::int32_t address,
                                                                                 std::uint8_t count) override;
  Temperatures readTemperatures() override;
  [[nodiscard]] tl::expected<void, std::wstring> setFanSpeed(std::uint8_t percent, std::int32_t fan) override;
  [[nodiscard]] tl::expected<std::uint8_t, std::wstring> readFanSpeed(std::int32_t fan) override;
  [[nodiscard]] tl::expected<void, std::wstring> eraseFlash() override;
  [[nodiscard]] tl::expected<std::wstring, std::wstring> getFirmwareVersion() override;
  [[nodiscard]] tl::expected<std::wstring, std::wstring> getSerialNumber() override;
};

}  // namespace Ondara::LibKelvoController
