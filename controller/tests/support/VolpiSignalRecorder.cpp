#include "VolpiSignalRecorder.h"

#include <algorithm>

namespace Ondara::TestSupport {

using namespace LibKelvoController;

VolpiSignalRecorder::VolpiSignalRecorder(IVolpiControl& device) {
  connections.emplace_back(device.imagesAcquired.connect([this](ImageStack stack) {
    add(Event{Kind::imagesAcquired, {}, std::move(stack), std::this_thread::get_id()});
  }));
  connections.emplace_back(device.errorOccurred.connect([this](std::wstring text) {
    add(Event{Kind::errorOccurred, std::move(text), {}, std::this_thread::get_id()});
  }));
  connections.emplace_back(device.moveFinished.connect([this] {
    add(Event{Kind::moveFinished, {}, {}, std::this_thread::get_id()});
  }));
}

void VolpiSignalRecorder::add(Event event) {
  // Notified under the lock: a test that waited for this event may destroy the recorder as soon
  // as it wakes, and it cannot wake before the lock is released.
  std::lock_guard<std::mutex> guard(mutex);
  recorded.push_back(std::move(event));
  changed.notify_all();
}

std::vector<VolpiSignalRecorder::Event> VolpiSignalRecorder::events() const {
  std::lock_guard<std::mutex> guard(mutex);
  return recorded;
}

std::size_t VolpiSignalRecorder::count(Kind kind) const {
  std::lock_guard<std::mutex> guard(mutex);
  return static_cast<std::size_t>(
      std::count_if(recorded.begin(), recorded.end(), [kind](const Event& event) { return event.kind == kind; }));
}

bool VolpiSignalRecorder::waitFor(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, timeout, [&] { return recorded.size() >= count; });
}

}  // namespace Ondara::TestSupport
