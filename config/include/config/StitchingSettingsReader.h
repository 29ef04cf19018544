#pragma once

#include "config/StitchingSettings.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {

/// Reads the bytes of "ImageProcessing.xml"; the first missing or malformed required key is the error.
[[nodiscard]] tl::expected<StitchingSettings, std::wstring> readStitchingSettings(
    const std::vector<std::uint8_t>& fileBytes);

}  // namespace Ondara::LibKelvoController
