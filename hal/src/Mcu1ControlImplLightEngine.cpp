// The light engine: its firmware version, its last error, and the LED measurement.

#include "Mcu1ControlImpl.h"

#include "hal/CheckVersion.h"
#include "libutils/ChannelLogger.h"
#include "libutils/Text.h"

namespace Ondara::LibKelvoController::Impl {

namespace Log = LibUtils::Log;

namespace {

const Log::ChannelLogger logger{&Log::log, Log::mcu1};

// The version handed to checkVersion as the requirement for the light engine firmware read by
// checkLightEngineVersion.
const wchar_t* const requiredLightEngineVersion = L"1.0.1";
// 63 is binary 111111, one bit for each of the six LEDs, so writing it to the measurement
// selection picks channels 0 to 5 at once.
constexpr std::uint32_t allSixLeds = 63;
// Written as the LED warm-up time before each measurement; its error text gives it as 100 ms.
constexpr std::uint32_t ledWarmupMs = 100;
// Channels 0 to 5 are read back after a measurement, the same six that allSixLeds selects.
constexpr std::uint32_t measuredChannels = 6;

/// The codes of the light engine's last error; each names one error, several bits name none.
enum LightEngineErrorCode : std::uint8_t {
  // Each code is a single bit, and describeLightEngineError matches the whole byte against one
  // value, so a byte with two bits set, such as 3, falls to the default and gives an empty text.
  ledCurrentOutOfRange = 1,
  ledVoltageOutOfRange = 2,
  inputVoltageOutOfRange = 4,
  heatsinkTemperatureOutOfRange = 8,
  flashOutOfWindow = 16,
  flashingAborted = 32,
  cameraNotReady = 64,
  ledTimedOut = 128,
};

std::uint32_t valueOf(const std::vector<std::uint8_t>& payload) { return bytesToInteger(payload, true); }

std::wstring number(std::uint32_t value) { return std::to_wstring(value); }

}  // namespace

// The version object must be exactly four bytes; a reply of any other size fails before any byte
// is indexed, and a failed read passes on its own error text.
tl::expected<void, std::wstring> Mcu1Control::checkLightEngineVersion() {
  const auto value = readObject(Mcu1Object::lightEngineVersion, L"");
  if (!value) return tl::make_unexpected(value.error());
  if (value->size() != 4) return tl::make_unexpected(std::wstring(L"Failed to get light engine firmware version"));
  // Value bytes 2 to 4 are major, minor and patch.
  const std::wstring version = number((*value)[1]) + L"." + number((*value)[2]) + L"." + number((*value)[3]);
  logger(L"Light engine version: " + version, Log::info);
  return checkVersion(version, requiredLightEngineVersion);
}

// Only the first value byte is looked at, and an empty value counts as code 0, which matches no
// case and gives an empty text. Two codes read more objects from the board, and the text then
// carries either the reading or that read's error.
std::wstring Mcu1Control::describeLightEngineError(const Payload& value) {
  const std::uint8_t code = value.empty() ? 0 : value.front();
  switch (code) {
    case ledCurrentOutOfRange: return L"LED current out of range, ";
    case ledVoltageOutOfRange: return L"LED voltage out of range, ";
    case inputVoltageOutOfRange: {
      const auto voltage = readObject(Mcu1Object::lightEngineInputVoltage, L"Reading light engine input voltage: ");
      // The input voltage arrives in tenths of a volt, so a raw 245 gives 24.5 V; if the read
      // fails, its error text takes the place of the number.
      const std::wstring text =
          voltage ? LibUtils::fixedText(static_cast<double>(valueOf(*voltage)) / 10.0) + L" V" : voltage.error();
      return L"Input voltage out of range: " + text + L", ";
    }
    case heatsinkTemperatureOutOfRange: {
      const auto temperature = getHeatsinkTemperature();
      const std::wstring text = temperature ? LibUtils::fixedText(*temperature) + L" \u00b0C" : temperature.error();
      return L"Heatsink temperature out of range: " + text + L", ";
    }
    case flashOutOfWindow: return L"Flash out of flash window, ";
    case flashingAborted: return L"Flashing aborted ";
    case cameraNotReady: return L"Camera not ready ";
    case ledTimedOut: return L"LED timed out ";
    default: return L"";
  }
}

// Never fails itself: the caller's error gets either the decoded last error or, when reading the
// code fails, that read's error appended to it.
std::wstring Mcu1Control::reportLightEngineError(const std::wstring& error) {
  const auto code = readObject(Mcu1Object::lastLightEngineError, L"Getting last light engine error: ");
  return error + (code ? describeLightEngineError(*code) : code.error());
}

// One retry only: the first failure is logged as a warning, and the second attempt's result is
// returned whether it succeeds or fails.
tl::expected<LedMeasurements, std::wstring> Mcu1Control::measureLeds() {
  logger(L"LED measurement...", Log::debug);
  auto measured = measureLedsOnce();
  if (measured) return measured;
  logger(L"Failed to measure led: " + measured.error() + L", retrying", Log::warn);
  return measureLedsOnce();
}

// The selection and warm-up are written before the action runs, and the results are read only
// after the action has completed; any failed step ends the attempt with that step's error.
tl::expected<LedMeasurements, std::wstring> Mcu1Control::measureLedsOnce() {
  if (auto written =
          writeObject(Mcu1Object::ledMeasurementSelection, allSixLeds, L"Selecting all LEDs for measurement");
      !written) {
    return tl::make_unexpected(written.error());
  }
  if (auto written = writeObject(Mcu1Object::ledWarmupTime, ledWarmupMs, L"Setting LEDs warmup time to 100ms: ");
      !written) {
    return tl::make_unexpected(written.error());
  }
  logger(L"Executing LED measurement action", Log::debug);
  if (auto measured = executeAction(Mcu1ActionId::ledMeasurement, L"Led measurement: ", settings.ledMeasurementTimeout,
                                    std::nullopt);
      !measured) {
    return tl::make_unexpected(measured.error());
  }
  return readLedMeasurements();
}

tl::expected<LedMeasurements, std::wstring> Mcu1Control::readLedMeasurements() {
  LedMeasurements measurements;
  for (std::uint32_t channel = 0; channel < measuredChannels; ++channel) {
    // A failed read on any channel ends the whole reading, and the values already read are
    // dropped.
    const auto lux = readObject(Mcu1Object::measuredLux, L"measured LED " + number(channel) + L" ", channel);
    if (!lux) return tl::make_unexpected(lux.error());
    // Lux arrives in hundredths, so a raw 12345 gives 123.45 lux.
    measurements.lux[channel] = static_cast<float>(valueOf(*lux)) * 0.01F;
    logger(L"LED " + number(channel) + L" measure: " + LibUtils::fixedText(measurements.lux[channel]) + L" Lux",
           Log::debug);

    const auto current =
        readObject(Mcu1Object::measuredCurrent, L"measured LED current: " + number(channel) + L" ", channel);
    if (!current) return tl::make_unexpected(current.error());
    // Current arrives in milliamps, so a raw 1500 gives 1.5 A.
    measurements.currentA[channel] = static_cast<float>(valueOf(*current)) * 0.001F;
    logger(L"LED " + number(channel) + L" current measured: " + LibUtils::fixedText(measurements.currentA[channel]) +
               L" A",
           Log::debug);
  }
  const auto temperature = readObject(Mcu1Object::ledTemperature, L"temperature before led measurement: ");
  if (!temperature) return tl::make_unexpected(temperature.error());
  // Temperature arrives in tenths of a degree, so a raw 253 gives 25.3 °C.
  measurements.temperatureC = static_cast<float>(valueOf(*temperature)) / 10.0F;
  logger(L"Temperature before measurement: " + LibUtils::fixedText(measurements.temperatureC) + L" \u00b0C",
         Log::debug);
  return measurements;
}

}  // namespace Ondara::LibKelvoController::Impl
