/*
 * Lets tests hold the fake's LED and fan commands and see which threads sent LED commands: setLed
 * records the thread and may throw under threadsMutex, then waits at ledHold; setFanSpeed waits at
 * fanHold; both then defer to FakeMcu2Control.
 */
#include "HeldMcu2Control.h"

#include <stdexcept>

namespace Ondara::TestSupport {

HeldMcu2Control::Result HeldMcu2Control::setLed(LibKelvoController::LedCommand command) {
  {
    std::lock_guard<std::mutex> guard(threadsMutex);
    threads.push_back(std::this_thread::get_id());
    if (throwing) throw std::runtime_error("LED command exploded");
  }
  // The hold is passed after the lock is dropped, so ledThreads() and throwOnLed() stay usable
  // while a command is held.
  ledHold.pass();
  return FakeMcu2Control::setLed(command);
}

HeldMcu2Control::Result HeldMcu2Control::setFanSpeed(std::uint8_t percent, std::int32_t fan) {
  fanHold.pass();
  return FakeMcu2Control::setFanSpeed(percent, fan);
}

std::vector<std::thread::id> HeldMcu2Control::ledThreads() const {
  std::lock_guard<std::mutex> guard(threadsMutex);
  return threads;
}

}  // namespace Ondara::TestSupport

namespace Ondara::TestSupport {

void HeldMcu2Control::throwOnLed(bool doThrow) {
  std::lock_guard<std::mutex> guard(threadsMutex);
  throwing = doThrow;
}

}  // namespace Ondara::TestSupport
