/*
 * Implements the MCU2 fake: each operation logs its name and returns the next result of its
 * script. setLed, setFanSpeed and configureBarcodeScanner also keep their arguments under the
 * mutex for the matching getters. readFile instead serves files a test placed with putFile, and
 * the two reserved operations always fail. The emit methods raise the board's signals through the
 * emitter and wait for their slots; the destructor joins the emitter.
 */
#include "FakeMcu2Control.h"

namespace Ondara::TestSupport {

using namespace LibKelvoController;

FakeMcu2Control::~FakeMcu2Control() { emitter.joinAll(); }

FakeMcu2Control::Result FakeMcu2Control::init() {
  calls.record("init");
  return script.init.next();
}

FakeMcu2Control::Result FakeMcu2Control::getStatus() {
  calls.record("getStatus");
  return script.getStatus.next();
}

tl::expected<std::wstring, std::wstring> FakeMcu2Control::readBarcode() {
  calls.record("readBarcode");
  return script.readBarcode.next();
}

FakeMcu2Control::Result FakeMcu2Control::configureBarcodeScanner(const std::string& commands) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Each command string is kept whatever the scripted result, so rejected configurations also
    // appear in configureBarcodeScannerCalls.
    barcodeCommands.push_back(commands);
  }
  calls.record("configureBarcodeScanner");
  return script.configureBarcodeScanner.next();
}

FakeMcu2Control::Result FakeMcu2Control::setUserRole() {
  calls.record("setUserRole");
  return script.setUserRole.next();
}

FakeMcu2Control::Result FakeMcu2Control::setLed(LedCommand command) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    leds.push_back(command);
  }
  calls.record("setLed");
  return script.setLed.next();
}

// The address and values are ignored; nothing written can later be read back through readEeprom,
// which only follows its own script.
FakeMcu2Control::Result FakeMcu2Control::writeEeprom(std::int32_t, const std::vector<std::int32_t>&) {
  calls.record("writeEeprom");
  return script.writeEeprom.next();
}

tl::expected<std::vector<std::int32_t>, std::wstring> FakeMcu2Control::readEeprom(std::int32_t, std::uint8_t) {
  calls.record("readEeprom");
  return script.readEeprom.next();
}

FakeMcu2Control::Temperatures FakeMcu2Control::readTemperatures() {
  // Temperatures are handed back exactly as scripted, with no separate error channel.
  calls.record("readTemperatures");
  return script.readTemperatures.next();
}

FakeMcu2Control::Result FakeMcu2Control::setFanSpeed(std::uint8_t percent, std::int32_t fan) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Percent and fan are stored before the call is recorded, so a test that waited for
    // "setFanSpeed" already finds them in setFanSpeedCalls.
    fanSpeeds.push_back(FanSpeedCall{percent, fan});
  }
  calls.record("setFanSpeed");
  return script.setFanSpeed.next();
}

tl::expected<std::uint8_t, std::wstring> FakeMcu2Control::readFanSpeed(std::int32_t) {
  calls.record("readFanSpeed");
  return script.readFanSpeed.next();
}

FakeMcu2Control::Result FakeMcu2Control::eraseFlash() {
  calls.record("eraseFlash");
  return script.eraseFlash.next();
}

tl::expected<std::wstring, std::wstring> FakeMcu2Control::getFirmwareVersion() {
  calls.record("getFirmwareVersion");
  return script.getFirmwareVersion.next();
}

tl::expected<std::wstring, std::wstring> FakeMcu2Control::getSerialNumber() {
  calls.record("getSerialNumber");
  return script.getSerialNumber.next();
}

tl::expected<std::vector<std::uint8_t>, std::wstring> FakeMcu2Control::readFile(const std::string& name) {
  calls.record("readFile");
  // The lookup holds the mutex because putFile may add files from another thread at the same time.
  std::lock_guard<std::mutex> guard(mutex);
  const auto file = files.find(name);
  if (file == files.end()) {
    // A missing name fails with this text; the name is widened one byte per wide character, so
    // only plain ASCII names read back unchanged.
    return tl::make_unexpected(L"Unable to open file on disk : " + std::wstring(name.begin(), name.end()) +
                               L" does not exist");
  }
  // The content is returned as a copy, so a later putFile of the same name does not change what a
  // caller already holds.
  return file->second;
}

tl::expected<std::vector<std::string>, std::wstring> FakeMcu2Control::listFiles() {
  calls.record("listFiles");
  return script.listFiles.next();
}

FakeMcu2Control::Result FakeMcu2Control::reservedOperation() {
  calls.record("reservedOperation");
  // Always fails without consulting any script; only the call itself is recorded.
  return tl::make_unexpected(std::wstring(L"Not implemented"));
}

FakeMcu2Control::Result FakeMcu2Control::reservedFileOperation(std::string) {
  calls.record("reservedFileOperation");
  return tl::make_unexpected(std::wstring(L"Not implemented"));
}

void FakeMcu2Control::putFile(const std::string& name, std::vector<std::uint8_t> content) {
  std::lock_guard<std::mutex> guard(mutex);
  // A name already present has its content replaced rather than appended to.
  files[name] = std::move(content);
}

bool FakeMcu2Control::emitEjectPressed() {
  // These signals carry no arguments, so the lambda needs only this.
  return emitter.postAndWait([this] { ejectPressed(); });
}

bool FakeMcu2Control::emitHatchOpened() {
  return emitter.postAndWait([this] { hatchOpened(); });
}

bool FakeMcu2Control::emitMonitorError(const std::wstring& text) {
  return emitter.postAndWait([this, text] { monitorError(text); });
}

bool FakeMcu2Control::emitVoltageAlert(VoltageAlert alert) {
  // The alert is captured by value, so it outlives the caller's argument on the emitter's thread.
  return emitter.postAndWait([this, alert] { voltageAlert(alert); });
}

bool FakeMcu2Control::emitHousingTemperatureAlert(const std::wstring& text) {
  return emitter.postAndWait([this, text] { housingTemperatureAlert(text); });
}

std::vector<LedCommand> FakeMcu2Control::setLedCalls() const {
  // A copy is taken under the lock, so later setLed calls from other threads do not change the
  // list returned.
  std::lock_guard<std::mutex> guard(mutex);
  return leds;
}

std::vector<FakeMcu2Control::FanSpeedCall> FakeMcu2Control::setFanSpeedCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return fanSpeeds;
}

std::vector<std::string> FakeMcu2Control::configureBarcodeScannerCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return barcodeCommands;
}

}  // namespace Ondara::TestSupport
