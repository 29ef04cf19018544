/*
 * Records operation names under a mutex and notifies waiters after unlocking, so waitFor re-counts
 * on every call. names returns a copy taken under the lock. countLocked assumes its caller holds
 * the mutex.
 */
#include "CallLog.h"

#include <algorithm>

namespace Ondara::TestSupport {

void CallLog::record(const char* operation) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    recorded.emplace_back(operation);
  }
  changed.notify_all();
}

std::vector<std::string> CallLog::names() const {
  std::lock_guard<std::mutex> guard(mutex);
  return recorded;
}

std::size_t CallLog::count(const std::string& operation) const {
  std::lock_guard<std::mutex> guard(mutex);
  return countLocked(operation);
}

bool CallLog::waitFor(const std::string& operation, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, timeout, [&] { return countLocked(operation) >= count; });
}

std::size_t CallLog::countLocked(const std::string& operation) const {
  return static_cast<std::size_t>(std::count(recorded.begin(), recorded.end(), operation));
}

}  // namespace Ondara::TestSupport
