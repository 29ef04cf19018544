#include "SignalRecorder.h"

namespace Ondara::TestSupport {

using LibUtils::CallGate;

SignalRecorder::SignalRecorder(LibKelvoController::IMcu1Control& control) {
  Record* const into = &record;
  connections.emplace_back(
      control.scanFinished.connect(CallGate::guarded(gate, [into] { into->add(Kind::scanFinished, L""); })));
  connections.emplace_back(
      control.moveFinished.connect(CallGate::guarded(gate, [into] { into->add(Kind::moveFinished, L""); })));
  connections.emplace_back(control.errorOccurred.connect(
      CallGate::guarded(gate, [into](std::wstring text) { into->add(Kind::errorOccurred, std::move(text)); })));
}

SignalRecorder::~SignalRecorder() {
  gate->close();
  connections.clear();
}

void SignalRecorder::Record::add(Kind kind, std::wstring text) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back(Event{kind, std::move(text), std::this_thread::get_id()});
  }
  changed.notify_all();
}

std::vector<SignalRecorder::Event> SignalRecorder::events() const {
  std::lock_guard<std::mutex> guard(record.mutex);
  return record.events;
}

std::vector<SignalRecorder::Event> SignalRecorder::events(Kind kind) const {
  std::vector<Event> matching;
  for (const Event& event : events()) {
    if (event.kind == kind) matching.push_back(event);
  }
  return matching;
}

bool SignalRecorder::waitFor(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(record.mutex);
  return record.changed.wait_for(guard, timeout, [&] { return record.events.size() >= count; });
}

}  // namespace Ondara::TestSupport
