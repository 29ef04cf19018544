#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Ondara::LibUtils {

/// Keeps calls from outliving the object they use: the slots an object connected to another's
/// signals, the continuations and blocking calls a server hands to other threads, the operations
/// other threads call while the object goes. The project's one gate; its rule:
///
/// - A call enters before it touches the object and holds its Pass for as long as it uses it. A
///   pass after the gate has closed is refused (an empty pass): the call leaves the object alone.
/// - close() refuses every later pass, then waits until the passes in flight on other threads
///   have left. Like joining a thread, the wait has no deadline of its own: what runs inside a
///   pass is bounded by the deadlines of its own waits.
/// - The closing thread's own passes are not waited for, so a call may close the gate, or
///   destroy the gate's owner, from inside its own pass without waiting for itself. Such a call
///   must touch nothing of the owner afterwards (see guarded() for the gate itself).
/// - A pass that leaves wakes the closer under the gate's lock: once close() has returned, no
///   pass touches the gate any more, and its owner may go at once.
/// - One thread may hold several passes (a guarded slot that calls a guarded operation). A pass
///   belongs to the thread that entered; it leaves the gate when it goes, on whatever thread.
///
/// Calls that may come after the owner is gone (a signal's slot, a continuation of a request)
/// share the gate through a std::shared_ptr: they find it closed.
class CallGate {
 public:
  /// One call inside the gate; leaves on destruction. Empty when the gate refused the call.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept : gate(std::exchange(other.gate, nullptr)), thread(other.thread) {}
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() {
      if (gate != nullptr) gate->leave(thread);
    }
    explicit operator bool() const { return gate != nullptr; }

   private:
    friend class CallGate;
    Pass(CallGate* gate, std::thread::id thread) : gate(gate), thread(thread) {}

    CallGate* gate = nullptr;
    std::thread::id thread;
  };

  CallGate() = default;
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;
  /// Closes: a gate never goes under a pass of another thread.
  ~CallGate();

  /// A pass that lets the calling thread in, or an empty one once the gate is closed.
  [[nodiscard]] Pass enter();
  /// Refuses every later pass at once, without waiting for the passes in flight; for an owner
  /// that must end their waits (a stop request) after no new call can begin and before close().
  void refuse();
  /// Refuses every later pass and waits until the passes of other threads have left.
  /// `beforeWaiting`, when given, is told how many passes of other threads are inside when there
  /// are any, before the wait and without the gate's lock. Closing again only waits again.
  void close(const std::function<void(std::size_t inside)>& beforeWaiting = {});
  bool isClosed() const;

  /// The callable, run only inside the shared gate: a call after the gate closed (or after its
  /// owner went) does nothing. The callable's result is dropped; for the slots of signals.
  template <class Callable>
  static auto guarded(std::shared_ptr<CallGate> gate, Callable callable) {
    return [gate = std::move(gate), callable = std::move(callable)](auto&&... arguments) {
      // A copy of the gate for the call's length: the call may end the slot that holds `gate`.
      const std::shared_ptr<CallGate> keep = gate;
      const Pass pass = keep->enter();
      if (pass) callable(std::forward<decltype(arguments)>(arguments)...);
    };
  }

 private:
  void leave(std::thread::id thread);
  /// How many passes threads other than the calling one hold; under the lock.
  std::size_t othersInsideLocked() const;

  mutable std::mutex mutex;
  std::condition_variable emptied;
  std::vector<std::thread::id> inside;
  bool closed = false;
};

}  // namespace Ondara::LibUtils
