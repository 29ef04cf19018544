#pragma once

#include "config/InstrumentSettings.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {

/// Reads "Config.xml", then merges "Calib.xml" into it. The first error of either file is the
/// result; the calibration is not looked at when the configuration fails.
[[nodiscard]] tl::expected<InstrumentSettings, std::wstring> readInstrumentSettings(
    std::vector<std::uint8_t> configBytes, std::vector<std::uint8_t> calibBytes);

}  // namespace Ondara::LibKelvoController
