/*
 * A fixed pool of threads with a bounded queue, sharing one mutex. post admits a call only while
 * queued plus running calls stay below the capacity. Workers take calls first in, first out, and
 * the destructor drops the queue before the threads go.
 */
#include "BlockingCallPool.h"

#include <utility>

namespace Ondara::LibRestServer {

BlockingCallPool::BlockingCallPool(std::size_t threadCount, std::size_t maximumQueued)
    : capacity(threadCount + maximumQueued) {
  threads.reserve(threadCount);
  for (std::size_t i = 0; i < threadCount; ++i) {
    threads.emplace_back([this](const LibUtils::StopToken&) { run(); });
  }
}

BlockingCallPool::~BlockingCallPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    calls.clear();
  }
  available.notify_all();
  threads.clear();
}

bool BlockingCallPool::post(std::function<void()> call) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (stopping || calls.size() + running >= capacity) return false;
    calls.push_back(std::move(call));
  }
  available.notify_one();
  return true;
}

void BlockingCallPool::run() {
  for (;;) {
    std::function<void()> call;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // An idle wait for work, not for a reply: it ends when work comes or the pool stops.
      available.wait(lock, [this] { return stopping || !calls.empty(); });
      if (stopping) return;
      call = std::move(calls.front());
      calls.pop_front();
      ++running;
    }
    call();
    // The call's captures are released before the thread counts itself free again.
    call = nullptr;
    const std::lock_guard<std::mutex> lock(mutex);
    --running;
  }
}

}  // namespace Ondara::LibRestServer
