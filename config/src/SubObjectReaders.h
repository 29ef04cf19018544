#pragma once

#include "XmlAccess.h"

#include "config/AxisValues.h"
#include "config/CameraTimings.h"
#include "config/LedCurrents.h"
#include "config/LedValues.h"
#include "config/ScanPosition.h"
#include "config/SensorAngleZero.h"
#include "config/SensorTemperatures.h"
#include "config/TileMotionCorrectionSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace Ondara::LibKelvoController {

/// Contents of optional sub-objects: every value may be missing; the callers apply the defaults.
using OptionalSensorTemperatures = std::array<std::optional<float>, mcu2TemperatureSensorCount>;

struct OptionalFanSpeeds {
  std::optional<std::uint8_t> fan0;
  std::optional<std::uint8_t> fan1;
};

struct OptionalMaximumAngles {
  std::optional<float> roll;
  std::optional<float> pitch;
};

struct OptionalFocusPlan {
  std::optional<float> optics;
  std::optional<float> tray;
  std::optional<float> offset;
};

struct OptionalBarcodesPositions {
  std::optional<std::int32_t> chip3;
  std::optional<std::int32_t> chip2;
  std::optional<std::int32_t> chip1;
  std::optional<std::int32_t> holder;
};

namespace Detail {

template <typename Record, typename Tuple>
Record makeRecord(Tuple&& values) {
  return std::apply([](auto&&... value) { return Record{std::forward<decltype(value)>(value)...}; },
                    std::forward<Tuple>(values));
}

}  // namespace Detail

/// A required object: "can't find xml node : " and its path when it is missing, else its keys
/// in order, the first failing one giving "Unable to find " and the key alone.
template <typename Record, typename... Ts, typename... Keys>
[[nodiscard]] tl::expected<Record, std::wstring> readRequiredObject(const XmlTree& parent, const std::string& path,
                                                                    const Keys&... keys) {
  return getNode(parent, path).and_then([&](const XmlTree& node) {
    return getValues<Ts...>(node, keys...).map([](std::tuple<Ts...> values) {
      return Detail::makeRecord<Record>(std::move(values));
    });
  });
}

/// An optional object: when it is missing its default line is logged under `label` and every
/// value is empty; a present object never fails. The result never holds an error.
template <typename Record, typename... Ts, typename... Keys>
[[nodiscard]] tl::expected<Record, std::wstring> readOptionalObject(const XmlTree& parent, const std::string& path,
                                                                    const std::string& label, const Keys&... keys) {
  const auto node = getNode(parent, path);
  if (!node) {
    return reportDefaultValues<Record>(label, node.error());
  }
  auto values = getValues<std::optional<Ts>...>(*node, keys...);
  return Detail::makeRecord<Record>(std::move(*values));
}

[[nodiscard]] tl::expected<ScanPosition, std::wstring> readScanPosition(const XmlTree& parent, const std::string& path);

template <typename T>
[[nodiscard]] tl::expected<AxisValues<T>, std::wstring> readAxisValues(const XmlTree& parent, const std::string& path) {
  return readRequiredObject<AxisValues<T>, T, T, T, T>(parent, path, "optics", "tray", "focus", "led");
}

/// "led1" to "led6"; an optional element type makes the object optional, logged under its path.
template <typename T>
[[nodiscard]] tl::expected<LedValues<T>, std::wstring> readLedValues(const XmlTree& parent, const std::string& path) {
  if constexpr (Detail::IsOptional<T>::value) {
    using V = typename T::value_type;
    return readOptionalObject<LedValues<T>, V, V, V, V, V, V>(parent, path, path, "led1", "led2", "led3", "led4",
                                                              "led5", "led6");
  } else {
    return readRequiredObject<LedValues<T>, T, T, T, T, T, T>(parent, path, "led1", "led2", "led3", "led4", "led5",
                                                              "led6");
  }
}

[[nodiscard]] tl::expected<CameraTimings, std::wstring> readCameraTimings(const XmlTree& parent,
                                                                          const std::string& path);

[[nodiscard]] tl::expected<OptionalSensorTemperatures, std::wstring> readSensorTemperatures(const XmlTree& parent,
                                                                                            const std::string& path);

[[nodiscard]] tl::expected<OptionalFanSpeeds, std::wstring> readFanSpeeds(const XmlTree& parent,
                                                                          const std::string& path);

[[nodiscard]] tl::expected<OptionalMaximumAngles, std::wstring> readMaximumAngles(const XmlTree& parent,
                                                                                  const std::string& path);

[[nodiscard]] tl::expected<LedCurrents, std::wstring> readLedCurrents(const XmlTree& parent, const std::string& path);

[[nodiscard]] tl::expected<SensorAngleZero, std::wstring> readSensorAngleZero(const XmlTree& parent,
                                                                              const std::string& path);

[[nodiscard]] tl::expected<OptionalFocusPlan, std::wstring> readFocusPlan(const XmlTree& parent,
                                                                          const std::string& path);

[[nodiscard]] tl::expected<OptionalBarcodesPositions, std::wstring> readBarcodesPositions(const XmlTree& parent,
                                                                                          const std::string& path);

/// The child "tileMotionCorrection" of the calibration root: missing gives the correction on with
/// its defaults, silently; "isEnabled" false switches it off; other keys default one by one.
[[nodiscard]] tl::expected<std::optional<TileMotionCorrectionSettings>, std::wstring> readTileMotionCorrection(
    const XmlTree& root);

}  // namespace Ondara::LibKelvoController
