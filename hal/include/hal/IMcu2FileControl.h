#pragma once

#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "config/ISettingFileReader.h"

namespace Ondara::LibKelvoController {

/// The file half of the MCU2 board: the instrument's setting files. `readFile` comes from
/// ISettingFileReader, through which the setting readers load files.
class IMcu2FileControl : public ISettingFileReader {
 public:
  ~IMcu2FileControl() override = default;

  /// The names of the entries of the folder served.
  [[nodiscard]] virtual tl::expected<std::vector<std::string>, std::wstring> listFiles() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> reservedOperation() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> reservedFileOperation(std::string name) = 0;
};

}  // namespace Ondara::LibKelvoController
