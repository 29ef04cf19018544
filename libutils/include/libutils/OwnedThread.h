#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Ondara::LibUtils {

/// The stop request of one owned thread, as its body sees it. Copies share one request.
class StopToken {
 public:
  /// A token whose stop is never requested (for calls made outside an owned thread).
  StopToken();

  bool stopRequested() const;
  /// Sleeps for the duration or until the stop is requested, whichever comes first; true when
  /// the whole duration passed, false when the stop cut it short.
  bool sleepFor(std::chrono::steady_clock::duration duration) const;
  /// Waits until the predicate holds, the stop is requested or the deadline passes. The
  /// predicate is checked under the token's own lock; whoever changes what it reads calls
  /// notify() afterwards. Returns the predicate's last value.
  bool waitUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& predicate) const;
  /// Wakes every waiter of this token so it checks its predicate again.
  void notify() const;

 private:
  friend class OwnedThread;
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool finished = false;
  };
  explicit StopToken(std::shared_ptr<State> state);
  void requestStop() const;
  void markFinished() const;
  bool hasFinished() const;

  std::shared_ptr<State> state;
};

/// One thread with an owner: the owner asks it to stop and joins it, at the latest in the
/// destructor. The body receives the thread's stop token and must return soon after the stop is
/// requested (its waits go through the token, so they end at once).
///
/// A body may call back into its owner, even to stop or destroy it: a thread never joins
/// itself. Stopping or destroying an OwnedThread from its own body requests the stop and lets
/// the body finish on its own; the body must then touch nothing of the owner after that call.
class OwnedThread {
 public:
  OwnedThread() = default;
  /// Starts the thread; throws std::system_error when no thread can be started.
  explicit OwnedThread(std::function<void(const StopToken&)> body);
  OwnedThread(OwnedThread&& other) noexcept = default;
  /// Stops and joins the thread held before, then takes over the other one.
  OwnedThread& operator=(OwnedThread&& other) noexcept;
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  ~OwnedThread();

  void requestStop();
  /// Waits for the body to return; from the thread itself it returns at once and lets the
  /// thread end after its body.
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
  StopToken stopToken{std::make_shared<StopToken::State>()};
  std::thread thread;
};

}  // namespace Ondara::LibUtils
