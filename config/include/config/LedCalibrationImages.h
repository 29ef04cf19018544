#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "config/ChannelVolpiIndex.h"
#include "config/ISettingFileReader.h"

namespace Ondara::LibKelvoController {

/// The six LED flat-field calibration pictures as file bytes: the picture of LED n under the
/// light-engine channel n - 1. Nothing here decodes them.
using LedCalibrationImages = std::map<ChannelVolpiIndex, std::vector<std::uint8_t>>;

/// The picture files of LED1 to LED6, in the order in which they are read.
extern const std::array<std::string, 6> ledCalibrationFileNames;

/// Reads the named files one after another; stops at the first failure and returns its text
/// unchanged. Element i of the result holds the content of name i.
[[nodiscard]] tl::expected<std::vector<std::vector<std::uint8_t>>, std::wstring> readFiles(
    ISettingFileReader& files, const std::vector<std::string>& names);

/// The set of the pictures of LED1 to LED6, given in that order.
LedCalibrationImages toLedCalibrationImages(std::vector<std::uint8_t> led1, std::vector<std::uint8_t> led2,
                                            std::vector<std::uint8_t> led3, std::vector<std::uint8_t> led4,
                                            std::vector<std::uint8_t> led5, std::vector<std::uint8_t> led6);

/// Reads the six pictures through the file half and builds the set; the first failed read's text
/// is the result.
[[nodiscard]] tl::expected<LedCalibrationImages, std::wstring> loadLedCalibrationImages(ISettingFileReader& files);

}  // namespace Ondara::LibKelvoController
