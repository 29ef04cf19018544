/*
 * Forwards each MCU1 operation to an implementation object that it owns and that holds a pointer
 * back to this control. The only work done here besides forwarding is copying the configuration in
 * initialize and the ordered teardown in the destructor. Because the implementation may call back
 * into this object, it is closed before it is freed.
 */
#include "hal/Mcu1Control.h"

#include "Mcu1ControlImpl.h"

namespace Ondara::LibKelvoController {

Mcu1Control::Mcu1Control(std::unique_ptr<SerialPort> port, Mcu1ControlSettings settings)
    : impl(std::make_unique<Impl::Mcu1Control>(std::move(port), this, settings)) {}

Mcu1Control::~Mcu1Control() {
  // Emissions stop and the threads are joined while the implementation is still there: a slot
  // that runs meanwhile may call back into this control.
  impl->close();
  // Freeing the implementation runs its destructor, which calls close again. That second call
  // returns at once because closing is already set.
  impl.reset();
}

tl::expected<void, std::wstring> Mcu1Control::initialize(const Mcu1Configuration& configuration, bool hardReset) {
  // The implementation is handed a local copy and not the caller's object.
  const Mcu1Configuration copy = configuration;
  return impl->initialize(copy, hardReset);
}

tl::expected<void, std::wstring> Mcu1Control::moveTo(AxisValues<std::int32_t> target, bool variant) {
  return impl->moveTo(target, variant);
}

tl::expected<ScanActionId, std::wstring> Mcu1Control::scan(ScanPosition position, AcquisitionSequence&& sequence) {
  // The sequence is moved into the implementation, which leaves the caller's sequence moved-from.
  return impl->scan(position, std::move(sequence));
}

tl::expected<std::wstring, std::wstring> Mcu1Control::getSerialNumber() { return impl->getSerialNumber(); }

tl::expected<void, std::wstring> Mcu1Control::updateLifetimeValues() { return impl->updateLifetimeValues(); }

tl::expected<LifetimeTotals, std::wstring> Mcu1Control::getLifetimeTotals() { return impl->getLifetimeTotals(); }

tl::expected<LedMeasurements, std::wstring> Mcu1Control::measureLeds() { return impl->measureLeds(); }

tl::expected<InclinometerData, std::wstring> Mcu1Control::measureInclination() { return impl->measureInclination(); }

tl::expected<void, std::wstring> Mcu1Control::abort() { return impl->abort(); }

tl::expected<void, std::wstring> Mcu1Control::checkAlive() { return impl->checkAlive(); }

BoardSettings Mcu1Control::getBoardSettings() { return impl->getBoardSettings(); }

ScanSettings Mcu1Control::getSettings() { return impl->getSettings(); }

tl::expected<void, std::wstring> Mcu1Control::lock() { return impl->lock(); }

tl::expected<Mcu1State, std::wstring> Mcu1Control::getState() { return impl->getState(); }

tl::expected<float, std::wstring> Mcu1Control::getHeatsinkTemperature() { return impl->getHeatsinkTemperature(); }

float Mcu1Control::getMaximumHeatfoilTemperature() { return impl->getMaximumHeatfoilTemperature(); }

}  // namespace Ondara::LibKelvoController
