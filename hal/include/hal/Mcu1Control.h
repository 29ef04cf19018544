#pragma once

#include "hal/IMcu1Control.h"
#include "hal/Mcu1ControlSettings.h"

#include <memory>

namespace Ondara::LibKelvoController {

class SerialPort;
namespace Impl {
class Mcu1Control;
}

/// The MCU1 control: forwards every operation to Impl::Mcu1Control, which owns the board's serial
/// port and speaks the protocol. Constructing it sends nothing and starts no thread.
class Mcu1Control : public IMcu1Control {
 public:
  explicit Mcu1Control(std::unique_ptr<SerialPort> port, Mcu1ControlSettings settings = {});
  /// Deletes the implementation (and with it the port) before the signals go.
  ~Mcu1Control() override;

  tl::expected<void, std::wstring> abort() override;

 private:
  std::unique_ptr<Impl::Mcu1Control> impl;
};

}  // namespace Ondara::LibKelvoController
