#pragma once

#include "ActionEnding.h"

#include <libutils/OwnedThread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace Ondara::TestSupport {

/// Runs a fake's signal emissions on threads of its own, as a board control runs its actions'
/// ends, and owns those threads: it joins them at the latest when it is destroyed. Nothing of the
/// emitter is locked while an emission runs, so a slot may start the next action, which posts again.
class AsyncEmitter {
 public:
  AsyncEmitter() = default;
  AsyncEmitter(const AsyncEmitter&) = delete;
  AsyncEmitter& operator=(const AsyncEmitter&) = delete;
  /// Joins every emission thread; the owner calls it before it releases what the emissions use.
  ~AsyncEmitter();

  /// Runs the emission on a new thread and returns at once.
  void post(std::function<void()> emission);
  /// Runs the emission on a new thread and returns once it has run, waiting at most the timeout;
  /// true when it has run.
  bool postAndWait(std::function<void()> emission, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// Ends a faked board action as the ending says: `succeed` or `fail` (with the ending's text),
  /// on a thread of the emitter or on the caller's, or nothing at all.
  void endAction(const ActionEnding& ending, std::function<void()> succeed,
                 std::function<void(const std::wstring&)> fail);
  /// Waits at most the timeout until every emission posted so far has run.
  bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  /// Joins every emission thread, including those that the joined ones post meanwhile.
  void joinAll();

 private:
  struct Emission {
    std::shared_ptr<bool> done;
    LibUtils::OwnedThread thread;
  };

  std::list<Emission> takeFinished();

  mutable std::mutex mutex;
  mutable std::condition_variable finished;
  std::list<Emission> emissions;
};

}  // namespace Ondara::TestSupport
