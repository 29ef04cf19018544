/*
 * Blocks the calling thread until a steady-clock deadline passes, sleeping again for whatever
 * remains after any early wake-up.
 */
#include "libutils/SteadySleep.h"

#include <thread>

namespace Ondara::LibUtils {

void sleepFor(std::chrono::steady_clock::duration duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(end - now);
  }
}

}  // namespace Ondara::LibUtils
