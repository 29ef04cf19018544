/*
 * Reads "Calib.xml" and merges it into the settings built from "Config.xml". applyCalibration
 * chains parsing, root lookup, readCalibrationValues and mergeCalibration, and the first failing
 * step's error is the result. Offsets are added with checked 64-bit sums; the other values replace
 * the configuration's, with fixed defaults for absent optional entries.
 */
#include "CalibrationReader.h"

#include "CheckedSum.h"
#include "ReadSequence.h"

namespace Ondara::LibKelvoController {

namespace {

// Taken when "instrument.generation" is absent.
constexpr std::uint64_t defaultGeneration = 300;
// Field order chip3, chip2, chip1, holder; each absent entry falls back on its own default.
constexpr BarcodesPositions defaultBarcodesPositions{202000, 157000, 112000, 81000};

// Adds an offset to a stored 32-bit value in place; the key names the offending entry.
template <typename T>
bool addOffset(T& target, std::int64_t offset, const std::string& key, std::wstring& error) {
  // checkedSum compares target + offset with T's range in 64 bits before narrowing; on success
  // store writes the sum into target, otherwise the text naming key goes into error and false is
  // returned.
  return store(target, checkedSum<T>(target, offset, key), error);
}

}  // namespace

tl::expected<CalibrationValues, std::wstring> readCalibrationValues(const XmlTree& root) {
  CalibrationValues v;
  std::wstring error;
  // && short-circuits, so reading stops at the first failing entry and error holds only its text;
  // the order here decides which fault is reported.
  const bool complete = store(v.serialNumber, getValue<std::string>(root, "instrument.SN"), error) &&
                        store(v.hardwareVersion, getValue<std::string>(root, "instrument.hwVersion"), error) &&
                        storeOptional(v.generation, getOptionalValue<std::uint64_t>(root, "instrument.generation")) &&
                        store(v.trayZero, readScanPosition(root, "trayZero"), error) &&
                        store(v.servoScale, readAxisValues<std::uint32_t>(root, "servoScale"), error) &&
                        store(v.ledOffsets, readLedValues<std::int32_t>(root, "ledOffsets"), error) &&
                        store(v.ledCurrents, readLedCurrents(root, "ledCurrents"), error) &&
                        store(v.sensorAngleZero, readSensorAngleZero(root, "sensorAngleZero"), error) &&
                        store(v.ledSensorCenterOffset, getValue<std::uint32_t>(root, "ledSensorCenterOffset"), error) &&
                        store(v.focusPlan, readFocusPlan(root, "focusPlan"), error) &&
                        storeOptional(v.activateBarcodeReader, getOptionalValue<bool>(root, "activateBarcodeReader")) &&
                        store(v.barcodesPositions, readBarcodesPositions(root, "barcodesPositions"), error) &&
                        store(v.tileMotionCorrection, readTileMotionCorrection(root), error);
  if (!complete) {
    return tl::make_unexpected(std::move(error));
  }
  return v;
}

tl::expected<InstrumentSettings, std::wstring> mergeCalibration(InstrumentSettings settings,
                                                                const CalibrationValues& values) {
  BoardSettings& board = settings.mcu1.board;
  ScanSettings& scan = settings.mcu1.scan;
  std::wstring error;
  // Tray axes first, then the six LEDs, then the sensor offset; the fits && guards stop at the
  // first overflow so error names that key.
  bool fits = addOffset(scan.trayZero.optics, values.trayZero.optics, "trayZero.optics", error) &&
              addOffset(scan.trayZero.tray, values.trayZero.tray, "trayZero.tray", error) &&
              addOffset(scan.trayZero.focus, values.trayZero.focus, "trayZero.focus", error);
  for (std::size_t i = 0; fits && i < board.ledPositions.size(); ++i) {
    // Keys are 1-based: index 0 is reported as "ledOffsets.led1".
    fits = addOffset(board.ledPositions[i], values.ledOffsets[i], "ledOffsets.led" + std::to_string(i + 1), error);
  }
  fits = fits && addOffset(board.ledSensorCenterOffset, values.ledSensorCenterOffset, "ledSensorCenterOffset", error);
  // The partly offset copy is dropped, so the caller gets only the error.
  if (!fits) {
    return tl::make_unexpected(std::move(error));
  }

  scan.serialNumber = values.serialNumber;
  scan.hardwareVersion = values.hardwareVersion;
  scan.generation = values.generation.value_or(defaultGeneration);
  board.servoScale = values.servoScale;
  board.ledCurrents = values.ledCurrents;
  board.sensorAngleZero = values.sensorAngleZero;
  // Each coefficient defaults to 0 separately; a file with no focusPlan gives a flat plane at 0.
  scan.focusPlan = FocusPlan{values.focusPlan.optics.value_or(0.0F), values.focusPlan.tray.value_or(0.0F),
                             values.focusPlan.offset.value_or(0.0F)};
  scan.activateBarcodeReader = values.activateBarcodeReader.value_or(false);
  const OptionalBarcodesPositions& barcodes = values.barcodesPositions;
  scan.barcodesPositions = BarcodesPositions{barcodes.chip3.value_or(defaultBarcodesPositions.chip3),
                                             barcodes.chip2.value_or(defaultBarcodesPositions.chip2),
                                             barcodes.chip1.value_or(defaultBarcodesPositions.chip1),
                                             barcodes.holder.value_or(defaultBarcodesPositions.holder)};
  // An empty optional here leaves tile-motion correction off.
  scan.tileMotionCorrection = values.tileMotionCorrection;
  return settings;
}

tl::expected<InstrumentSettings, std::wstring> applyCalibration(InstrumentSettings settings, std::string calibText) {
  // mergeCalibration runs only when parsing and reading succeeded; settings is moved out of the
  // capture that once.
  return getXmlRoot(parseXml(std::move(calibText)))
      .and_then(readCalibrationValues)
      .and_then([&settings](const CalibrationValues& values) { return mergeCalibration(std::move(settings), values); });
}

}  // namespace Ondara::LibKelvoController
