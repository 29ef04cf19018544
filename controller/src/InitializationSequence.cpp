/*
 * Brings the instrument up in a fixed order: mcu2 first, then stitching, flat-field, instrument
 * settings, hot pixels and the serial number. run chains the steps with and_then, so the first
 * failure skips the rest and its text becomes run's error, and a stop is checked before each step
 * begins. Each step reads files through mcu2 or the scan device, parses them and hands the result
 * on to the workflow or the boards.
 */
#include "controller/InitializationSequence.h"

#include <config/InstrumentSettingsReader.h>
#include <config/LedCalibrationImages.h>
#include <config/StitchingSettingsReader.h>

#include <utility>

namespace Ondara::LibKelvoController {

InitializationSequence::InitializationSequence(IVolpiControl& scanDevice, IMcu2Control& mcu2,
                                               IImageAcquisition& workflow)
    : scanDevice(scanDevice), mcu2(mcu2), workflow(workflow) {}

tl::expected<void, std::wstring> InitializationSequence::run(const LibUtils::StopToken& stop) {
  // A stopped run goes no further: an abandoned initialisation resets no board after its stop.
  const auto unlessStopped = [&stop](auto step) {
    // The check runs when and_then calls this wrapper, just before its step, not when the chain is
    // built; a stop requested during a step ends the chain only before the next one.
    return [&stop, step]() -> tl::expected<void, std::wstring> {
      if (stop.stopRequested()) return tl::make_unexpected(std::wstring(L"Initialization stopped"));
      return step();
    };
  };
  return unlessStopped([this] { return mcu2.init(); })()
      .and_then(unlessStopped([&] { return configureStitching(stop); }))
      .and_then(unlessStopped([&] { return configureFlatField(stop); }))
      .and_then(unlessStopped([this] { return distributeInstrumentSettings(); }))
      .and_then(unlessStopped([&] { return configureHotPixels(stop); }))
      .and_then(unlessStopped([this] { return readSerialNumber(); }));
}

std::wstring InitializationSequence::getSerialNumber() const { return serialNumber; }

tl::expected<void, std::wstring> InitializationSequence::configureStitching(const LibUtils::StopToken& stop) {
  // A read or parse failure passes through unchanged, and the workflow is then not called.
  return mcu2.readFile("ImageProcessing.xml")
      .and_then([](std::vector<std::uint8_t> bytes) { return readStitchingSettings(bytes); })
      .and_then([&](const StitchingSettings& settings) { return workflow.configureStitcher(settings, stop); });
}

tl::expected<void, std::wstring> InitializationSequence::configureFlatField(const LibUtils::StopToken& stop) {
  return loadLedCalibrationImages(mcu2).and_then(
      [&](const LedCalibrationImages& images) { return workflow.configureFlatFieldCorrection(images, stop); });
}

tl::expected<void, std::wstring> InitializationSequence::distributeInstrumentSettings() {
  // Calib.xml is read only when Config.xml was; nothing is handed on before both have been read.
  auto files = readFiles(mcu2, {"Config.xml", "Calib.xml"});
  if (!files) return tl::make_unexpected(files.error());
  // The vector follows the order of the names asked for: index 0 is Config.xml and index 1 is
  // Calib.xml.
  auto settings = readInstrumentSettings(std::move((*files)[0]), std::move((*files)[1]));
  if (!settings) return tl::make_unexpected(settings.error());
  // mcu2 gets its part before the scan device is initialized, and the step's result is the scan
  // device's answer alone.
  mcu2.setSettings(settings->mcu2);
  return scanDevice.initialize(settings->mcu1, true);
}

tl::expected<void, std::wstring> InitializationSequence::configureHotPixels(const LibUtils::StopToken& stop) {
  return scanDevice.getHotPixels().and_then(
      [&](const std::vector<ImageProcessing::Point>& hotPixels) { return workflow.setHotPixels(hotPixels, stop); });
}

tl::expected<void, std::wstring> InitializationSequence::readSerialNumber() {
  auto serial = scanDevice.getSerialNumber();
  if (!serial) return tl::make_unexpected(serial.error());
  // serialNumber changes only on a successful read, so a failed run keeps the value it held
  // before.
  serialNumber = std::move(*serial);
  return {};
}

}  // namespace Ondara::LibKelvoController
