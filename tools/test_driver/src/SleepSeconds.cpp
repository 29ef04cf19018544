#include "test_driver/SleepSeconds.h"

#include <thread>

namespace Ondara::TestDriver {

std::chrono::steady_clock::time_point secondsFrom(std::chrono::steady_clock::time_point now, std::uint64_t seconds) {
  using Clock = std::chrono::steady_clock;
  const auto room = Clock::time_point::max() - now;
  const auto maxSeconds = std::chrono::duration_cast<std::chrono::seconds>(room).count();
  if (maxSeconds < 0 || seconds > static_cast<std::uint64_t>(maxSeconds)) return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

void sleepSeconds(std::uint64_t seconds) {
  const auto deadline = secondsFrom(std::chrono::steady_clock::now(), seconds);
  // sleep_until may return early on a signal; the loop keeps the promise of whole seconds.
  while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
}

}  // namespace Ondara::TestDriver
