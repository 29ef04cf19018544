#include "SlotGate.h"

#include <algorithm>

namespace Ondara::LibKelvoController {

SlotGate::Entry::Entry(Entry&& other) noexcept : gate(other.gate) { other.gate = nullptr; }

SlotGate::Entry::~Entry() {
  if (gate != nullptr) gate->leave();
}

SlotGate::Entry SlotGate::enter() {
  std::lock_guard<std::mutex> guard(mutex);
  if (closed) return Entry{};
  inside.push_back(std::this_thread::get_id());
  return Entry{this};
}

void SlotGate::leave() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    inside.erase(std::find(inside.begin(), inside.end(), std::this_thread::get_id()));
  }
  left.notify_all();
}

void SlotGate::close() {
  std::unique_lock<std::mutex> lock(mutex);
  closed = true;
  const std::thread::id self = std::this_thread::get_id();
  // No deadline: this waits for a slot's body as joining waits for a thread's, and each slot's
  // board and camera calls have deadlines of their own.
  left.wait(lock,
            [&] { return std::all_of(inside.begin(), inside.end(), [&](std::thread::id id) { return id == self; }); });
}

}  // namespace Ondara::LibKelvoController
