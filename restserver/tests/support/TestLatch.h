#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Ondara::TestSupport {

/// Holds the calls that arrive at it until the test opens it, and lets the test wait until a
/// number of calls have arrived. Every wait has a generous deadline that only a hang reaches.
class TestLatch {
 public:
  static constexpr std::chrono::seconds deadline{20};

  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex);
    ++arrivedCount;
    changed.notify_all();
    changed.wait_for(lock, deadline, [this] { return opened; });
  }
  [[nodiscard]] bool waitArrived(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, deadline, [&] { return arrivedCount >= count; });
  }
  void open() {
    const std::lock_guard<std::mutex> lock(mutex);
    opened = true;
    changed.notify_all();
  }
  int arrived() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return arrivedCount;
  }

 private:
  mutable std::mutex mutex;
  std::condition_variable changed;
  int arrivedCount = 0;
  bool opened = false;
};

}  // namespace Ondara::TestSupport
