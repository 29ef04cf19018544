#pragma once

#include "libutils/OwnedThread.h"

#include <functional>
#include <list>
#include <mutex>

namespace Ondara::LibUtils {

/// Owned threads that one object starts for short jobs and stops and joins before it goes.
/// Threads whose body has returned are joined whenever a new one starts, so the list stays short.
///
/// A body must return soon after its stop is requested. As with OwnedThread, a body may stop the
/// group (or destroy its owner): that thread is let go instead of joining itself, and must touch
/// nothing of its owner afterwards.
class OwnedThreads {
 public:
  OwnedThreads() = default;
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;
  ~OwnedThreads();

  /// Runs the body on a new owned thread; false when the group is stopped or no thread could be
  /// started.
  [[nodiscard]] bool start(std::function<void(const StopToken&)> body);
  /// Refuses new threads, requests every thread's stop and joins them.
  void stopAll();

 private:
  std::mutex mutex;
  std::list<OwnedThread> threads;
  bool closed = false;
};

}  // namespace Ondara::LibUtils
