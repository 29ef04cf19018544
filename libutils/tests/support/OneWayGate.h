#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Ondara::TestSupport {

/// A gate that one thread opens once and others wait at. Every wait is bounded, so a test that
/// goes wrong fails instead of hanging.
class OneWayGate {
 public:
  void open() {
    {
      const std::lock_guard<std::mutex> guard(mutex);
      opened = true;
    }
    changed.notify_all();
  }
  [[nodiscard]] bool isOpen() const {
    const std::lock_guard<std::mutex> guard(mutex);
    return opened;
  }
  [[nodiscard]] bool waitOpen(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, timeout, [this] { return opened; });
  }

 private:
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool opened = false;
};

}  // namespace Ondara::TestSupport
