/*
 * Loads the six LED calibration pictures through a file reader and keys them by channel index.
 * readFiles fetches the named files in order, and the first failing read's error becomes the
 * result. loadLedCalibrationImages then passes the six contents, in file-name order, to
 * toLedCalibrationImages, which stores the first at index 0 and the sixth at index 5.
 */
#include "config/LedCalibrationImages.h"

namespace Ondara::LibKelvoController {

using Bytes = std::vector<std::uint8_t>;

const std::array<std::string, 6> ledCalibrationFileNames{
    "calibrationIllumination_binned2_LED1_mirrored.png", "calibrationIllumination_binned2_LED2_mirrored.png",
    "calibrationIllumination_binned2_LED3_mirrored.png", "calibrationIllumination_binned2_LED4_mirrored.png",
    "calibrationIllumination_binned2_LED5_mirrored.png", "calibrationIllumination_binned2_LED6_mirrored.png"};

tl::expected<std::vector<Bytes>, std::wstring> readFiles(ISettingFileReader& files,
                                                         const std::vector<std::string>& names) {
  std::vector<Bytes> contents;
  contents.reserve(names.size());
  for (const std::string& name : names) {
    auto content = files.readFile(name);
    // The first failing name ends the loop: files after it are not read, and the contents read so
    // far are dropped.
    if (!content) return tl::make_unexpected(content.error());
    contents.push_back(std::move(*content));
  }
  return contents;
}

LedCalibrationImages toLedCalibrationImages(Bytes led1, Bytes led2, Bytes led3, Bytes led4, Bytes led5, Bytes led6) {
  LedCalibrationImages images;
  images.emplace(ChannelVolpiIndex{0}, std::move(led1));
  images.emplace(ChannelVolpiIndex{1}, std::move(led2));
  images.emplace(ChannelVolpiIndex{2}, std::move(led3));
  images.emplace(ChannelVolpiIndex{3}, std::move(led4));
  images.emplace(ChannelVolpiIndex{4}, std::move(led5));
  images.emplace(ChannelVolpiIndex{5}, std::move(led6));
  return images;
}

tl::expected<LedCalibrationImages, std::wstring> loadLedCalibrationImages(ISettingFileReader& files) {
  return readFiles(files, std::vector<std::string>(ledCalibrationFileNames.begin(), ledCalibrationFileNames.end()))
      .map([](std::vector<Bytes> pictures) {
        // On success readFiles returns one content per name, so all six indexes exist. The picture
        // at index k comes from the LED k+1 file name.
        return toLedCalibrationImages(std::move(pictures[0]), std::move(pictures[1]), std::move(pictures[2]),
                                      std::move(pictures[3]), std::move(pictures[4]), std::move(pictures[5]));
      });
}

}  // namespace Ondara::LibKelvoController
