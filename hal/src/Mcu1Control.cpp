#include "hal/Mcu1Control.h"

#include "Mcu1ControlImpl.h"

namespace Ondara::LibKelvoController {

Mcu1Control::Mcu1Control(std::unique_ptr<SerialPort> port, Mcu1ControlSettings settings)
    : impl(std::make_unique<Impl::Mcu1Control>(std::move(port), this, settings)) {}

Mcu1Control::~Mcu1Control() { impl.reset(); }

tl::expected<void, std::wstring> Mcu1Control::abort() { return impl->abort(); }

}  // namespace Ondara::LibKelvoController
