#pragma once

#include "sim/SimulatedInstrumentModel.h"

#include <boost/filesystem/path.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Ondara::Sim {

/// Writes the "calib" folder of the simulated instrument: "Config.xml", "Calib.xml",
/// "ImageProcessing.xml" and the six LED calibration pictures, all from the instrument model, so
/// that the programs set themselves up for the instrument that the simulation renders.
///
/// The LED pictures are binned (half the sensor's width and height), mirrored like the camera's
/// pictures, and hold 16-bit values proportional to the inverse of the LED's light: the flat-field
/// correction multiplies a picture by the calibration divided by its mean, which evens the
/// fall-off out.
class CalibFolderGenerator {
 public:
  explicit CalibFolderGenerator(SimulatedInstrumentModel model = {});

  std::string configXml() const;
  std::string calibXml() const;
  std::string imageProcessingXml() const;
  /// The 16-bit PNG of the LED of light-engine channel 0 to 5 (file LED1 to LED6).
  [[nodiscard]] tl::expected<std::vector<std::uint8_t>, std::wstring> ledCalibrationPicture(std::size_t channel) const;
  /// "calibrationIllumination_binned2_LED" + (channel + 1) + "_mirrored.png".
  static std::string ledCalibrationFileName(std::size_t channel);

  /// Writes the nine files into folder, which is created when missing; existing files are
  /// replaced whole (written beside and renamed over), so a reader meanwhile sees either file.
  [[nodiscard]] tl::expected<void, std::wstring> write(const boost::filesystem::path& folder) const;

 private:
  SimulatedInstrumentModel model;
};

}  // namespace Ondara::Sim
