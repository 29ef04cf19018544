#pragma once

#include "libutils/StopSource.h"
#include "libutils/StopToken.h"

#include <functional>
#include <thread>

namespace Ondara::LibUtils {

/// One thread with an owner: the owner asks it to stop and joins it, at the latest in the
/// destructor. The body receives the thread's stop token and must return soon after the stop is
/// requested (its waits go through the token, so they end at once).
///
/// A body may call back into its owner, even to stop or destroy it; a thread never joins itself:
/// - join() (and stop()) from the thread itself returns at once and leaves the thread joinable,
///   so the owner's own join from another thread, later, still waits for the body to return.
/// - Destroying the OwnedThread (or assigning another one to it) from the thread itself requests
///   the stop and lets the thread go: it ends on its own once its body returns. Nobody can wait
///   for it any more, so from that call on the body must touch nothing of its owner; the thread
///   itself touches only its body and the stop token it holds.
class OwnedThread {
 public:
  OwnedThread() = default;
  /// Starts the thread; throws std::system_error when no thread can be started.
  explicit OwnedThread(std::function<void(const StopToken&)> body);
  /// Takes over the other's thread; the other is left without one.
  OwnedThread(OwnedThread&& other) noexcept;
  /// Stops and joins the thread held before (lets it go when that is the calling thread), then
  /// takes over the other one.
  OwnedThread& operator=(OwnedThread&& other) noexcept;
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  ~OwnedThread();

  void requestStop();
  /// Waits for the body to return; from the thread itself it returns at once (see above).
  void join();
  /// Requests the stop, then joins.
  void stop();

  /// True while a thread has been started and not yet joined.
  bool joinable() const;
  /// True once the body has returned (the thread may still be ending; join() then returns at once).
  bool finished() const;
  bool isCurrentThread() const;
  StopToken token() const;

 private:
  /// Requests the stop and joins, or lets the thread go when it is the calling one.
  void release();

  StopSource stopSource;
  std::thread thread;
};

}  // namespace Ondara::LibUtils
