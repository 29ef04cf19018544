#pragma once

#include <memory>
#include <string>

#include "hal/IMcu2Control.h"
#include "hal/Mcu2FileSystem.h"
#include "test_driver/Mcu2MockHardwareControl.h"

namespace Ondara::LibKelvoController {

/// The MCU2 control of the console tools: the setting files and LED pictures come from a local
/// folder, the hardware half is the mock. The instrument library uses it through `IMcu2Control`
/// as it uses the board driver. Deleting it sends nothing, switches nothing off and logs nothing.
class FileSystemMcu2Control : public virtual IMcu2Control, public Mcu2FileSystem, public Mcu2MockHardwareControl {
 public:
  /// Builds the control and fails with "No such file or directory " and the folder when the
  /// folder is not a directory, so that a tool never runs with a file half that can serve nothing.
  [[nodiscard]] static tl::expected<std::unique_ptr<FileSystemMcu2Control>, std::wstring> create(std::wstring folder);

  /// Logs "Opening directory " with the folder, and an error when it is not a directory.
  explicit FileSystemMcu2Control(std::wstring folder);
  ~FileSystemMcu2Control() override = default;
};

}  // namespace Ondara::LibKelvoController
