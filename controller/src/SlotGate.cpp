#include "SlotGate.h"

#include <algorithm>

namespace Ondara::LibKelvoController::Impl {

SlotGate::Pass::Pass(SlotGate& gate) : gate(gate), entered(gate.enter()) {}

SlotGate::Pass::~Pass() {
  if (entered) gate.leave();
}

void SlotGate::open() {
  std::lock_guard<std::mutex> guard(mutex);
  isOpen = true;
}

void SlotGate::close() {
  std::unique_lock<std::mutex> lock(mutex);
  isOpen = false;
  const auto self = std::this_thread::get_id();
  // The slots inside run their transitions and component calls, each with its own deadline.
  left.wait(lock, [&] { return std::all_of(inside.begin(), inside.end(), [&](auto id) { return id == self; }); });
}

bool SlotGate::enter() {
  std::lock_guard<std::mutex> guard(mutex);
  if (!isOpen) return false;
  inside.push_back(std::this_thread::get_id());
  return true;
}

void SlotGate::leave() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    inside.erase(std::find(inside.begin(), inside.end(), std::this_thread::get_id()));
  }
  left.notify_all();
}

}  // namespace Ondara::LibKelvoController::Impl
