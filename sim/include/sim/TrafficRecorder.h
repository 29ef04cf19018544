#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace Ondara::Sim {

/// Every chunk of bytes that crossed a simulated line, with its time, in order. Request frames are
/// recorded whole as the board assembled them; replies as they were written.
///
/// A limited recorder keeps only the latest traffic: at least `limit` entries, and when it holds
/// twice as many it drops the older half (dropping them one by one would move the whole record for
/// every frame). A program runs its simulated instrument for days, and nobody reads what its
/// boards recorded long ago.
class TrafficRecorder {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Direction { toBoard, fromBoard };
  struct Entry {
    Clock::time_point time;
    Direction direction;
    std::vector<std::uint8_t> bytes;
  };

  /// Without a limit the recorder keeps every entry (tests read the traffic since a clear()).
  explicit TrafficRecorder(std::optional<std::size_t> limit = std::nullopt);

  void record(Direction direction, std::vector<std::uint8_t> bytes);
  std::vector<Entry> entries() const;
  /// The entries sent to the board whose first byte carries this function code (any when empty).
  std::vector<Entry> requests(std::optional<std::uint8_t> functionCode = std::nullopt) const;
  void clear();
  /// Waits until the entries satisfy the condition or the time is up; true when they do.
  bool waitUntil(const std::function<bool(const std::vector<Entry>&)>& condition, Clock::duration timeout) const;

 private:
  const std::optional<std::size_t> limit;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Entry> recorded;
};

}  // namespace Ondara::Sim
