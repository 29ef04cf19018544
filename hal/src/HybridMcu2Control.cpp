#include "hal/HybridMcu2Control.h"

#include <boost/filesystem/operations.hpp>

namespace Ondara::LibKelvoController {

tl::expected<std::unique_ptr<HybridMcu2Control>, std::wstring> HybridMcu2Control::create(
    std::unique_ptr<SerialPort> port, boost::filesystem::path folder, Mcu2ControlSettings settings) {
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(folder, error)) {
    return tl::make_unexpected(Mcu2FileSystem::notADirectoryText(folder));
  }
  return std::make_unique<HybridMcu2Control>(std::move(port), std::move(folder), std::move(settings));
}

// The virtual bases are built here, in the order the class lists them: the hardware interface
// (signals and settings), the file interface, then the serial base, which takes the port over.
// Mcu2HardwareControl's own port argument is ignored when it is not the most derived class.
HybridMcu2Control::HybridMcu2Control(std::unique_ptr<SerialPort> port, boost::filesystem::path folder,
                                     Mcu2ControlSettings settings)
    : IMcu2SerialBase(std::move(port), settings),
      Mcu2FileSystem(std::move(folder)),
      Mcu2HardwareControl(nullptr, settings) {}

// The monitor thread reaches the virtual bases through this object's virtual table; it must have
// ended before the base destructors start to rewrite it.
HybridMcu2Control::~HybridMcu2Control() { shutDown(); }

}  // namespace Ondara::LibKelvoController
