#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "libutils/OwnedThread.h"

namespace Ondara::LibRestServer {

/// A few threads of the server's own for calls that wait (the tilt query waits up to seconds for
/// its reading), so that such a call never occupies one of the HTTP listener's threads,
/// which must stay free to read and answer the other requests.
class BlockingCallPool {
 public:
  BlockingCallPool(std::size_t threadCount, std::size_t maximumQueued);
  /// Stops the threads once their current calls have returned; calls still queued are dropped.
  ~BlockingCallPool();
  BlockingCallPool(const BlockingCallPool&) = delete;
  BlockingCallPool& operator=(const BlockingCallPool&) = delete;

  /// Queues the call; false when every thread is busy and `maximumQueued` calls wait already, so
  /// a flood of requests cannot grow the queue.
  [[nodiscard]] bool post(std::function<void()> call);

 private:
  void run();

  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable available;
  std::deque<std::function<void()>> calls;
  std::size_t running = 0;
  bool stopping = false;
  // Last, so the threads start once everything they use exists.
  std::vector<LibUtils::OwnedThread> threads;
};

}  // namespace Ondara::LibRestServer
