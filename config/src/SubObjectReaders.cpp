/*
 * Defines the readers of the fixed sub-objects of the setting files. Most are one call to
 * readRequiredObject or readOptionalObject, giving the record type, the value types and the key
 * names in the order of the record's fields. Required readers fail on a missing object or key;
 * optional readers log their default line under a label. readTileMotionCorrection reads its
 * element itself and applies defaults key by key.
 */
#include "SubObjectReaders.h"

namespace Ondara::LibKelvoController {

using std::int32_t;
using std::uint32_t;
using std::uint64_t;
using std::uint8_t;

tl::expected<ScanPosition, std::wstring> readScanPosition(const XmlTree& parent, const std::string& path) {
  // Keys pair by position with the record's fields through aggregate initialisation, so optics,
  // tray and focus fill the first three members of ScanPosition in that order.
  return readRequiredObject<ScanPosition, int32_t, int32_t, int32_t>(parent, path, "optics", "tray", "focus");
}

tl::expected<CameraTimings, std::wstring> readCameraTimings(const XmlTree& parent, const std::string& path) {
  return readRequiredObject<CameraTimings, uint32_t, uint32_t, uint32_t>(parent, path, "preHoldoffTime",
                                                                         "postHoldoffTime", "pixelClockMhz");
}

tl::expected<OptionalSensorTemperatures, std::wstring> readSensorTemperatures(const XmlTree& parent,
                                                                              const std::string& path) {
  // The label "temperatures" is used for the default log line whatever path is read, so the
  // maximum and minimum objects log the same name.
  return readOptionalObject<OptionalSensorTemperatures, float, float, float, float>(
      parent, path, "temperatures", "sensor0", "sensor1", "sensor2", "sensor3");
}

tl::expected<OptionalFanSpeeds, std::wstring> readFanSpeeds(const XmlTree& parent, const std::string& path) {
  return readOptionalObject<OptionalFanSpeeds, uint8_t, uint8_t>(parent, path, "fan", "fan0", "fan1");
}

tl::expected<OptionalMaximumAngles, std::wstring> readMaximumAngles(const XmlTree& parent, const std::string& path) {
  return readOptionalObject<OptionalMaximumAngles, float, float>(parent, path, "maximumAngles", "roll", "pitch");
}

tl::expected<LedCurrents, std::wstring> readLedCurrents(const XmlTree& parent, const std::string& path) {
  return readRequiredObject<LedCurrents, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>(
      parent, path, "led1", "led2", "led3", "led4", "led5", "led6", "led7");
}

tl::expected<SensorAngleZero, std::wstring> readSensorAngleZero(const XmlTree& parent, const std::string& path) {
  return readRequiredObject<SensorAngleZero, int32_t, int32_t>(parent, path, "roll", "pitch");
}

tl::expected<OptionalFocusPlan, std::wstring> readFocusPlan(const XmlTree& parent, const std::string& path) {
  // Here the path doubles as the log label, unlike the readers above that use a fixed label.
  return readOptionalObject<OptionalFocusPlan, float, float, float>(parent, path, path, "optics", "tray", "offset");
}

tl::expected<OptionalBarcodesPositions, std::wstring> readBarcodesPositions(const XmlTree& parent,
                                                                            const std::string& path) {
  return readOptionalObject<OptionalBarcodesPositions, int32_t, int32_t, int32_t, int32_t>(parent, path, path, "chip3",
                                                                                           "chip2", "chip1", "holder");
}

tl::expected<std::optional<TileMotionCorrectionSettings>, std::wstring> readTileMotionCorrection(const XmlTree& root) {
  const TileMotionCorrectionSettings defaults;
  const XmlTree* node = findNode(root, "tileMotionCorrection");
  if (node == nullptr) {
    // A missing element turns the correction on with every default, and no default line is logged,
    // unlike the optional objects.
    return std::optional<TileMotionCorrectionSettings>(defaults);
  }
  // All four keys are optional; each missing one is filled from the defaults below.
  const auto [isEnabled, maxTranslation, outliersThreshold, outliersAperture] =
      *getValues<std::optional<bool>, std::optional<uint64_t>, std::optional<uint64_t>, std::optional<uint64_t>>(
          *node, "isEnabled", "MaxTranslation", "OutliersThreshold", "OutliersAperture");
  // Only an explicit false disables the correction: an absent isEnabled, or true, keeps it on. The
  // empty optional returned here means off, not an error.
  if (isEnabled == false) {
    return std::optional<TileMotionCorrectionSettings>();
  }
  // Example: with MaxTranslation 12 and no other keys, the result holds 12 with the default
  // threshold and aperture.
  return std::optional<TileMotionCorrectionSettings>(TileMotionCorrectionSettings{
      maxTranslation.value_or(defaults.maxTranslation), outliersThreshold.value_or(defaults.outliersThreshold),
      outliersAperture.value_or(defaults.outliersAperture)});
}

}  // namespace Ondara::LibKelvoController
