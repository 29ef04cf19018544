#pragma once

#include <boost/core/noncopyable.hpp>
#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace Ondara::LibKelvoController {

/// Reads the instrument's setting files by name. The file half of the MCU2 control derives from
/// it, so the readers here can load files through it without knowing the drivers.
class ISettingFileReader : private boost::noncopyable {
 public:
  virtual ~ISettingFileReader() = default;

  /// The whole content of the named file, or an error text.
  [[nodiscard]] virtual tl::expected<std::vector<std::uint8_t>, std::wstring> readFile(const std::string& name) = 0;
};

}  // namespace Ondara::LibKelvoController
