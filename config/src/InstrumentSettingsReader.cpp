#include "config/InstrumentSettingsReader.h"

#include "CalibrationReader.h"
#include "ConfigurationReader.h"

namespace Ondara::LibKelvoController {

tl::expected<InstrumentSettings, std::wstring> readInstrumentSettings(std::vector<std::uint8_t> configBytes,
                                                                      std::vector<std::uint8_t> calibBytes) {
  // The configuration comes first: when it fails, the calibration is not even parsed.
  return readConfiguration(std::string(configBytes.begin(), configBytes.end()))
      .and_then([&calibBytes](InstrumentSettings settings) {
        return applyCalibration(std::move(settings), std::string(calibBytes.begin(), calibBytes.end()));
      });
}

}  // namespace Ondara::LibKelvoController
