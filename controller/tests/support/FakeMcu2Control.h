#pragma once

#include "AsyncEmitter.h"
#include "CallLog.h"
#include "ResultScript.h"

#include <hal/IMcu2Control.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// An MCU2 control for unit tests: every operation returns its scripted result (success or a
/// default value when none is scripted) and is recorded; readFile serves the files the test put
/// in. The emit operations raise the board's signals on a thread of the fake, as its monitor
/// thread would, and return once their slots have run. The fake joins that thread before it goes.
class FakeMcu2Control : public LibKelvoController::IMcu2Control {
 public:
  using Result = tl::expected<void, std::wstring>;

  struct Scripts {
    ResultScript<Result> init;
    ResultScript<Result> getStatus;
    ResultScript<tl::expected<std::wstring, std::wstring>> readBarcode{std::wstring(L"BARCODE")};
    ResultScript<Result> configureBarcodeScanner;
    ResultScript<Result> setUserRole;
    ResultScript<Result> setLed;
    ResultScript<Result> writeEeprom;
    ResultScript<tl::expected<std::vector<std::int32_t>, std::wstring>> readEeprom;
    ResultScript<Temperatures> readTemperatures;
    ResultScript<Result> setFanSpeed;
    ResultScript<tl::expected<std::uint8_t, std::wstring>> readFanSpeed;
    ResultScript<Result> eraseFlash;
    ResultScript<tl::expected<std::wstring, std::wstring>> getFirmwareVersion{std::wstring(L"1.0.2")};
    ResultScript<tl::expected<std::wstring, std::wstring>> getSerialNumber{std::wstring(L"5678")};
    ResultScript<tl::expected<std::vector<std::string>, std::wstring>> listFiles;
  };
  Scripts script;
  /// Every operation called, in call order, by its name ("setLed", "readFile", ...).
  CallLog calls;

  struct FanSpeedCall {
    std::uint8_t percent = 0;
    std::int32_t fan = 0;
  };

  ~FakeMcu2Control() override;

  Result init() override;
  Result getStatus() override;
  tl::expected<std::wstring, std::wstring> readBarcode() override;
  Result configureBarcodeScanner(const std::string& commands) override;
  Result setUserRole() override;
  Result setLed(LibKelvoController::LedCommand command) override;
  Result writeEeprom(std::int32_t address, const std::vector<std::int32_t>& words) override;
  tl::expected<std::vector<std::int32_t>, std::wstring> readEeprom(std::int32_t address, std::uint8_t count) override;
  Temperatures readTemperatures() override;
  Result setFanSpeed(std::uint8_t percent, std::int32_t fan) override;
  tl::expected<std::uint8_t, std::wstring> readFanSpeed(std::int32_t fan) override;
  Result eraseFlash() override;
  tl::expected<std::wstring, std::wstring> getFirmwareVersion() override;
  tl::expected<std::wstring, std::wstring> getSerialNumber() override;

  tl::expected<std::vector<std::uint8_t>, std::wstring> readFile(const std::string& name) override;
  tl::expected<std::vector<std::string>, std::wstring> listFiles() override;
  Result reservedOperation() override;
  Result reservedFileOperation(std::string name) override;

  /// The content readFile gives for the name; a name never put fails as a missing file does.
  void putFile(const std::string& name, std::vector<std::uint8_t> content);

  bool emitEjectPressed();
  bool emitHatchOpened();
  bool emitMonitorError(const std::wstring& text);
  bool emitVoltageAlert(LibKelvoController::VoltageAlert alert);
  bool emitHousingTemperatureAlert(const std::wstring& text);

  std::vector<LibKelvoController::LedCommand> setLedCalls() const;
  std::vector<FanSpeedCall> setFanSpeedCalls() const;
  std::vector<std::string> configureBarcodeScannerCalls() const;

 private:
  mutable std::mutex mutex;
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<LibKelvoController::LedCommand> leds;
  std::vector<FanSpeedCall> fanSpeeds;
  std::vector<std::string> barcodeCommands;
  // Last: its threads are joined before the records they use go.
  AsyncEmitter emitter;
};

}  // namespace Ondara::TestSupport
