#include "SignalRecorder.h"

namespace Ondara::TestSupport {

SignalRecorder::SignalRecorder(LibKelvoController::IMcu1Control& control) {
  connections.emplace_back(control.scanFinished.connect([this] { add(Kind::scanFinished, L""); }));
  connections.emplace_back(control.moveFinished.connect([this] { add(Kind::moveFinished, L""); }));
  connections.emplace_back(control.errorOccurred.connect([this](std::wstring text) { add(Kind::errorOccurred, text); }));
}

SignalRecorder::~SignalRecorder() { connections.clear(); }

void SignalRecorder::add(Kind kind, std::wstring text) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    recorded.push_back(Event{kind, std::move(text), std::this_thread::get_id()});
  }
  changed.notify_all();
}

std::vector<SignalRecorder::Event> SignalRecorder::events() const {
  std::lock_guard<std::mutex> guard(mutex);
  return recorded;
}

std::vector<SignalRecorder::Event> SignalRecorder::events(Kind kind) const {
  std::vector<Event> matching;
  for (const Event& event : events()) {
    if (event.kind == kind) matching.push_back(event);
  }
  return matching;
}

bool SignalRecorder::waitFor(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(mutex);
  return changed.wait_for(guard, timeout, [&] { return recorded.size() >= count; });
}

}  // namespace Ondara::TestSupport
