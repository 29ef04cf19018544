#pragma once

#include <boost/filesystem/path.hpp>
#include <memory>

#include "hal/IMcu2Control.h"
#include "hal/Mcu2FileSystem.h"
#include "hal/Mcu2HardwareControl.h"

namespace Ondara::LibKelvoController {

/// The service's MCU2 control: the hardware half is the board driver on the MCU2 line, the file
/// half the setting folder. Constructing it sends nothing to the board until `init`; deleting it
/// switches the status LEDs off and stops the monitor before the folder, the lock and the port go.
class HybridMcu2Control : public IMcu2Control, public Mcu2FileSystem, public Mcu2HardwareControl {
 public:
  /// Fails, before the port is taken over, when the folder is not a directory.
  [[nodiscard]] static tl::expected<std::unique_ptr<HybridMcu2Control>, std::wstring> create(
      std::unique_ptr<SerialPort> port, boost::filesystem::path folder, Mcu2ControlSettings settings = {});

  HybridMcu2Control(std::unique_ptr<SerialPort> port, boost::filesystem::path folder,
                    Mcu2ControlSettings settings = {});
  ~HybridMcu2Control() override;
};

}  // namespace Ondara::LibKelvoController
