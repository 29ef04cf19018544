/*
 * Keeps a mutex-guarded, timestamped log of the bytes sent each way, optionally bounded. It wakes
 * every waitUntil caller after each record, so a test can wait for traffic to appear.
 */
#include "sim/TrafficRecorder.h"

namespace Ondara::Sim {

TrafficRecorder::TrafficRecorder(std::optional<std::size_t> limit) : limit(limit) {}

void TrafficRecorder::record(Direction direction, std::vector<std::uint8_t> bytes) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (limit && *limit == 0) return;
    recorded.push_back(Entry{Clock::now(), direction, std::move(bytes)});
    // Trimming waits until the log holds twice the limit, then keeps the newest limit entries.
    // With a limit of 4096, the 8192nd entry cuts the log back to 4096.
    if (limit && recorded.size() >= 2 * *limit) {
      recorded.erase(recorded.begin(), recorded.end() - static_cast<std::ptrdiff_t>(*limit));
    }
  }
  changed.notify_all();
}

std::vector<TrafficRecorder::Entry> TrafficRecorder::entries() const {
  std::lock_guard<std::mutex> guard(mutex);
  return recorded;
}

std::vector<TrafficRecorder::Entry> TrafficRecorder::requests(std::optional<std::uint8_t> functionCode) const {
  std::lock_guard<std::mutex> guard(mutex);
  std::vector<Entry> selected;
  for (const Entry& entry : recorded) {
    if (entry.direction != Direction::toBoard || entry.bytes.empty()) continue;
    // The function code is the high nibble of the first byte; for example, 0x60 is code 6.
    if (functionCode && (entry.bytes.front() >> 4) != *functionCode) continue;
    selected.push_back(entry);
  }
  return selected;
}

void TrafficRecorder::clear() {
  std::lock_guard<std::mutex> guard(mutex);
  recorded.clear();
}

bool TrafficRecorder::waitUntil(const std::function<bool(const std::vector<Entry>&)>& condition,
                                Clock::duration timeout) const {
  std::unique_lock<std::mutex> guard(mutex);
  // The condition is tested under the lock, once before waiting and after each wake. The result is
  // its last value when the timeout runs out.
  return changed.wait_for(guard, timeout, [&] { return condition(recorded); });
}

}  // namespace Ondara::Sim
