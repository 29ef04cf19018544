#include "libutils/OwnedThreads.h"

#include <system_error>

namespace Ondara::LibUtils {

OwnedThreads::~OwnedThreads() { stopAll(); }

bool OwnedThreads::start(std::function<void(const StopToken&)> body) {
  std::list<OwnedThread> done;
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (closed) return false;
    for (auto thread = threads.begin(); thread != threads.end();) {
      const auto next = std::next(thread);
      if (thread->finished()) done.splice(done.end(), threads, thread);
      thread = next;
    }
    try {
      threads.emplace_back(std::move(body));
    } catch (const std::system_error&) {
      return false;
    }
  }
  // The finished threads are joined here, outside the lock, when `done` goes.
  return true;
}

void OwnedThreads::stopAll() {
  std::list<OwnedThread> running;
  {
    std::lock_guard<std::mutex> guard(mutex);
    closed = true;
    running.swap(threads);
  }
  for (OwnedThread& thread : running) thread.requestStop();
  for (OwnedThread& thread : running) thread.join();
}

}  // namespace Ondara::LibUtils
