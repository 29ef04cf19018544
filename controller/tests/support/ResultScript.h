#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace Ondara::TestSupport {

/// The scripted results of one faked operation: each call takes the next queued result, and once
/// the queue is empty the fallback (a default-made result unless set). Safe to use from the test's
/// thread and the threads under test at once.
template <typename Result>
class ResultScript {
 public:
  ResultScript() = default;
  explicit ResultScript(Result fallback) : fallback(std::move(fallback)) {}
  ResultScript(const ResultScript&) = delete;
  ResultScript& operator=(const ResultScript&) = delete;

  /// Queues the result of the next call not yet scripted.
  void push(Result result) {
    std::lock_guard<std::mutex> guard(mutex);
    queue.push_back(std::move(result));
  }
  /// Queues the same result for the next count calls.
  void push(Result result, std::size_t count) {
    std::lock_guard<std::mutex> guard(mutex);
    for (std::size_t i = 0; i < count; ++i) queue.push_back(result);
  }
  /// The result of every call once the queue is empty.
  void setFallback(Result result) {
    std::lock_guard<std::mutex> guard(mutex);
    fallback = std::move(result);
  }

  /// The result of the current call.
  Result next() {
    std::optional<Result> queued = nextQueued();
    if (queued) return std::move(*queued);
    std::lock_guard<std::mutex> guard(mutex);
    return fallback;
  }
  /// The next queued result, or nothing when none is queued (for fakes that compute a default).
  std::optional<Result> nextQueued() {
    std::lock_guard<std::mutex> guard(mutex);
    if (queue.empty()) return std::nullopt;
    std::optional<Result> result(std::move(queue.front()));
    queue.pop_front();
    return result;
  }
  std::size_t queued() const {
    std::lock_guard<std::mutex> guard(mutex);
    return queue.size();
  }

 private:
  mutable std::mutex mutex;
  std::deque<Result> queue;
  Result fallback{};
};

}  // namespace Ondara::TestSupport
