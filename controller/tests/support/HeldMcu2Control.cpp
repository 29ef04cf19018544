#include "HeldMcu2Control.h"

#include <stdexcept>

namespace Ondara::TestSupport {

HeldMcu2Control::Result HeldMcu2Control::setLed(LibKelvoController::LedCommand command) {
  {
    std::lock_guard<std::mutex> guard(threadsMutex);
    threads.push_back(std::this_thread::get_id());
    if (throwing) throw std::runtime_error("LED command exploded");
  }
  ledHold.pass();
  return FakeMcu2Control::setLed(command);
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
