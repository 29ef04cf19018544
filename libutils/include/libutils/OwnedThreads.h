#pragma once

#include "libutils/OwnedThread.h"

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

namespace Ondara::LibUtils {

/// The owned threads that one object starts for its jobs, stopped and joined before it goes:
/// the project's one group of threads. Threads whose body has returned are joined when the next
/// one starts (their bodies are done, only their ends are waited for), so the group stays short.
///
/// A body must return soon after its stop is requested. As with OwnedThread, a body may stop the
/// group or destroy its owner: its own thread is then let go instead of joining itself, and must
/// touch nothing of its owner afterwards.
class OwnedThreads {
 public:
  /// Names one started thread; counted from 1, never reused.
  using Id = std::uint64_t;
  using Body = std::function<void(const StopToken&)>;

  OwnedThreads() = default;
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;
  ~OwnedThreads();

  /// Runs the body on a new owned thread; nothing once the group is closed. Throws
  /// std::system_error when no thread can be started.
  [[nodiscard]] std::optional<Id> start(Body body);
  /// True once the thread's body has returned (also for a thread joined already).
  bool finished(Id id) const;
  /// True while the thread's body has not returned, unless it is the calling thread.
  bool isRunning(Id id) const;
  /// Asks the thread to stop; it ends at its next wait.
  void requestStop(Id id);
  /// Asks the thread to stop and joins it. From the thread itself it only asks: the thread stays
  /// in the group, which joins it once it has finished (at a later start, or in stopAll).
  void stop(Id id);
  /// Refuses further starts and asks every thread to stop, without waiting for them.
  void close();
  /// Closes, then joins every thread (but the calling one, which is let go).
  void stopAll();

 private:
  struct Entry {
    Id id;
    OwnedThread thread;
  };

  mutable std::mutex mutex;
  std::list<Entry> threads;
  Id lastId = 0;
  bool closed = false;
};

}  // namespace Ondara::LibUtils
