#include "Mcu2SignalRecorder.h"

#include "libutils/TrackedSlot.h"

namespace Ondara::TestSupport {

using LibKelvoController::VoltageAlert;
using LibUtils::connectTracked;

Mcu2SignalRecorder::Mcu2SignalRecorder(LibKelvoController::IMcu2HardwareControl& control) {
  Record* const into = record.get();
  connections.emplace_back(connectTracked(control.ejectPressed, record, [into] { into->add(L"eject"); }));
  connections.emplace_back(connectTracked(control.hatchOpened, record, [into] { into->add(L"hatch"); }));
  connections.emplace_back(
      connectTracked(control.monitorError, record, [into](const std::wstring& text) { into->add(L"error " + text); }));
  connections.emplace_back(connectTracked(control.voltageAlert, record, [into](VoltageAlert alert) {
    into->add(L"voltage " + std::to_wstring(static_cast<int>(alert)));
  }));
  connections.emplace_back(connectTracked(control.housingTemperatureAlert, record,
                                          [into](const std::wstring& text) { into->add(L"housing " + text); }));
}

void Mcu2SignalRecorder::Record::add(std::wstring text) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    emissions.push_back(std::move(text));
  }
  changed.notify_all();
}

std::vector<std::wstring> Mcu2SignalRecorder::emitted() const {
  std::lock_guard<std::mutex> guard(record->mutex);
  return record->emissions;
}

void Mcu2SignalRecorder::clear() {
  std::lock_guard<std::mutex> guard(record->mutex);
  record->emissions.clear();
}

bool Mcu2SignalRecorder::waitUntil(const std::function<bool(const std::vector<std::wstring>&)>& condition,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(record->mutex);
  return record->changed.wait_for(guard, timeout, [&] { return condition(record->emissions); });
}

}  // namespace Ondara::TestSupport
