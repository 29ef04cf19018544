/*
 * Attaches gated slots to each of a scan device's three signals and appends every delivery, with
 * its kind and thread, to a mutex-guarded record that tests read or wait on.
 */
#include "VolpiSignalRecorder.h"

#include <algorithm>

namespace Ondara::TestSupport {

using namespace LibKelvoController;
using LibUtils::CallGate;

VolpiSignalRecorder::VolpiSignalRecorder(IVolpiControl& device) {
  // The slots capture a raw pointer to the record; the gate, closed in the destructor before
  // disconnecting, keeps them from touching it afterwards.
  Record* const into = &record;
  connections.emplace_back(device.imagesAcquired.connect(CallGate::guarded(gate, [into](ImageStack stack) {
    into->add(Event{Kind::imagesAcquired, {}, std::move(stack), std::this_thread::get_id()});
  })));
  connections.emplace_back(device.errorOccurred.connect(CallGate::guarded(gate, [into](std::wstring text) {
    into->add(Event{Kind::errorOccurred, std::move(text), {}, std::this_thread::get_id()});
  })));
  connections.emplace_back(device.moveFinished.connect(CallGate::guarded(gate, [into] {
    into->add(Event{Kind::moveFinished, {}, {}, std::this_thread::get_id()});
  })));
}

VolpiSignalRecorder::~VolpiSignalRecorder() {
  gate->close();
  connections.clear();
}

void VolpiSignalRecorder::Record::add(Event event) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back(std::move(event));
  }
  // Notified after the lock is dropped; waitFor rechecks the size under the lock, so no event is
  // missed.
  changed.notify_all();
}

std::vector<VolpiSignalRecorder::Event> VolpiSignalRecorder::events() const {
  std::lock_guard<std::mutex> guard(record.mutex);
  return record.events;
}

std::size_t VolpiSignalRecorder::count(Kind kind) const {
  std::lock_guard<std::mutex> guard(record.mutex);
  return static_cast<std::size_t>(std::count_if(record.events.begin(), record.events.end(),
                                                [kind](const Event& event) { return event.kind == kind; }));
}

bool VolpiSignalRecorder::waitFor(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(record.mutex);
  // Counts events of every kind together, not of one kind.
  return record.changed.wait_for(lock, timeout, [&] { return record.events.size() >= count; });
}

}  // namespace Ondara::TestSupport
