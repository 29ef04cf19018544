#include "HeldMcu2Control.h"

namespace Ondara::TestSupport {

HeldMcu2Control::Result HeldMcu2Control::setLed(LibKelvoController::LedCommand command) {
  {
    std::lock_guard<std::mutex> guard(threadsMutex);
    threads.push_back(std::this_thread::get_id());
  }
  ledHold.pass();
  return FakeMcu2Control::setLed(command);
}

std::vector<std::thread::id> HeldMcu2Control::ledThreads() const {
  std::lock_guard<std::mutex> guard(threadsMutex);
  return threads;
}

}  // namespace Ondara::TestSupport
