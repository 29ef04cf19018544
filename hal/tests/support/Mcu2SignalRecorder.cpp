/*
 * Turns each emission of an MCU2 driver's five signals into a line of text on a mutex-guarded
 * list, which a test can copy, clear or wait on. Every slot is wrapped by CallGate::guarded on the
 * recorder's shared gate, so the destructor can close the gate before it drops the connections.
 */
#include "Mcu2SignalRecorder.h"

namespace Ondara::TestSupport {

using LibKelvoController::VoltageAlert;
using LibUtils::CallGate;

Mcu2SignalRecorder::Mcu2SignalRecorder(LibKelvoController::IMcu2HardwareControl& control) {
  // The slots capture the record's address instead of this, so each one touches only the record
  // and its mutex.
  Record* const into = &record;
  const auto connect = [this](auto& signal, auto slot) {
    connections.emplace_back(signal.connect(CallGate::guarded(gate, std::move(slot))));
  };
  connect(control.ejectPressed, [into] { into->add(L"eject"); });
  connect(control.hatchOpened, [into] { into->add(L"hatch"); });
  connect(control.monitorError, [into](const std::wstring& text) { into->add(L"error " + text); });
  connect(control.voltageAlert,
          [into](VoltageAlert alert) { into->add(L"voltage " + std::to_wstring(static_cast<int>(alert))); });
  connect(control.housingTemperatureAlert, [into](const std::wstring& text) { into->add(L"housing " + text); });
}

Mcu2SignalRecorder::~Mcu2SignalRecorder() {
  // The gate is closed before the connections are cleared, so a slot still running on the monitor
  // thread is waited out first.
  gate->close();
  connections.clear();
}

void Mcu2SignalRecorder::Record::add(std::wstring text) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    emissions.push_back(std::move(text));
  }
  // The notification comes after the lock is released, so a woken waiter can take the mutex at
  // once.
  changed.notify_all();
}

std::vector<std::wstring> Mcu2SignalRecorder::emitted() const {
  std::lock_guard<std::mutex> guard(record.mutex);
  return record.emissions;
}

void Mcu2SignalRecorder::clear() {
  std::lock_guard<std::mutex> guard(record.mutex);
  record.emissions.clear();
}

bool Mcu2SignalRecorder::waitUntil(const std::function<bool(const std::vector<std::wstring>&)>& condition,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(record.mutex);
  // The predicate runs under the mutex once before any wait and again on each wake-up, so
  // emissions already recorded satisfy it without waiting.
  return record.changed.wait_for(guard, timeout, [&] { return condition(record.emissions); });
}

}  // namespace Ondara::TestSupport
