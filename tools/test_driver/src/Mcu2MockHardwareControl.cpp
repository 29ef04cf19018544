/*
 * Answers the MCU2 hardware-control calls without touching any device. Calls that only act, such
 * as init, status, user role, LED, fan speed and EEPROM writes, succeed with no effect. Reading a
 * barcode, configuring the scanner, reading EEPROM or fan speed and erasing flash fail with fixed
 * texts. Temperatures, firmware version and serial number are constants.
 */
#include "test_driver/Mcu2MockHardwareControl.h"

namespace Ondara::LibKelvoController {

namespace {

// Wraps a literal into the error side of tl::expected, so each failing call is a single line.
tl::unexpected<std::wstring> failure(const wchar_t* text) { return tl::make_unexpected(std::wstring(text)); }

// Shared by both barcode calls, so their failures carry the same text.
const wchar_t* const noBarcodeReader = L"No barcode reader in Mock";

}  // namespace

tl::expected<void, std::wstring> Mcu2MockHardwareControl::init() { return {}; }

tl::expected<void, std::wstring> Mcu2MockHardwareControl::getStatus() { return {}; }

tl::expected<std::wstring, std::wstring> Mcu2MockHardwareControl::readBarcode() { return failure(noBarcodeReader); }

tl::expected<void, std::wstring> Mcu2MockHardwareControl::configureBarcodeScanner(const std::string&) {
  return failure(noBarcodeReader);
}

tl::expected<void, std::wstring> Mcu2MockHardwareControl::setUserRole() { return {}; }

tl::expected<void, std::wstring> Mcu2MockHardwareControl::setLed(LedCommand) { return {}; }

tl::expected<void, std::wstring> Mcu2MockHardwareControl::writeEeprom(std::int32_t, const std::vector<std::int32_t>&) {
  return {};
}

tl::expected<std::vector<std::int32_t>, std::wstring> Mcu2MockHardwareControl::readEeprom(std::int32_t, std::uint8_t) {
  return failure(L"No EEPROM to read here");
}

// Four equal readings of 20.0, with no error path.
IMcu2HardwareControl::Temperatures Mcu2MockHardwareControl::readTemperatures() { return {20.0F, 20.0F, 20.0F, 20.0F}; }

tl::expected<void, std::wstring> Mcu2MockHardwareControl::setFanSpeed(std::uint8_t, std::int32_t) { return {}; }

tl::expected<std::uint8_t, std::wstring> Mcu2MockHardwareControl::readFanSpeed(std::int32_t) {
  return failure(L"No fan on the mock");
}

tl::expected<void, std::wstring> Mcu2MockHardwareControl::eraseFlash() {
  return failure(L"No flash to format on the mock");
}

tl::expected<std::wstring, std::wstring> Mcu2MockHardwareControl::getFirmwareVersion() {
  return std::wstring(L"1.2.3");
}

tl::expected<std::wstring, std::wstring> Mcu2MockHardwareControl::getSerialNumber() {
  return std::wstring(L"123456789");
}

}  // namespace Ondara::LibKelvoController
