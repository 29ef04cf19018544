#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace Ondara::Sim {

/// Every chunk of bytes that crossed a simulated line, with its time, in order. Request frames are
/// recorded whole as the board assembled them; replies as they were written.
class TrafficRecorder {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Direction { toBoard, fromBoard };
  struct Entry {
    Clock::time_point time;
    Direction direction;
    std::vector<std::uint8_t> bytes;
  };

  void record(Direction direction, std::vector<std::uint8_t> bytes);
  std::vector<Entry> entries() const;
  /// The entries sent to the board whose first byte carries this function code (any when empty).
  std::vector<Entry> requests(std::optional<std::uint8_t> functionCode = std::nullopt) const;
  void clear();
  /// Waits until the entries satisfy the condition or the time is up; true when they do.
  bool waitUntil(const std::function<bool(const std::vector<Entry>&)>& condition, Clock::duration timeout) const;

 private:
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Entry> recorded;
};

}  // namespace Ondara::Sim
